// The desktop's system actions against a private bus (bus_test_main.cpp): the
// power-off after a countdown the user can cancel, through logind and only without
// a system bus through systemctl, and the run-completed notification.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/application_id.h"
#include "app/desktop_system_actions.h"
#include "child_process.h"
#include "inhibit/fake_logind.h"
#include "private_bus.h"
#include "qt_printers.h"
#include "text/encoding.h"

namespace mvgrab::testing {
namespace {

using namespace std::chrono_literals;
using download::PowerOffAnswer;
using text::cp936;

QString busAddress() { return QString::fromLocal8Bit(qgetenv("DBUS_SYSTEM_BUS_ADDRESS")); }

QString systemctlLog() {
  QFile log(QString::fromLocal8Bit(qgetenv("MVGRAB_FAKE_SYSTEMCTL_LOG")));
  return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

std::unique_ptr<FakeService> fakeLogind() {
  auto service =
      std::make_unique<FakeService>(busAddress(), QStringLiteral("org.freedesktop.login1"),
                                    QStringLiteral("/org/freedesktop/login1"), QVariantList{});
  EXPECT_TRUE(service->registered());
  return service;
}

// Each test starts with an empty systemctl log.
class DesktopSystemActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(QString::fromLocal8Bit(qgetenv("MVGRAB_FAKE_SYSTEMCTL_LOG")));
  }
};

// Watches the countdown box while it is open: the texts it showed, in order, and
// `act` run on it once.
class CountdownWatcher {
 public:
  explicit CountdownWatcher(std::function<void(QMessageBox&)> act = {}) : m_act(std::move(act)) {
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->objectName() != QStringLiteral("shutDownCountdown")) return;
      if (m_texts.isEmpty() || m_texts.back() != box->text()) m_texts << box->text();
      if (m_act) std::exchange(m_act, {})(*box);
    });
    m_poll.start(1);
  }
  const QStringList& texts() const { return m_texts; }

 private:
  std::function<void(QMessageBox&)> m_act;
  QTimer m_poll;
  QStringList m_texts;
};

// While the run downloads the window holds logind's sleep inhibitor: one Inhibit call
// when the run begins (none more while it goes on), its descriptor closed when the
// run is over.
TEST_F(DesktopSystemActionsTest, ARunThatDownloadsHoldsTheSleepInhibitor) {
  FakeLogind logind(busAddress().toStdString());
  ASSERT_TRUE(logind.ready());
  app::DesktopSystemActions actions;
  actions.runDownloading(true);
  actions.runDownloading(true);
  ASSERT_TRUE(logind.waitForCalls(1, 5000ms));  // asked for on the inhibitor's own thread
  ASSERT_EQ(logind.calls().size(), 1u);
  EXPECT_EQ(logind.calls()[0].what, "sleep");
  EXPECT_EQ(logind.calls()[0].who, "MVGrab");
  EXPECT_EQ(logind.calls()[0].why, "正在下载");
  EXPECT_EQ(logind.calls()[0].mode, "block");
  EXPECT_FALSE(logind.released(0, 0ms));
  actions.runDownloading(false);
  EXPECT_TRUE(logind.released(0, 5000ms));
  // The next run holds it again; the program's end lets go of it.
  {
    app::DesktopSystemActions next;
    next.runDownloading(true);
    ASSERT_TRUE(logind.waitForCalls(2, 5000ms));
  }
  EXPECT_TRUE(logind.released(1, 5000ms));
  EXPECT_EQ(logind.calls().size(), 2u);
}

// A logind slow to answer holds no event of the window: the run's start returns
// at once, and the answer that comes later is the lock the run holds until it ends.
TEST_F(DesktopSystemActionsTest, ALogindSlowToAnswerHoldsNoEventOfTheWindow) {
  FakeLogind logind(busAddress().toStdString());
  ASSERT_TRUE(logind.ready());
  logind.holdAnswersBack();
  app::DesktopSystemActions actions;
  actions.runDownloading(true);
  ASSERT_TRUE(logind.waitForCalls(1, 5000ms));
  bool ticked = false;
  QTimer::singleShot(0, [&ticked] { ticked = true; });
  EXPECT_TRUE(QTest::qWaitFor([&ticked] { return ticked; }, 5000));
  logind.answerHeldBack();
  // The lock came to a caller that no longer waited for it: still held.
  EXPECT_FALSE(logind.released(0, 1000ms)) << "the late answer was thrown away";
  actions.runDownloading(false);
  EXPECT_TRUE(logind.released(0, 5000ms));
}

TEST_F(DesktopSystemActionsTest, PowerOffThroughLogindAfterTheCountdown) {
  auto logind = fakeLogind();
  app::DesktopSystemActions actions(app::Countdown{3, 100ms});
  QString note;
  CountdownWatcher watcher([&note](QMessageBox& box) { note = box.informativeText(); });
  EXPECT_EQ(actions.shutDown(cp936("下载结束，1个项目下载失败")), PowerOffAnswer::requested);
  EXPECT_EQ(watcher.texts(), QStringList({"将在3秒后关机", "将在2秒后关机", "将在1秒后关机"}));
  EXPECT_EQ(note, QStringLiteral("下载结束，1个项目下载失败"));  // failed rows named in the box

  const std::vector<QDBusMessage> calls = logind->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].interface(), QStringLiteral("org.freedesktop.login1.Manager"));
  EXPECT_EQ(calls[0].path(), QStringLiteral("/org/freedesktop/login1"));
  EXPECT_EQ(calls[0].member(), QStringLiteral("PowerOff"));
  EXPECT_EQ(calls[0].signature(), QStringLiteral("b"));
  EXPECT_EQ(calls[0].arguments(), QVariantList{true});  // interactive
  EXPECT_EQ(systemctlLog(), QString());                 // the bus was there: no fallback
}

// With the system bus there but no logind on it (ServiceUnknown), the power-off
// failed and says so; systemctl is not the answer to a logind that refuses.
TEST_F(DesktopSystemActionsTest, NoLogindOnTheSystemBusIsAFailedPowerOff) {
  app::DesktopSystemActions actions(app::Countdown{1, 10ms});
  EXPECT_EQ(actions.shutDown({}), PowerOffAnswer::failed);
  EXPECT_EQ(systemctlLog(), QString());
}

TEST_F(DesktopSystemActionsTest, CancelKeepsTheComputerOn) {
  auto logind = fakeLogind();
  app::DesktopSystemActions actions;  // the real 30 seconds
  QElapsedTimer clock;
  clock.start();
  CountdownWatcher watcher([](QMessageBox& box) {
    QPushButton* cancel = qobject_cast<QPushButton*>(box.button(QMessageBox::Cancel));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  EXPECT_EQ(actions.shutDown({}), PowerOffAnswer::cancelled);
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(watcher.texts(), QStringList({"将在30秒后关机"}));
  QTest::qWait(50);
  EXPECT_TRUE(logind->calls().empty());
  EXPECT_EQ(systemctlLog(), QString());
}

// The box is modal, but the program's events go on while it counts: a timer due
// long before each of the countdown's steps ticks while the box is shown.
TEST_F(DesktopSystemActionsTest, EventsGoOnDuringTheCountdown) {
  auto logind = fakeLogind();
  app::DesktopSystemActions actions(app::Countdown{3, 100ms});
  int ticksDuringTheBox = 0;
  QTimer other;
  QObject::connect(&other, &QTimer::timeout, [&ticksDuringTheBox] {
    if (QApplication::activeModalWidget() != nullptr) ++ticksDuringTheBox;
  });
  other.start(5);
  EXPECT_EQ(actions.shutDown({}), PowerOffAnswer::requested);
  EXPECT_GT(ticksDuringTheBox, 0);
}

TEST_F(DesktopSystemActionsTest, RunCompletedNotification) {
  FakeService notifications(busAddress(), QStringLiteral("org.freedesktop.Notifications"),
                            QStringLiteral("/org/freedesktop/Notifications"), {7u});
  ASSERT_TRUE(notifications.registered());
  app::DesktopSystemActions actions;
  actions.notifyRunCompleted(cp936("下载完成"), cp936("下载项目已完成！"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.calls().empty(); }, 5000));

  const QDBusMessage call = notifications.calls()[0];
  EXPECT_EQ(call.interface(), QStringLiteral("org.freedesktop.Notifications"));
  EXPECT_EQ(call.member(), QStringLiteral("Notify"));
  EXPECT_EQ(call.signature(), QStringLiteral("susssasa{sv}i"));
  const QVariantList arguments = call.arguments();
  ASSERT_EQ(arguments.size(), 8);
  EXPECT_EQ(arguments[0].toString(), QStringLiteral("MVGrab"));
  EXPECT_EQ(arguments[1].toUInt(), 0u);
  EXPECT_EQ(arguments[2].toString(), QString::fromLatin1(app::kApplicationId));
  EXPECT_EQ(arguments[3].toString(), QStringLiteral("下载完成"));
  EXPECT_EQ(arguments[4].toString(), QStringLiteral("下载项目已完成！"));
  EXPECT_EQ(arguments[7].toInt(), -1);
}

// A session bus without a notification service: nothing happens, nothing waits.
TEST_F(DesktopSystemActionsTest, NoNotificationServiceIsNoFault) {
  app::DesktopSystemActions actions;
  QElapsedTimer clock;
  clock.start();
  actions.notifyRunCompleted(cp936("下载完成"), cp936("下载项目已完成！"));
  // Far below the bus's 25-s call time-out that a waiting call would take.
  EXPECT_LT(clock.elapsed(), 5000);
}

// Without any bus: the power-off falls back to `systemctl poweroff`, and the
// notification is silently left out.
TEST_F(DesktopSystemActionsTest, WithoutABus) {
  const QString nowhere = QStringLiteral("unix:path=/nonexistent/mvgrab-test-bus");
  const QProcessEnvironment environment = environmentWith(
      {{"DBUS_SYSTEM_BUS_ADDRESS", nowhere}, {"DBUS_SESSION_BUS_ADDRESS", nowhere}});
  ChildRun notify = runChild(QStringLiteral(SYSTEM_ACTIONS_PROBE), {"notify"}, environment);
  ASSERT_TRUE(notify.finished);
  EXPECT_EQ(notify.exitCode, 0);
  EXPECT_EQ(systemctlLog(), QString());

  ChildRun shutDown = runChild(QStringLiteral(SYSTEM_ACTIONS_PROBE), {"shutdown"}, environment);
  ASSERT_TRUE(shutDown.finished);
  EXPECT_EQ(shutDown.exitCode, 0) << shutDown.err.toStdString();
  EXPECT_TRUE(QTest::qWaitFor([] { return !systemctlLog().isEmpty(); }, 5000));
  EXPECT_EQ(systemctlLog(), QStringLiteral("poweroff\n"));
}

}  // namespace
}  // namespace mvgrab::testing
