// One running copy per data folder, with real copies of the program as child
// processes: a second start asks the first to come forward and ends at once, and a
// lock left by a killed copy is taken over.

#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>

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

// No lock file can be made in a data folder that is not a folder: the program runs
// (and says the folder is unusable), holding the lock of what stands in its place.
TEST(SingleInstance, AnUnusableDataFolderStillHoldsALock) {
  TemporaryTree tree;
  const std::string data = tree.file("data", "not a folder");
  app::SingleInstance instance(data), second(data);
  EXPECT_TRUE(instance.acquire());
  EXPECT_FALSE(second.acquire());
}

// At start, holding the data folder: the soft limit of open files is raised to the
// hard one (1000 quick requests ran out of 1024), and the temporary files of a
// copy killed mid-write are removed.
TEST(SingleInstance, AStartRaisesTheOpenFileLimitAndRemovesLeftoverTemporaries) {
  CopyOfTheProgram copy;
  QDir().mkpath(QString::fromStdString(copy.dataFolder()));
  const QString leftover = QString::fromStdString(copy.dataFolder() + "/download.dat.Ab12Cd");
  {
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QProcess process;
  process.setProcessEnvironment(copy.environment());
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QStringLiteral("prlimit"), {QStringLiteral("--nofile=256:4096"), copy.program()});
  ASSERT_TRUE(process.waitForStarted());
  const QString path = app::SingleInstance::socketPath(copy.dataFolder());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        QLocalSocket probe;
        probe.connectToServer(path);
        return probe.waitForConnected(100);
      },
      10000));
  QFile limits(QStringLiteral("/proc/%1/limits").arg(process.processId()));
  ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
  const QString text = QString::fromLatin1(limits.readAll());
  EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("Max open files +4096 +4096"))))
      << text.toStdString();
  EXPECT_FALSE(QFile::exists(leftover));
  process.terminate();
  EXPECT_TRUE(process.waitForFinished(10000));
}

// A FIFO at any file the start opens (the lock, the settings with the window's
// place, the list, the state) holds nothing up: the window comes up and answers a
// second start, and a termination signal ends it the normal way.
TEST(SingleInstance, AFifoAtAnyDataFileHoldsNoStartUp) {
  for (const char* name : {"mvgrab.lock", "mvgrab.conf", "download.dat", "temp.dat"}) {
    SCOPED_TRACE(name);
    CopyOfTheProgram copy;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(copy.dataFolder())));
    if (std::string(name) == "temp.dat") {
      // The state is read only when the list has a row.
      QFile list(QString::fromStdString(copy.dataFolder() + "/download.dat"));
      ASSERT_TRUE(list.open(QIODevice::WriteOnly));
      list.write("filename=a&fileurl=http://127.0.0.1:1/a.flv\r\n");
    }
    const std::string fifo = copy.dataFolder() + "/" + name;
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    RunningCopy first(copy);
    ASSERT_TRUE(first.waitUntilListening());
    // Answered by the window's thread once the window stands.
    ChildRun second = runChild(copy.program(), {}, copy.environment());
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_FALSE(second.err.contains(QStringLiteral("already runs"))) << second.err.toStdString();
    first.process().terminate();
    EXPECT_TRUE(first.process().waitForFinished(10000));
    EXPECT_EQ(first.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.process().exitCode(), 0);
  }
}

// What a kill or a power cut leaves in place of the lock file (empty, garbled, or
// a folder) used to stop every later start with "already runs". The lock is the
// kernel's, held on the open file: whatever is there is free once no copy runs.
TEST(SingleInstance, ALockFileLeftInAnyStateIsFree) {
  const struct {
    const char* name;
    std::function<void(const std::string& lockPath)> leave;
  } cases[] = {
      {"empty",
       [](const std::string& p) {
         QFile f(QString::fromStdString(p));
         f.open(QIODevice::WriteOnly);
       }},
      {"garbled",
       [](const std::string& p) {
         QFile f(QString::fromStdString(p));
         f.open(QIODevice::WriteOnly);
         f.write("\x01\xff not a process\n");
       }},
      {"a folder", [](const std::string& p) { QDir().mkpath(QString::fromStdString(p)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryTree tree;
    const std::string data = tree.folder("data");
    c.leave(data + "/mvgrab.lock");
    app::SingleInstance first(data), second(data);
    EXPECT_TRUE(first.acquire());
    EXPECT_FALSE(second.acquire());  // while the first runs, the lock is its
  }
}

// A lock file that cannot be opened (a link, which is never followed, or a file we
// may not read) used to leave every start unguarded, so two copies wrote one list.
// The data folder itself is locked then; when neither can be, the start is refused.
TEST(SingleInstance, AnUnopenableLockFileStillAllowsOneCopy) {
  const struct {
    const char* name;
    std::function<void(const std::string& lockPath)> leave;
  } cases[] = {
      {"a link to a file",
       [](const std::string& p) {
         QFile::link(QString::fromStdString(p + ".target"), QString::fromStdString(p));
         QFile f(QString::fromStdString(p + ".target"));
         f.open(QIODevice::WriteOnly);
       }},
      {"a dangling link",
       [](const std::string& p) {
         QFile::link(QString::fromStdString(p + ".nowhere"), QString::fromStdString(p));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryTree tree;
    const std::string data = tree.folder("data");
    c.leave(data + "/mvgrab.lock");
    app::SingleInstance first(data), second(data);
    EXPECT_EQ(first.take(), app::SingleInstance::Lock::Held);
    EXPECT_EQ(second.take(), app::SingleInstance::Lock::RunningCopy);
  }
}

TEST(SingleInstance, NoLockAtAllRefusesTheStartAndSaysHowToMendIt) {
  TemporaryTree tree;
  const std::string data = tree.path("missing/data");  // nothing there to open
  app::SingleInstance instance(data);
  EXPECT_EQ(instance.take(), app::SingleInstance::Lock::Impossible);
  const QString refusal = instance.refusal();
  EXPECT_TRUE(refusal.contains(QString::fromStdString(data + "/mvgrab.lock")))
      << refusal.toStdString();
  EXPECT_TRUE(refusal.contains(QStringLiteral("删除"))) << refusal.toStdString();
}

// The whole program: two starts on a data folder whose lock file is a link make one
// window; the second hands over to the first and ends.
TEST(SingleInstance, TwoRealCopiesWithAnUnopenableLockFile) {
  CopyOfTheProgram copy;
  QDir().mkpath(QString::fromStdString(copy.dataFolder()));
  ASSERT_TRUE(QFile::link(QStringLiteral("/nowhere/mvgrab.lock"),
                          QString::fromStdString(copy.dataFolder() + "/mvgrab.lock")));
  RunningCopy first(copy);
  ASSERT_TRUE(first.waitUntilListening());

  ChildRun second = runChild(copy.program(), {}, copy.environment());
  ASSERT_TRUE(second.finished) << "the second copy opened a window of its own";
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(first.process().state(), QProcess::Running);
  // The first still answers: the second did not take its socket.
  EXPECT_TRUE(first.waitUntilListening());
}

// Without XDG_RUNTIME_DIR (or with one open to others) the socket used to go to
// the shared temporary folder, where another user could plant one.
TEST(SingleInstance, TheSocketLivesInAPrivateFolder) {
  TemporaryTree tree;
  const std::string open = tree.folder("open");
  ::chmod(open.c_str(), 0777);
  for (const std::optional<std::string>& runtime :
       {std::optional<std::string>(), std::optional<std::string>(open)}) {
    SCOPED_TRACE(runtime.value_or("no XDG_RUNTIME_DIR"));
    ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime);
    const QString path = app::SingleInstance::socketPath(tree.folder("data"));
    ASSERT_FALSE(path.isEmpty());
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    struct stat info {};
    ASSERT_EQ(::lstat(folder.constData(), &info), 0) << folder.constData();
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 077, 0u) << folder.constData();
  }
}

// A socket of another user at our path is not our running copy: the second start
// never talks to it.
TEST(SingleInstance, ASocketOfAnotherUserIsNotAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can listen as another user";
  TemporaryTree tree;
  const std::string data = tree.folder("data");
  const QByteArray path = QFile::encodeName(app::SingleInstance::socketPath(data));
  ASSERT_FALSE(path.isEmpty());
  ::unlink(path.constData());
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Bound in our private folder, then listening as another user.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::setuid(65534) != 0 || ::listen(fd, 4) != 0) {
      ::_exit(2);
    }
    (void)!::write(ready[1], "x", 1);
    const int peer = ::accept(fd, nullptr, nullptr);
    char request[16] = {};
    pollfd wait{peer, POLLIN, 0};
    const bool asked = ::poll(&wait, 1, 3000) == 1 && ::read(peer, request, sizeof request) > 0;
    if (asked) (void)!::write(peer, "raised\n", 7);
    ::_exit(asked ? 1 : 0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  app::SingleInstance second(data);
  EXPECT_FALSE(second.askRunningCopyToRaise(1000ms));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the request was sent to another user's socket";
  ::close(ready[0]);
  ::close(ready[1]);
  ::unlink(path.constData());
}

}  // namespace
}  // namespace mvgrab::testing
