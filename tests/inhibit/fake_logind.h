#pragma once
// A D-Bus daemon of the test's own standing in for the system bus, and on it a fake
// logind: org.freedesktop.login1 whose Manager.Inhibit records its arguments and
// answers with the write end of a pipe, so the test sees the lock let go as the end
// of that pipe (every copy of the write end closed). It can hold its answers back,
// as a busy logind does, until the test lets them go. No Qt.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace mvgrab::testing {

class PrivateSystemBus {
 public:
  // Starts dbus-daemon; address() is empty when it did not start.
  PrivateSystemBus() {
    char pattern[] = "/tmp/mvgrab-bus-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    m_folder = pattern;
    const std::string config = m_folder + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << m_folder
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                             "<allow own=\"*\"/></policy>"
                             "</busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string configArgument = "--config-file=" + config;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArgument.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    const int spawned = posix_spawnp(&m_daemon, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      m_daemon = -1;
      ::close(out[0]);
      return;
    }
    // The first line it prints is its address (it waits for nothing else to print it).
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    m_address = line;
  }
  ~PrivateSystemBus() {
    if (m_daemon > 0) {
      ::kill(m_daemon, SIGTERM);
      ::waitpid(m_daemon, nullptr, 0);
    }
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  const std::string& address() const { return m_address; }

 private:
  std::string m_folder;
  std::string m_address;
  pid_t m_daemon = -1;
};

class FakeLogind {
 public:
  struct Call {
    std::string what, who, why, mode;
  };

  // Connects to the bus at `address`, claims org.freedesktop.login1 and answers on a
  // thread of its own until destroyed. ready() is false when any of that failed.
  explicit FakeLogind(const std::string& address) {
    if (sd_bus_new(&m_bus) < 0 || sd_bus_set_address(m_bus, address.c_str()) < 0 ||
        sd_bus_set_bus_client(m_bus, 1) < 0 || sd_bus_start(m_bus) < 0 ||
        sd_bus_add_object_vtable(m_bus, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", vtable(), this) < 0 ||
        sd_bus_request_name(m_bus, "org.freedesktop.login1", 0) < 0) {
      return;
    }
    m_ready = true;
    m_thread = std::thread([this] {
      while (!m_stop) {
        if (!m_holding) answerHeldCalls();
        const int r = sd_bus_process(m_bus, nullptr);
        if (r < 0) return;
        if (r > 0) continue;
        sd_bus_wait(m_bus, 50'000);  // short, so the end is seen
      }
    });
  }
  ~FakeLogind() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (const Held& held : m_held) {
      sd_bus_message_unref(held.call);
      ::close(held.writeEnd);
    }
    sd_bus_flush_close_unref(m_bus);
    for (int fd : m_readEnds) ::close(fd);
  }
  bool ready() const { return m_ready; }

  // From now on a call is recorded at once but answered only after answerHeldBack().
  void holdAnswersBack() { m_holding = true; }
  // The calls held back are answered (on the fake's thread), and every later one at once.
  void answerHeldBack() { m_holding = false; }

  std::vector<Call> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Waits (bounded) until `count` calls came.
  bool waitForCalls(std::size_t count, std::chrono::milliseconds within) const {
    const auto end = std::chrono::steady_clock::now() + within;
    while (calls().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // True when the lock of call `index` was let go (its pipe ended) within `within`;
  // false while someone still holds it.
  bool released(std::size_t index, std::chrono::milliseconds within) const {
    int fd;
    {
      std::lock_guard lock(m_mutex);
      if (index >= m_readEnds.size()) return false;
      fd = m_readEnds[index];
    }
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(within.count())) != 1) return false;
    char byte;
    return ::read(fd, &byte, 1) == 0;
  }

 private:
  struct Held {
    sd_bus_message* call;
    int writeEnd;
  };

  static int inhibit(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    auto* fake = static_cast<FakeLogind*>(self);
    const char *what = "", *who = "", *why = "", *mode = "";
    if (int r = sd_bus_message_read(message, "ssss", &what, &who, &why, &mode); r < 0) return r;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    {
      std::lock_guard lock(fake->m_mutex);
      fake->m_calls.push_back({what, who, why, mode});
      fake->m_readEnds.push_back(ends[0]);
    }
    if (fake->m_holding) {
      fake->m_held.push_back({sd_bus_message_ref(message), ends[1]});
      return 1;  // answered later
    }
    return answer(message, ends[1]);
  }
  static int answer(sd_bus_message* call, int writeEnd) {
    const int r = sd_bus_reply_method_return(call, "h", writeEnd);
    ::close(writeEnd);  // the answer carried its own copy
    return r;
  }
  // On the fake's thread.
  void answerHeldCalls() {
    for (const Held& held : std::exchange(m_held, {})) {
      answer(held.call, held.writeEnd);
      sd_bus_message_unref(held.call);
    }
  }
  static const sd_bus_vtable* vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return table;
  }

  sd_bus* m_bus = nullptr;
  bool m_ready = false;
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_holding{false};
  std::vector<Held> m_held;  // the fake's thread only
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;    // guarded by m_mutex
  std::vector<int> m_readEnds;  // guarded by m_mutex; one per call
};

}  // namespace mvgrab::testing
