#pragma once
// Keeps the computer awake while a run downloads: logind's inhibitor lock for
// "sleep" (org.freedesktop.login1.Manager.Inhibit, mode "block"), asked for on the
// system bus. logind answers with a file descriptor; holding it open holds the lock,
// closing it lets go, and so does any end of the process. Without a system bus or
// logind (a container, a server without systemd) the run goes on without a lock and
// this is logged once. Used by the window and the terminal program alike.

#include <functional>
#include <string>

namespace mvgrab::inhibit {

class SleepInhibitor {
 public:
  // Hears the one line that says no lock could be had (by default the program log).
  using Log = std::function<void(const std::string& line)>;

  explicit SleepInhibitor(Log log = {});
  ~SleepInhibitor();  // release()
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the lock unless it is held; false when it could not be had. Asks the bus
  // (DBUS_SYSTEM_BUS_ADDRESS when set) and waits at most a second for the answer.
  bool hold();
  // Lets go of the lock, if held.
  void release();
  bool held() const { return m_fd >= 0; }

 private:
  Log m_log;
  int m_fd = -1;
  bool m_logged = false;  // the missing lock was logged
};

}  // namespace mvgrab::inhibit
