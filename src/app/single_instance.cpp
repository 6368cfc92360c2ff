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
#include <cstring>
#include <memory>

namespace mvgrab::app {
namespace {

// A request is a line "address <UTF-8 address>" for each address handed over, then
// "raise"; the answer "raised" confirms it. Lines and their count are bounded, so a
// stray client cannot take the window's memory.
constexpr char kRaiseRequest[] = "raise\n";
constexpr char kAddressLine[] = "address ";
constexpr char kRaised[] = "raised\n";
constexpr int kConnectRetryMs = 50;
constexpr qint64 kLongestLine = 16 * 1024;
constexpr std::size_t kMostAddresses = 10000;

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

// An flock on an open file, taken without waiting; EWOULDBLOCK when another holds it.
int lockOpenFile(int fd) {
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 ? 0 : errno;
}

}  // namespace

QString SingleInstance::socketPath(const std::string& dataFolder) {
  QString folder = QString::fromStdString(dataFolder);
  const QString real = QFileInfo(folder).canonicalFilePath();
  if (!real.isEmpty()) folder = real;
  const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
  const QString socketFolderPath = socketFolder();
  if (socketFolderPath.isEmpty()) return {};
  return socketFolderPath + QStringLiteral("/mvgrab-") + QString::fromLatin1(hash.toHex().left(16));
}

SingleInstance::SingleInstance(const std::string& dataFolder) : m_dataFolder(dataFolder) {}

SingleInstance::~SingleInstance() {
  if (m_lockFd >= 0) ::close(m_lockFd);
  if (m_folderFd >= 0) ::close(m_folderFd);
}

// Flocks on the open lock file and on the open data folder, held until the process
// ends: the kernel lets go of them at any death (a kill, a crash, a power cut's
// reboot), so what the file holds never matters. Something other than a file in
// the lock file's place (a folder) is locked all the same; one that cannot be
// opened (a link, which is never followed, or a file we may not read) leaves the
// folder's own lock, which every copy takes, to keep a second copy out.
SingleInstance::Lock SingleInstance::take() {
  const QByteArray path = QFile::encodeName(lockFilePath(m_dataFolder));
  // Without blocking: a FIFO in the lock file's place would wait for a writer for
  // good. Only a file or a folder is locked; anything else leaves the folder's lock.
  int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0 && errno == EISDIR) fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  m_lockFileError = fd < 0 ? errno : 0;
  m_lockFileNotRegular = false;
  if (struct stat info{};
      fd >= 0 && (::fstat(fd, &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))) {
    ::close(fd);
    fd = -1;
    m_lockFileNotRegular = true;
  }
  if (fd >= 0) {
    const int error = lockOpenFile(fd);
    if (error == 0) {
      m_lockFd = fd;
    } else {
      ::close(fd);
      if (error == EWOULDBLOCK) return Lock::RunningCopy;
      m_lockFileError = error;
    }
  }

  // The data folder as it is (also when it is a link to one, or a file in its place).
  const QByteArray folder = QFile::encodeName(QString::fromStdString(m_dataFolder));
  const int folderFd = ::open(folder.constData(), O_RDONLY | O_CLOEXEC);
  m_folderError = folderFd < 0 ? errno : lockOpenFile(folderFd);
  if (m_folderError == 0) {
    m_folderFd = folderFd;
  } else if (folderFd >= 0) {
    ::close(folderFd);
  }
  if (m_folderError == EWOULDBLOCK) {
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
    return Lock::RunningCopy;
  }
  return m_lockFd >= 0 || m_folderFd >= 0 ? Lock::Held : Lock::Impossible;
}

bool SingleInstance::acquire() { return take() == Lock::Held; }

QString SingleInstance::refusal() const {
  return QStringLiteral(
             "MVGrab 无法锁定数据文件夹，不能启动（否则两个 MVGrab 会同时改写同一份下载列表）。\n\n"
             "锁文件打不开：%1（%2）\n数据文件夹也锁不住：%3（%4）\n\n"
             "请删除锁文件（它若是链接或文件夹，也一并删除），确认数据文件夹存在且可读写，"
             "然后重新启动 MVGrab。")
      .arg(lockFilePath(m_dataFolder),
           m_lockFileNotRegular ? QStringLiteral("不是普通文件")
                                : QString::fromLocal8Bit(std::strerror(m_lockFileError)),
           QString::fromStdString(m_dataFolder),
           QString::fromLocal8Bit(std::strerror(m_folderError)));
}

bool SingleInstance::askRunningCopyToRaise(std::chrono::milliseconds wait) {
  return handToRunningCopy({}, wait);
}

bool SingleInstance::handToRunningCopy(const std::vector<std::string>& addresses,
                                       std::chrono::milliseconds wait) {
  QByteArray request;
  for (const std::string& address : addresses) {
    // An address never holds a line break; one that did would end its line early.
    if (address.find_first_of("\r\n") != std::string::npos) continue;
    request += kAddressLine + QByteArray::fromStdString(address) + '\n';
  }
  request += kRaiseRequest;
  const QString path = socketPath(m_dataFolder);
  QDeadlineTimer deadline(wait);
  // The running copy may hold the lock and not listen yet: it is starting.
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
      // A socket of another user is not our running copy.
      if (!isOurUser(socket.socketDescriptor())) return false;
      socket.write(request);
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
  return listenForRequests(std::move(raise), {});
}

bool SingleInstance::listenForRequests(std::function<void()> raise, AddressesHandler enter) {
  m_raise = std::move(raise);
  m_enter = std::move(enter);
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
    auto addresses = std::make_shared<std::vector<std::string>>();
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, addresses] {
      while (socket->canReadLine()) {
        const QByteArray line = socket->readLine(kLongestLine + 1);
        if (line.startsWith(kAddressLine) && line.endsWith('\n') &&
            addresses->size() < kMostAddresses) {
          addresses->push_back(line.mid(sizeof kAddressLine - 1).chopped(1).toStdString());
          continue;
        }
        if (line != kRaiseRequest) {
          socket->abort();
          return;
        }
        // Answered first: what the window does next may show a box, and the later
        // start is not to wait for the user.
        socket->write(kRaised);
        socket->flush();
        socket->disconnectFromServer();
        const std::vector<std::string> handed = std::move(*addresses);
        if (m_raise) m_raise();
        if (m_enter && !handed.empty()) m_enter(handed);
        return;
      }
      if (socket->bytesAvailable() > kLongestLine) socket->abort();
    });
  }
}

}  // namespace mvgrab::app
