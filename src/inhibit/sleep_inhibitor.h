#pragma once
// Keeps the computer awake while a run downloads: logind's inhibitor lock for
// "sleep" (org.freedesktop.login1.Manager.Inhibit, mode "block"), asked for on the
// system bus. logind answers with a file descriptor; holding it open holds the lock,
// closing it lets go, and so does any end of the process. Without a system bus or
// logind (a container, a server without systemd) the run goes on without a lock and
// this is logged once. Used by the window and the terminal program alike.
//
// The caller never waits for logind: one thread of the inhibitor's own owns the bus
// connection and the descriptor, and the holds and releases are done there in the
// order they were asked. The last of them decides what happens to an answer that
// comes late: a release asked before logind answered lets go of the lock the moment
// it arrives.

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

namespace mvgrab::inhibit {

class SleepInhibitor {
 public:
  // Hears the one line that says no lock could be had (by default the program log),
  // on the inhibitor's thread.
  using Log = std::function<void(const std::string& line)>;

  explicit SleepInhibitor(Log log = {});
  // Lets go of the lock and ends the inhibitor's thread without waiting for an
  // answer still to come: the connection closes, and with it any lock logind gives.
  ~SleepInhibitor();
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;

  // Takes the lock unless it is held or being taken, and returns at once. The
  // answer is true once the lock is held, false when it could not be had (or a
  // release came first). Asks the bus DBUS_SYSTEM_BUS_ADDRESS names, if set.
  std::future<bool> hold();
  // Lets go of the lock, or of the one being taken as soon as it comes; at once.
  void release();
  // The lock is held now (read from any thread).
  bool held() const { return m_held; }

  // hold(), release() and the end are asked on one thread.
 private:
  class Keeper;

  Log m_log;
  std::atomic<bool> m_held{false};   // written on the keeper's thread
  std::unique_ptr<Keeper> m_keeper;  // made by the first hold()
};

}  // namespace mvgrab::inhibit
