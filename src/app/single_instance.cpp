#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdlib>

namespace mvgrab::app {
namespace {

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaised[] = "raised\n";
constexpr int kConnectRetryMs = 50;
constexpr qint64 kLongestRequest = 64;

QString lockFilePath(const std::string& dataFolder) {
  return QString::fromStdString(dataFolder) + QStringLiteral("/mvgrab.lock");
}

// A folder only this user can enter: nobody else can plant a socket there that a
// second start would talk to.
bool isPrivateFolder(const QByteArray& path) {
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
                  (info.st_mode & 077) == 0;
  ::close(fd);
  return ok;
}

// The user's runtime folder when it is private, else "<temp>/mvgrab-<uid>" made
// with mode 0700; empty when neither can be had.
QString socketFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && isPrivateFolder(runtime)) return QString::fromLocal8Bit(runtime);
  const QByteArray own =
      QFile::encodeName(QDir::tempPath()) + "/mvgrab-" + QByteArray::number(::geteuid());
  if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolder(own) ? QFile::decodeName(own) : QString();
}

// The user the process at the other end of a local socket runs as; -1 when unknown.
long peerUser(qintptr socket) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return -1;
  }
  return static_cast<long>(peer.uid);
}

bool isOurUser(qintptr socket) { return peerUser(socket) == static_cast<long>(::geteuid()); }

}  // namespace

SingleInstance::SingleInstance(const std::string& dataFolder) : m_dataFolder(dataFolder) {}

SingleInstance::~SingleInstance() {
  if (m_lockFd >= 0) ::close(m_lockFd);
}

QString SingleInstance::socketPath(const std::string& dataFolder) {
  QString folder = QString::fromStdString(dataFolder);
  const QString real = QFileInfo(folder).canonicalFilePath();
  if (!real.isEmpty()) folder = real;
  const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
  const QString socketFolderPath = socketFolder();
  if (socketFolderPath.isEmpty()) return {};
  return socketFolderPath + QStringLiteral("/mvgrab-") + QString::fromLatin1(hash.toHex().left(16));
}

// An flock on the open lock file, held until the process ends: the kernel lets go
// of it at any death (a kill, a crash, a power cut's reboot), so what the file
// holds never matters. Something other than a file in its place (a folder) is
// locked all the same.
bool SingleInstance::acquire() {
  const QByteArray path = QFile::encodeName(lockFilePath(m_dataFolder));
  int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EISDIR) fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;  // no lock can be made: the program runs unguarded
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked == 0) {
    m_lockFd = fd;
    return true;
  }
  const bool heldByARunningCopy = errno == EWOULDBLOCK;
  ::close(fd);
  return !heldByARunningCopy;
}

bool SingleInstance::askRunningCopyToRaise(std::chrono::milliseconds wait) {
  const QString path = socketPath(m_dataFolder);
  QDeadlineTimer deadline(wait);
  // The running copy may hold the lock and not listen yet: it is starting.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
      // A socket of another user is not our running copy.
      if (!isOurUser(socket.socketDescriptor())) return false;
      socket.write(kRaiseRequest);
      while (socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
        if (socket.canReadLine()) return socket.readLine() == kRaised;
      }
      return false;
    }
    QThread::msleep(kConnectRetryMs);
  }
  return false;
}

bool SingleInstance::listenForRaiseRequests(std::function<void()> raise) {
  m_raise = std::move(raise);
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = socketPath(m_dataFolder);
  if (path.isEmpty()) return false;
  // Holding the lock, any socket left there is a dead copy's.
  QLocalServer::removeServer(path);
  if (!m_server->listen(path)) return false;
  QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
                   [this] { answer(); });
  return true;
}

void SingleInstance::answer() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
    if (!isOurUser(socket->socketDescriptor())) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestRequest) socket->abort();
        return;
      }
      if (socket->readLine() == kRaiseRequest && m_raise) m_raise();
      socket->write(kRaised);
      socket->disconnectFromServer();
    });
  }
}

}  // namespace mvgrab::app
