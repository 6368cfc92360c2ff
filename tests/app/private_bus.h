#pragma once
// A D-Bus daemon of the test's own, standing in for the system and the session bus,
// and fake services registered on it that record the calls they get.

#include <sys/prctl.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <mutex>
#include <vector>

namespace mvgrab::testing {

class PrivateBus {
 public:
  // Starts the daemon; address() is empty when it did not start.
  PrivateBus() {
    if (!m_folder.isValid()) return;
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QStringLiteral(
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                   "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig>\n"
                   "  <type>session</type>\n"
                   "  <listen>unix:dir=%1</listen>\n"
                   "  <auth>EXTERNAL</auth>\n"
                   "  <policy context=\"default\">\n"
                   "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                   "    <allow eavesdrop=\"true\"/>\n"
                   "    <allow own=\"*\"/>\n"
                   "  </policy>\n"
                   "</busconfig>\n")
                   .arg(m_folder.path())
                   .toUtf8());
    file.close();
    // The daemon ends with the test program, however that ends.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(5000)) return;
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
  }
  ~PrivateBus() {
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
  }
  QString address() const { return m_address; }

 private:
  QTemporaryDir m_folder;
  QProcess m_daemon;
  QString m_address;
};

// A service at one object path that records every call and answers it with
// `replyArguments`.
class FakeService : public QDBusVirtualObject {
 public:
  FakeService(const QString& busAddress, const QString& service, const QString& path,
              QVariantList replyArguments)
      : m_connection(QDBusConnection::connectToBus(busAddress, service)),
        m_service(service),
        m_reply(std::move(replyArguments)) {
    m_registered =
        m_connection.registerVirtualObject(path, this) && m_connection.registerService(service);
  }
  ~FakeService() override {
    m_connection.unregisterService(m_service);
    QDBusConnection::disconnectFromBus(m_service);
  }
  bool registered() const { return m_registered; }
  std::vector<QDBusMessage> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    {
      std::lock_guard lock(m_mutex);
      m_calls.push_back(message);
    }
    connection.send(message.createReply(m_reply));
    return true;
  }

 private:
  QDBusConnection m_connection;
  QString m_service;
  QVariantList m_reply;
  bool m_registered = false;
  mutable std::mutex m_mutex;
  std::vector<QDBusMessage> m_calls;
};

}  // namespace mvgrab::testing
