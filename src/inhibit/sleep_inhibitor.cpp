#include "inhibit/sleep_inhibitor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "log/program_log.h"

namespace mvgrab::inhibit {
namespace {

const std::string kNoLock = "the computer may sleep while downloading: ";

std::uint64_t monotonicUsec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

// The inhibitor's thread: it alone touches the bus connection, the lock's
// descriptor and the holds waiting for logind's answer.
class SleepInhibitor::Keeper {
 public:
  enum class Ask { take, letGo, end };

  Keeper(Log log, std::atomic<bool>& held)
      : m_log(std::move(log)), m_held(held), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    try {
      m_thread = std::thread([this] { run(); });
    } catch (...) {
      if (m_wake >= 0) ::close(m_wake);
      throw;
    }
  }
  ~Keeper() {
    ask(Ask::end);
    m_thread.join();
    if (m_wake >= 0) ::close(m_wake);
  }

  // From the caller's thread: done on the keeper's, after everything asked before.
  void ask(Ask what, std::promise<bool> answer = {}) {
    {
      std::lock_guard lock(m_mutex);
      m_asked.push_back({what, std::move(answer)});
    }
    if (m_wake >= 0) ::eventfd_write(m_wake, 1);
  }

 private:
  struct Request {
    Ask what;
    std::promise<bool> answer;  // of a take
  };

  void run() {
    for (;;) {
      std::deque<Request> asked;
      {
        std::lock_guard lock(m_mutex);
        asked.swap(m_asked);
      }
      for (Request& request : asked) {
        switch (request.what) {
          case Ask::take:
            take(std::move(request.answer));
            break;
          case Ask::letGo:
            letGo();
            break;
          case Ask::end:
            end();
            return;
        }
      }
      processBus();
      waitForWork();
    }
  }

  void take(std::promise<bool> answer) {
    m_wanted = true;
    if (m_fd >= 0) {
      answer.set_value(true);
      return;
    }
    m_waiting.push_back(std::move(answer));
    if (m_taking) return;  // the answer on its way serves this hold too
    if (const std::string problem = callInhibit(); !problem.empty()) failed(problem);
  }

  void letGo() {
    m_wanted = false;
    if (m_fd < 0) return;
    m_held = false;
    ::close(m_fd);
    m_fd = -1;
  }

  void end() {
    letGo();
    answerWaiting(false);
    // A call asked for still goes out, so logind sees every hold; a lock it gives
    // now dies with the connection, which no longer reads the answer.
    if (m_bus != nullptr) m_bus = sd_bus_flush_close_unref(m_bus);
  }

  // Sends Inhibit; its answer comes to onAnswer(). Empty, or why no call could go.
  std::string callInhibit() {
    if (m_bus == nullptr) {
      if (const int r = sd_bus_open_system(&m_bus); r < 0) {
        m_bus = nullptr;
        return std::string("no system bus: ") + std::strerror(-r);
      }
    }
    // sd-bus's own timeout (25 s) bounds a logind that never answers; nobody waits.
    const int r = sd_bus_call_method_async(
        m_bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
        "org.freedesktop.login1.Manager", "Inhibit", &Keeper::onAnswer, this, "ssss", "sleep",
        "MVGrab", "正在下载", "block");
    if (r < 0) return std::string("no call to logind: ") + std::strerror(-r);
    m_taking = true;
    return {};
  }

  static int onAnswer(sd_bus_message* reply, void* self, sd_bus_error* /*error*/) {
    static_cast<Keeper*>(self)->answered(reply);
    return 0;
  }

  void answered(sd_bus_message* reply) {
    m_taking = false;
    if (const sd_bus_error* error = sd_bus_message_get_error(reply); error != nullptr) {
      failed(std::string("logind gave no inhibitor lock: ") +
             (error->message != nullptr ? error->message : error->name));
      return;
    }
    int fd = -1;
    const int r = sd_bus_message_read(reply, "h", &fd);
    // The descriptor belongs to the answer: a copy of our own outlives it.
    const int own = r >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : -1;
    if (own < 0) {
      failed(std::string("logind gave no inhibitor lock: ") + std::strerror(r < 0 ? -r : errno));
      return;
    }
    if (!m_wanted) {  // released while logind answered
      ::close(own);
      answerWaiting(false);
      return;
    }
    m_fd = own;
    m_held = true;
    answerWaiting(true);
  }

  void failed(const std::string& problem) {
    if (!m_logged) {
      m_logged = true;
      m_log(kNoLock + problem);
    }
    answerWaiting(false);
  }

  void answerWaiting(bool held) {
    for (std::promise<bool>& answer : m_waiting) answer.set_value(held);
    m_waiting.clear();
  }

  void processBus() {
    if (m_bus == nullptr) return;
    int r;
    while ((r = sd_bus_process(m_bus, nullptr)) > 0) {
    }
    if (r >= 0) return;
    // The connection broke (a call on it was answered with an error already); the
    // next hold opens another.
    m_bus = sd_bus_close_unref(m_bus);
    if (m_taking) {
      m_taking = false;
      failed(std::string("the system bus went away: ") + std::strerror(-r));
    }
  }

  // Until something is asked, or the bus has something to read, write or time out.
  void waitForWork() {
    pollfd wait[2] = {{m_wake, POLLIN, 0}, {-1, 0, 0}};
    int timeoutMs = m_wake >= 0 ? -1 : 50;  // without an eventfd, asks are looked for often
    if (m_bus != nullptr) {
      wait[1].fd = sd_bus_get_fd(m_bus);
      const int events = sd_bus_get_events(m_bus);
      wait[1].events = static_cast<short>(std::max(events, 0));
      std::uint64_t until = 0;
      if (sd_bus_get_timeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
        const std::uint64_t now = monotonicUsec();
        const std::uint64_t ms = until <= now ? 0 : (until - now + 999) / 1000;
        const int busMs = static_cast<int>(std::min<std::uint64_t>(ms, INT_MAX));
        timeoutMs = timeoutMs < 0 ? busMs : std::min(timeoutMs, busMs);
      }
    }
    ::poll(wait, m_bus != nullptr ? 2 : 1, timeoutMs);
    if (m_wake >= 0) {
      eventfd_t count = 0;
      ::eventfd_read(m_wake, &count);
    }
  }

  const Log m_log;
  std::atomic<bool>& m_held;
  const int m_wake;  // counts what was asked; -1 when no eventfd could be had

  std::mutex m_mutex;
  std::deque<Request> m_asked;  // guarded by m_mutex

  // The keeper's thread only.
  sd_bus* m_bus = nullptr;
  int m_fd = -1;                              // the lock, while held
  bool m_wanted = false;                      // the last ask was a take
  bool m_taking = false;                      // an Inhibit call waits for its answer
  std::vector<std::promise<bool>> m_waiting;  // holds answered by that answer
  bool m_logged = false;                      // the missing lock was logged

  std::thread m_thread;  // last: it runs on the members above
};

SleepInhibitor::SleepInhibitor(Log log) : m_log(std::move(log)) {
  if (!m_log) m_log = [](const std::string& line) { log::write("inhibit", line); };
}

SleepInhibitor::~SleepInhibitor() { m_keeper.reset(); }

std::future<bool> SleepInhibitor::hold() {
  std::promise<bool> answer;
  std::future<bool> future = answer.get_future();
  if (!m_keeper) {
    try {
      m_keeper = std::make_unique<Keeper>(m_log, m_held);
    } catch (const std::system_error& error) {
      // No thread can be made now: the run goes on without the lock.
      m_log(kNoLock + "no thread to ask logind on: " + error.what());
      answer.set_value(false);
      return future;
    }
  }
  m_keeper->ask(Keeper::Ask::take, std::move(answer));
  return future;
}

void SleepInhibitor::release() {
  if (m_keeper) m_keeper->ask(Keeper::Ask::letGo);
}

}  // namespace mvgrab::inhibit
