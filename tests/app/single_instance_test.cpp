// One running copy per data folder, with real copies of the program as child
// processes: a second start asks the first to come forward and ends at once, and a
// lock left by a killed copy is taken over.

#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <csignal>

#include "child_process.h"
#include "temporary_folders.h"

namespace mvgrab::testing {
namespace {

using namespace std::chrono_literals;

// A copy of the program in a program folder of its own (portable: its data folder
// lies beside it), on the offscreen platform.
class CopyOfTheProgram {
 public:
  CopyOfTheProgram() {
    QFile::copy(QStringLiteral(MVGRAB_PROGRAM), program());
    QFile::copy(QStringLiteral(MVGRAB_PROGRAM_FOLDER "/README.md"),
                QString::fromStdString(m_tree.path("README.md")));
  }
  QString program() const { return QString::fromStdString(m_tree.path("mvgrab")); }
  std::string dataFolder() const { return m_tree.path("data"); }
  QProcessEnvironment environment() const {
    return environmentWith({{"QT_QPA_PLATFORM", QStringLiteral("offscreen")}});
  }

 private:
  TemporaryTree m_tree;
};

// A copy started in the background; it is ended at the end of the test.
class RunningCopy {
 public:
  explicit RunningCopy(const CopyOfTheProgram& copy) : m_dataFolder(copy.dataFolder()) {
    m_process.setProcessEnvironment(copy.environment());
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(copy.program(), {});
  }
  ~RunningCopy() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished();
  }
  // Up: it holds the lock and answers on its socket.
  bool waitUntilListening() {
    const QString path = app::SingleInstance::socketPath(m_dataFolder);
    return QTest::qWaitFor(
        [&] {
          QLocalSocket probe;
          probe.connectToServer(path);
          return probe.waitForConnected(100);
        },
        10000);
  }
  QProcess& process() { return m_process; }

 private:
  std::string m_dataFolder;
  QProcess m_process;
};

TEST(SingleInstance, ASecondStartRaisesTheFirstAndEnds) {
  CopyOfTheProgram copy;
  app::SingleInstance first(copy.dataFolder());
  QDir().mkpath(QString::fromStdString(copy.dataFolder()));
  ASSERT_TRUE(first.acquire());
  int raised = 0;
  ASSERT_TRUE(first.listenForRaiseRequests([&raised] { ++raised; }));

  ChildRun second = runChild(copy.program(), {}, copy.environment());
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_LT(second.milliseconds, 3000);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(second.err.contains(QStringLiteral("already runs")), false);
}

TEST(SingleInstance, TwoRealCopiesWithOneDataFolder) {
  CopyOfTheProgram copy;
  RunningCopy first(copy);
  ASSERT_TRUE(first.waitUntilListening());

  ChildRun second = runChild(copy.program(), {}, copy.environment());
  ASSERT_TRUE(second.finished);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_LT(second.milliseconds, 3000);
  // The first goes on, and ends the normal way on a termination signal.
  EXPECT_EQ(first.process().state(), QProcess::Running);
  first.process().terminate();
  EXPECT_TRUE(first.process().waitForFinished(10000));
  EXPECT_EQ(first.process().exitCode(), 0);
}

TEST(SingleInstance, TheLockOfAKilledCopyIsTakenOver) {
  CopyOfTheProgram copy;
  {
    RunningCopy killed(copy);
    ASSERT_TRUE(killed.waitUntilListening());
    ::kill(static_cast<pid_t>(killed.process().processId()), SIGKILL);
    ASSERT_TRUE(killed.process().waitForFinished(5000));  // reaped: its pid is gone
  }
  ASSERT_TRUE(QFile::exists(QString::fromStdString(copy.dataFolder() + "/mvgrab.lock")));

  app::SingleInstance next(copy.dataFolder());
  EXPECT_TRUE(next.acquire());
  int raised = 0;
  ASSERT_TRUE(next.listenForRaiseRequests([&raised] { ++raised; }));
  ChildRun later = runChild(copy.program(), {}, copy.environment());
  EXPECT_EQ(later.exitCode, 0);
  EXPECT_EQ(raised, 1);
}

TEST(SingleInstance, EachDataFolderHasItsOwnCopy) {
  TemporaryTree tree;
  const std::string a = tree.folder("a/data"), b = tree.folder("b/data");
  app::SingleInstance first(a), other(b), second(a);
  EXPECT_TRUE(first.acquire());
  EXPECT_TRUE(other.acquire());
  EXPECT_FALSE(second.acquire());
  EXPECT_NE(app::SingleInstance::socketPath(a), app::SingleInstance::socketPath(b));
  // Nobody listens for `a`: the request is not confirmed, within the time given.
  EXPECT_FALSE(second.askRunningCopyToRaise(200ms));
}

// No lock can be made in a data folder that is not a folder: the program runs
// unguarded rather than not at all.
TEST(SingleInstance, AnUnusableDataFolderRunsUnguarded) {
  TemporaryTree tree;
  app::SingleInstance instance(tree.file("data", "not a folder"));
  EXPECT_TRUE(instance.acquire());
}

}  // namespace
}  // namespace mvgrab::testing
