// A crash in the middle of a download loses neither the queue nor the partial file:
// the real program runs as a child process, is killed with SIGKILL while a file
// comes in, and is started again in the same program folder.

#include <QProcess>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "e2e/program_fixture.h"
#include "text/encoding.h"

namespace mvgrab::e2e {
namespace {

// The helper program (program_runner.cpp) as a child process, killed at the end
// whatever happened.
class ChildProgram {
 public:
  explicit ChildProgram(
      const std::filesystem::path& folder,
      const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    m_process.setProcessEnvironment(environment);
    m_process.setProgram(QStringLiteral(E2E_PROGRAM_RUNNER));
    m_process.setArguments({QString::fromStdString(folder.string())});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
  }
  ~ChildProgram() { kill(); }
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool started() { return m_process.waitForStarted(5000); }
  // SIGKILL, and wait until it is gone.
  void kill() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(5000);
  }
  // SIGTERM: the program's own end.
  void terminate() { m_process.terminate(); }
  // True when it ended by itself within `timeout` with exit code 0.
  bool endsNormallyWithin(std::chrono::milliseconds timeout) {
    return m_process.waitForFinished(static_cast<int>(timeout.count())) &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
  }
  // The "row" lines it printed once its window was up: title and address.
  std::vector<std::vector<std::string>> rows() {
    std::vector<std::vector<std::string>> rows;
    const QStringList lines = QString::fromUtf8(m_process.readAllStandardOutput()).split('\n');
    for (const QString& line : lines) {
      const QStringList fields = line.split('\t');
      if (fields.size() == 3 && fields[0] == QStringLiteral("row")) {
        rows.push_back({fields[1].toStdString(), fields[2].toStdString()});
      }
    }
    return rows;
  }

 private:
  QProcess m_process;
};

// Polls `condition` every 20 ms until it holds or `timeout` has passed.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

using CrashTest = ProgramTest;

TEST_F(CrashTest, KilledMidDownloadTheRowsComeBackAndTheFileEndsWithoutBeingFetchedAgain) {
  // The first file comes slowly enough that the kill lands in its middle.
  testing::TestHttpServer server;
  const testing::FileBytes big = testing::makeContent(768 * 1024, 71);
  const testing::FileBytes small = testing::makeContent(90 * 1024 + 3, 72);
  const auto size = static_cast<std::int64_t>(big.size());
  server.setFile("/big.flv", big);
  server.setBehaviour("/big.flv", {.bytesPerSecond = 96 * 1024});
  server.setFile("/small.flv", small);
  const std::vector<std::vector<std::string>> rows = {
      {"[超清]少女时代 - Gee (소녀시대)", server.url("/big.flv")},
      {"[高清]周杰伦 - 晴天", server.url("/small.flv")},
  };
  std::string list;
  for (const auto& row : rows) list += "filename=" + row[0] + "&fileurl=" + row[1] + "\r\n";
  const std::filesystem::path data = folder() / "data";
  std::filesystem::create_directory(data);
  std::ofstream(data / "download.dat", std::ios::binary) << text::utf8ToCp936(list);

  std::int64_t servedAtMark = 0, servedBeforeKill = 0;
  {
    ChildProgram program(folder());
    ASSERT_TRUE(program.started());
    // A snapshot taken once at least a third of the file had come in.
    ASSERT_TRUE(pollUntil([&] { return server.bytesServed() >= size / 3; }, 20s));
    servedAtMark = server.bytesServed();
    const std::string earlier = readFile(data / "temp.dat");
    ASSERT_TRUE(pollUntil(
        [&] {
          std::string state = readFile(data / "temp.dat");
          return !state.empty() && state != earlier;
        },
        10s))
        << "no snapshot of the running task";
    // The file comes in under its partial name until it is complete.
    const std::string onDisk = readFile(downloaded(rows[0][0]).string() + ".part");
    ASSERT_GE(onDisk.size(), 64u * 1024);
    EXPECT_TRUE(onDisk.substr(0, 64 * 1024) == asString(big).substr(0, 64 * 1024))
        << "the start of the file is not on disk";
    program.kill();
    servedBeforeKill = server.bytesServed();
  }
  ASSERT_LT(servedBeforeKill, size) << "the kill came after the whole file";
  EXPECT_EQ(readFile(data / "download.dat"), text::utf8ToCp936(list));

  server.setBehaviour("/big.flv", {});
  server.resetCounts();
  {
    ChildProgram program(folder());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.endsNormallyWithin(30s)) << "the run did not complete";
    EXPECT_EQ(program.rows(), rows);
  }

  EXPECT_TRUE(readFile(downloaded(rows[0][0])) == asString(big)) << "the first file differs";
  EXPECT_TRUE(readFile(downloaded(rows[1][0])) == asString(small)) << "the second file differs";
  const std::int64_t bigAfterRestart =
      server.bytesServed() - static_cast<std::int64_t>(small.size());
  // The resume starts from the snapshot: only what came after it is fetched again,
  // with the 64 KiB before the resume point that the resume compares with the file.
  EXPECT_LE(bigAfterRestart, size - servedAtMark + 2 * 64 * 1024);
  EXPECT_LE(servedBeforeKill + bigAfterRestart - size, 2 * 64 * 1024)
      << "before the kill " << servedBeforeKill << ", after the restart " << bigAfterRestart;
  EXPECT_EQ(readFile(data / "download.dat"), "");
}

// Rows of a list file for a folder: one line per (UTF-8 title, address).
void writeList(const std::filesystem::path& folder,
               const std::vector<std::vector<std::string>>& rows) {
  std::string list;
  for (const auto& row : rows) list += "filename=" + row[0] + "&fileurl=" + row[1] + "\r\n";
  std::filesystem::create_directories(folder / "data");
  std::ofstream(folder / "data" / "download.dat", std::ios::binary) << text::utf8ToCp936(list);
}

// Killed 6 s into a 16 MB file at 2 MB/s, the restart fetches again only what came
// in after the last snapshot.
TEST_F(CrashTest, KilledAfterSixSecondsFetchesLittleAgain) {
  testing::TestHttpServer server;
  const testing::FileBytes file = testing::makeContent(16 << 20, 81);
  const auto size = static_cast<std::int64_t>(file.size());
  server.setFile("/film.flv", file);
  server.setBehaviour("/film.flv", {.bytesPerSecond = 2 << 20});
  writeList(folder(), {{"film", server.url("/film.flv")}});
  std::int64_t servedBeforeKill = 0;
  {
    ChildProgram program(folder());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(pollUntil([&] { return server.bytesServed() > 0; }, 10s));
    std::this_thread::sleep_for(6s);
    program.kill();
    servedBeforeKill = server.bytesServed();
  }
  server.setBehaviour("/film.flv", {});
  server.resetCounts();
  {
    ChildProgram program(folder());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.endsNormallyWithin(60s)) << "the run did not complete";
  }
  EXPECT_TRUE(readFile(downloaded("film")) == asString(file)) << "the file differs";
  const std::int64_t fetchedAgain = servedBeforeKill + server.bytesServed() - size;
  std::printf("killed after 6 s: %lld of %lld bytes fetched again (%.1f%%)\n",
              static_cast<long long>(fetchedAgain), static_cast<long long>(size),
              100.0 * static_cast<double>(fetchedAgain) / static_cast<double>(size));
  EXPECT_LE(fetchedAgain, size / 5);
}

// Killed at random moments of one download, again and again, the row still ends
// byte-identical under its own name, with nothing else left beside it.
TEST_F(CrashTest, KilledAtRandomMomentsTheRowFinishesUnderItsOwnName) {
  testing::TestHttpServer server;
  const testing::FileBytes file = testing::makeContent(3 << 20, 82);
  server.setFile("/song.flv", file);
  server.setBehaviour("/song.flv", {.bytesPerSecond = 3 << 20});
  const std::string title = "[高清]한국어 - 歌";
  writeList(folder(), {{title, server.url("/song.flv")}});
  const char* seedText = std::getenv("MVGRAB_KILL_SEED");
  const unsigned seed = seedText ? std::strtoul(seedText, nullptr, 10) : 7;
  std::mt19937 random(seed);
  SCOPED_TRACE("MVGRAB_KILL_SEED=" + std::to_string(seed));
  for (int kill = 0; kill < 20; ++kill) {
    ChildProgram program(folder());
    ASSERT_TRUE(program.started());
    if (program.endsNormallyWithin(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 700)(random)))) {
      break;  // it finished before this kill
    }
    program.kill();
  }
  server.setBehaviour("/song.flv", {});
  {
    ChildProgram program(folder());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.endsNormallyWithin(60s)) << "the run did not complete";
  }
  EXPECT_TRUE(readFile(downloaded(title)) == asString(file)) << "the file differs";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder() / "mv")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{title + ".flv"});
}

// A name lookup that never answers (the fault shim, preloaded, hangs getaddrinfo)
// used to hold the program's end for as long as it took: libcurl waited for its
// lookup thread when the download's handle went, with the window gone and the
// instance lock still held. The program ends within its 2-s bound all the same.
TEST_F(CrashTest, AHangingLookupDoesNotHoldUpTheProgramsEnd) {
  writeList(folder(), {{"[高清]Never", "http://lookup-never-answers.example/never.flv"}});
  const std::string mark = (folder() / "lookup-hangs").string();
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(FAULT_SHIM));
  environment.insert(QStringLiteral("MVGRAB_SHIM_HANG_LOOKUP"), QStringLiteral("1"));
  environment.insert(QStringLiteral("MVGRAB_SHIM_HUNG_MARK"), QString::fromStdString(mark));
  ChildProgram program(folder(), environment);
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(pollUntil([&] { return std::filesystem::exists(mark); }, 20s))
      << "the download never began its lookup";
  program.terminate();
  const auto start = std::chrono::steady_clock::now();
  // The bound is 2 s; the rest is margin for a busy machine.
  EXPECT_TRUE(program.endsNormallyWithin(6s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

}  // namespace
}  // namespace mvgrab::e2e
