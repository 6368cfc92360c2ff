#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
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

QString socketFolder() {
  const QString runtime = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
  return QDir::tempPath();
}

}  // namespace

SingleInstance::SingleInstance(const std::string& dataFolder) : m_dataFolder(dataFolder) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const std::string& dataFolder) {
  QString folder = QString::fromStdString(dataFolder);
  const QString real = QFileInfo(folder).canonicalFilePath();
  if (!real.isEmpty()) folder = real;
  const QByteArray hash = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256);
  return socketFolder() + QStringLiteral("/mvgrab-") + QString::fromLatin1(hash.toHex().left(16));
}

bool SingleInstance::acquire() {
  m_lock = std::make_unique<QLockFile>(lockFilePath(m_dataFolder));
  // Never stale by age: only a lock whose process is gone is taken over.
  m_lock->setStaleLockTime(0);
  if (m_lock->tryLock(0)) return true;
  const bool heldByARunningCopy = m_lock->error() == QLockFile::LockFailedError;
  m_lock.reset();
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
  // Holding the lock, any socket left there is a dead copy's.
  QLocalServer::removeServer(path);
  if (!m_server->listen(path)) return false;
  QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(),
                   [this] { answer(); });
  return true;
}

void SingleInstance::answer() {
  while (QLocalSocket* socket = m_server->nextPendingConnection()) {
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
