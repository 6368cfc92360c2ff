#pragma once
// One running copy per data folder. The first start holds a lock file in the data
// folder and listens on a local socket named after that folder; a later start with
// the same data folder asks it to bring its window forward and ends, so two copies
// never write the same list of unfinished downloads.

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLockFile;

namespace mvgrab::app {

class SingleInstance {
 public:
  // Needs a QCoreApplication.
  explicit SingleInstance(const std::string& dataFolder);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the data folder's lock, taking over one left by a copy that no longer
  // runs. False when a running copy holds it. When no lock can be made at all (an
  // unusable data folder) the program runs unguarded: true.
  bool acquire();

  // A running copy holds the lock: asks it to bring its window forward. True when
  // it confirmed within `wait`.
  bool askRunningCopyToRaise(std::chrono::milliseconds wait);

  // After acquire(): runs `raise` on this thread for every request of a later start.
  bool listenForRaiseRequests(std::function<void()> raise);

  // The local socket's path: in the user's runtime folder (else the temporary
  // folder), named by a hash of the data folder's real path.
  static QString socketPath(const std::string& dataFolder);

 private:
  void answer();

  std::string m_dataFolder;
  std::unique_ptr<QLockFile> m_lock;
  std::unique_ptr<QLocalServer> m_server;
  std::function<void()> m_raise;
};

}  // namespace mvgrab::app
