#include "inhibit/sleep_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "log/program_log.h"

namespace mvgrab::inhibit {
namespace {

constexpr std::uint64_t kAnswerWaitUsec = 1000 * 1000;

// The lock's file descriptor (ours, close-on-exec), or the reason there is none.
struct Answer {
  int fd = -1;
  std::string problem;
};

Answer askLogind() {
  sd_bus* bus = nullptr;
  if (const int r = sd_bus_open_system(&bus); r < 0) {
    return {-1, std::string("no system bus: ") + std::strerror(-r)};
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  Answer answer;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.login1",
                                         "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "Inhibit");
  if (r >= 0) r = sd_bus_message_append(call, "ssss", "sleep", "MVGrab", "正在下载", "block");
  if (r >= 0) r = sd_bus_call(bus, call, kAnswerWaitUsec, &error, &reply);
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  // The descriptor belongs to the answer: a copy of our own outlives it.
  if (r >= 0) answer.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (answer.fd < 0) {
    answer.problem =
        std::string("logind gave no inhibitor lock: ") +
        (sd_bus_error_is_set(&error) ? error.message : std::strerror(r < 0 ? -r : errno));
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return answer;
}

}  // namespace

SleepInhibitor::SleepInhibitor(Log log) : m_log(std::move(log)) {
  if (!m_log) m_log = [](const std::string& line) { log::write("inhibit", line); };
}

SleepInhibitor::~SleepInhibitor() { release(); }

bool SleepInhibitor::hold() {
  if (m_fd >= 0) return true;
  Answer answer = askLogind();
  m_fd = answer.fd;
  if (m_fd < 0 && !m_logged) {
    m_logged = true;
    m_log("the computer may sleep while downloading: " + answer.problem);
  }
  return m_fd >= 0;
}

void SleepInhibitor::release() {
  if (m_fd < 0) return;
  ::close(m_fd);
  m_fd = -1;
}

}  // namespace mvgrab::inhibit
