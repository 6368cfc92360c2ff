#pragma once
// One running copy per data folder. The first start holds an flock on a lock file
// in the data folder, and on the data folder itself, for its whole life and listens on a local
// socket named after that folder, in a folder only this user can enter; a later start with the same
// data folder asks it to bring its window forward (handing over the addresses it
// was given) and ends, so two copies never write the same list of unfinished
// downloads. Each side talks only to a process
// of the same user.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace mvgrab::app {

class SingleInstance {
 public:
  // Needs a QCoreApplication.
  explicit SingleInstance(const std::string& dataFolder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  enum class Lock {
    Held,         // this copy holds the data folder
    RunningCopy,  // a running copy holds it
    Impossible,   // neither the lock file nor the data folder can be locked
  };

  // Takes the data folder's locks: the lock file's (whatever a copy that no longer
  // runs left in it) and the open folder's own, so a lock file that cannot be opened
  // (a link, a file we may not read) still guards the folder.
  Lock take();
  // take() == Lock::Held.
  bool acquire();
  // After Lock::Impossible: the box's text, naming the lock file and how to mend it.
  QString refusal() const;

  // A running copy holds the lock: asks it to bring its window forward. True when
  // it confirmed within `wait`.
  bool askRunningCopyToRaise(std::chrono::milliseconds wait);
  // The same, handing it `addresses` (UTF-8) to resolve.
  bool handToRunningCopy(const std::vector<std::string>& addresses, std::chrono::milliseconds wait);

  using AddressesHandler = std::function<void(const std::vector<std::string>& addresses)>;
  // After acquire(): runs `raise` on this thread for every request of a later start,
  // then `enter` with the addresses it handed over, if any. False when the socket
  // cannot be listened on.
  bool listenForRequests(std::function<void()> raise, AddressesHandler enter);
  bool listenForRaiseRequests(std::function<void()> raise);

  // The local socket's path: in the user's runtime folder when it is private (mode
  // 0700, ours), else in "<temp>/mvgrab-<uid>" (made so), named by a hash of the
  // data folder's real path. Empty when no private folder can be had.
  static QString socketPath(const std::string& dataFolder);

 private:
  void answer();

  std::string m_dataFolder;
  int m_lockFd = -1;                  // the lock file, holding its flock while open
  int m_folderFd = -1;                // the data folder, holding its flock while open
  int m_lockFileError = 0;            // why the lock file could not be opened
  bool m_lockFileNotRegular = false;  // something else than a file or folder stands there
  int m_folderError = 0;              // why the data folder could not be locked
  std::unique_ptr<QLocalServer> m_server;
  std::function<void()> m_raise;
  AddressesHandler m_enter;
};

}  // namespace mvgrab::app
