// A resume writes only into its own row's ".part", checks that later answers are
// the same kind of file, and goes on from the durable state of a stopped or
// failed task.

#include <gtest/gtest.h>

#include "download_fixture.h"
#include "engine/state_record.h"
#include "engine/target_file.h"
#include "state_v1_writer.h"

namespace mvgrab::engine {
namespace {

// Recomputes the two-byte check value over every byte but the last two and stores it there, low
// byte first, so a record changed on purpose fails only on the field that was changed.
void reseal(Bytes& bytes) {
  const std::uint16_t check = StateRecord::checkValue(bytes.data(), bytes.size() - 2);
  bytes[bytes.size() - 2] = static_cast<std::uint8_t>(check);
  bytes[bytes.size() - 1] = static_cast<std::uint8_t>(check >> 8);
}

// Every refused resume must leave the object holding no task, send no request and leave each file
// on disk as it was; the last part shows that a sound state is taken once and then blocks any
// other start until release.
TEST_F(DownloadTest, ResumeRefusals) {
  const std::int64_t size = 1 << 20;
  m_server.setFile("/r", makeContent(size, 3));
  // Every file made here is a full-size run of zeros except v1.flv, which is one byte short, so
  // the version 1 case with that file can fail only on its size.
  const FileBytes zeros(size);
  for (const char* name :
       {"r.flv.part", "other.flv.part", "...part", "elsewhere/r.flv", "sub/r.flv.part", "v1.flv"}) {
    // "...part" is what a target named ".." would use as its .part, and "sub/r.flv.part" needs its
    // folder made first.
    fs::create_directories(fs::path(path(name)).parent_path());
    writeFile(path(name), name == std::string("v1.flv") ? FileBytes(size - 1) : zeros);
  }
  // One byte short of fileSize, so a state naming short.flv is refused for the size of its .part
  // alone.
  writeFile(path("short.flv.part"), FileBytes(size - 1));
  // The link points at a .part of the right size, so being a symbolic link is the only thing that
  // can get it refused.
  fs::create_symlink(path("r.flv.part"), path("link.flv.part"));
  fs::create_directory(path("dir.flv.part"));

  // Two halves with nothing done; with fileCreated set, the resume must find the named .part on
  // disk at exactly fileSize bytes.
  TaskState saved;
  saved.address = m_server.url("/r");
  saved.fileName = "r.flv";
  saved.fileSize = size;
  saved.fileCreated = true;
  saved.validator = "\"v1\"";
  saved.contentType = "video/x-flv";
  saved.ranges = {{0, size / 2, 0}, {size / 2, size / 2, 0}};
  // The sound state is written as version 2, which names the target by file name and content type.
  const Bytes good = writeVersion2(saved);
  auto named = [&saved](const std::string& name) {
    TaskState s = saved;
    s.fileName = name;
    return writeVersion2(s);
  };
  // A version 3 state carries full paths, with the .part path always the target path plus ".part".
  auto version3 = [&saved](const std::string& targetPath) {
    TaskState s = saved;
    s.targetPath = targetPath;
    s.partPath = targetPath + ".part";
    return StateRecord::write(s);
  };
  // Version 1 names the target by its absolute path alone, so the name and content type are
  // cleared before writing.
  auto version1 = [&saved](const std::string& targetPath) {
    TaskState s = saved;
    s.fileName.clear();
    s.contentType.clear();
    s.targetPath = targetPath;
    return writeVersion1(s);
  };
  // One byte changed and not resealed, so only the check value fails.
  Bytes flipped = good;
  flipped[20] ^= 0x10;
  // Byte 4 is set past the current version 3 and the record is resealed, so only the version is
  // wrong.
  Bytes newer = good;
  newer[4] = 4;
  reseal(newer);
  const std::string r = path("r.flv");
  // Each case pairs the task's address and target path with state bytes that must be refused; in
  // most of them exactly one thing differs from what would be accepted: the bytes, the address,
  // the name or path, or the file on disk.
  const struct {
    const char* name;
    std::string url;
    std::string target;
    Bytes state;
  } cases[] = {
      {"empty state", saved.address, r, {}},
      {"truncated", saved.address, r, Bytes(good.begin(), good.end() - 1)},
      {"one byte changed", saved.address, r, flipped},
      {"unknown version", saved.address, r, newer},
      {"state of another address", m_server.url("/other"), r, good},
      {"unknown scheme", "ftp://127.0.0.1/r", r, good},
      {"state of another file name", saved.address, r, named("other.flv")},
      {"state naming the folder above", saved.address, path(".."), named("..")},
      {"state naming the folder itself", saved.address, path("."), named(".")},
      {"state naming a file in a folder", saved.address, path("sub/r.flv"), named("sub/r.flv")},
      {"own .part missing", saved.address, path("m.flv"), named("m.flv")},
      {"own .part of another size", saved.address, path("short.flv"), named("short.flv")},
      {"own .part is a symbolic link", saved.address, path("link.flv"), named("link.flv")},
      {"own .part is a folder", saved.address, path("dir.flv"), named("dir.flv")},
      {"version 1 state of another path", saved.address, r, version1(path("elsewhere/r.flv"))},
      {"version 1 state, file of another size", saved.address, path("v1.flv"),
       version1(path("v1.flv"))},
      {"version 3 state of the same name in another folder", saved.address, r,
       version3(path("elsewhere/r.flv"))},
      {"version 3 state of another name", saved.address, r, version3(path("other.flv"))},
      {"version 3 own .part missing", saved.address, path("m.flv"), version3(path("m.flv"))},
      {"version 3 own .part of another size", saved.address, path("short.flv"),
       version3(path("short.flv"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    Download download;
    EXPECT_FALSE(download.resumeFromState(param(c.url, c.target, 2), c.state, recorder.observer()));
    EXPECT_FALSE(download.holdsTask());
  }
  // Not one case reached the network, so every refusal comes before any request is made.
  EXPECT_EQ(m_server.requests().size(), 0u);
  // The file that a version 1 state names at another path is neither moved nor changed.
  EXPECT_EQ(readFile(path("elsewhere/r.flv")), zeros);
  // Unlike the sound version 1 resume in the next test, this file of the wrong size was not
  // renamed to its .part.
  EXPECT_EQ(readFile(path("v1.flv")).size(), static_cast<std::size_t>(size - 1));
  EXPECT_FALSE(fs::exists(path("v1.flv.part")));

  // The sound state is taken, and refused while the object holds it.
  m_server.setBehaviour("/r", Behaviour{.bytesPerSecond = 256 << 10});
  Recorder recorder;
  Download download;
  // The behaviour set just above limits the server to 256 KiB a second, so the task is still
  // running through the checks that follow.
  ASSERT_TRUE(download.resumeFromState(param(saved.address, r, 2), good, recorder.observer()));
  EXPECT_TRUE(download.holdsTask());
  // While a task is held, a second resume is refused even with the very same state, and so is a
  // fresh begin.
  EXPECT_FALSE(download.resumeFromState(param(saved.address, r, 2), good, recorder.observer()));
  EXPECT_FALSE(download.beginTask(param(saved.address, path("x.flv"), 1), recorder.observer()));
  download.release();
  EXPECT_FALSE(download.holdsTask());
}

// A version 1 state names the target itself as the partial file; a resume renames that file to the
// target's .part and keeps its bytes.
TEST_F(DownloadTest, AVersionOneStateMovesItsFileToThePartFileAndResumes) {
  // 2 MiB served at 1 MiB a second, so halting after 256 KiB stops the task part way through.
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 34);
  m_server.setFile("/old", content);
  m_server.setBehaviour("/old", Behaviour{.bytesPerSecond = 1 << 20});
  Recorder recorder;
  Download download;
  const std::string target = path("old.flv");
  const TaskDescription p = param(m_server.url("/old"), target, 2);
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 256 << 10));
  Bytes state;
  ASSERT_TRUE(into(download.haltTask(), state));
  ASSERT_TRUE(recorder.waitEnded(1));
  // What an earlier MVGrab left: the partial file at the target path itself.
  TaskState earlier = StateRecord::read(state).state;
  earlier.targetPath = target;
  earlier.fileName.clear();
  earlier.contentType.clear();
  fs::rename(target + ".part", target);

  ASSERT_TRUE(download.resumeFromState(p, writeVersion1(earlier), recorder.observer()));
  // The move is checked as soon as the call returns, before the task has ended.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(target + ".part"));
  ASSERT_TRUE(recorder.waitEnded(2));
  EXPECT_EQ(recorder.outcome(), taskCompleted);
  EXPECT_EQ(readFile(target), content);
  EXPECT_FALSE(fs::exists(target + ".part"));
  // The served count includes the first run; size/20 is 104857 bytes, less than the 256 KiB
  // already held, so fetching the old bytes again would exceed this bound.
  EXPECT_LT(m_server.bytesServed(), size + size / 20 + proofBytes(state))
      << "the bytes of the old file were kept";
}

// After a stop, every request gets a 200 page of a text type; each try is refused with a reason
// naming that type, the task fails once giveUpAfterMs passes, and the .part keeps its bytes.
TEST_F(DownloadTest, ATextAnswerOnResumeFailsTheTryAndNeverTouchesTheFile) {
  const std::int64_t size = 2 << 20;
  const struct {
    const char* type;
    const char* reason;
  } cases[] = {{"text/html", "not the same file (text/html answer on resume)"},
               {"text/plain", "not the same file (text/plain answer on resume)"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Each case has its own path, content and target, so the second case starts from nothing the
    // first one left.
    const std::string name = "/video" + std::to_string(++n);
    const FileBytes content = makeContent(size, 50 + n);
    m_server.setFile(name, content);
    m_server.setBehaviour(name, Behaviour{.bytesPerSecond = 1 << 20});
    Recorder recorder;
    Download download;
    const std::string target = path("video" + std::to_string(n) + ".flv");
    TaskDescription p = param(m_server.url(name), target, 2);
    // A short give-up time ends the failing tries quickly.
    p.giveUpAfterMs = 500;
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, 256 << 10));
    Bytes state;
    ASSERT_TRUE(into(download.haltTask(), state));
    ASSERT_TRUE(recorder.waitEnded(1));
    const FileBytes partial = readFile(target + ".part");

    // A page in place of the file, as a log-in or error page answers.
    m_server.setBehaviour(name, Behaviour{.status = 200, .statusContentType = c.type});
    // Counts restart here, so the requests checked below are only those of the resume.
    m_server.resetCounts();
    ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(recorder.outcome(), taskFailed);
    EXPECT_EQ(download.failureReason(), c.reason);
    // Within 500 ms the failing try was made again at least twice.
    EXPECT_GE(m_server.requests().size(), 3u) << "each try failed and was made again";
    EXPECT_EQ(readFile(target + ".part"), partial);
    EXPECT_FALSE(fs::exists(target));

    // The failed task's state goes on later to the very same file.
    Bytes kept;
    // The failed task's state can be taken once; a second call yields nothing.
    ASSERT_TRUE(into(download.takeEndedTaskState(), kept));
    Bytes again;
    EXPECT_FALSE(into(download.takeEndedTaskState(), again)) << "handed out once";
    // An empty Behaviour makes the server serve the file normally again.
    m_server.setBehaviour(name, {});
    m_server.resetCounts();
    ASSERT_TRUE(download.resumeFromState(p, kept, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(3));
    EXPECT_EQ(recorder.outcome(), taskCompleted);
    EXPECT_EQ(readFile(target), content);
    // Counts were reset, so fewer than 2 MiB − 256 KiB = 1835008 bytes served shows that the
    // resume skipped the bytes the .part held.
    EXPECT_LT(m_server.bytesServed(), size - (256 << 10));
  }
}

// captureState syncs the written bytes before recording their count, and a second capture with
// nothing new written makes no sync.
TEST_F(DownloadTest, CaptureStateMakesTheCountedBytesDurable) {
  const std::int64_t size = 1 << 20;
  const FileBytes content = makeContent(size, 35);
  m_server.setFile("/durable", content);
  // The server goes silent for 3 s once, after 256 KiB, so the count stays at 256 KiB while the
  // state is captured.
  Behaviour pausing;  // 256 KiB, then silence for a while
  pausing.stallAfter = 256 << 10;
  pausing.stallMs = 3000;
  pausing.stallTimes = 1;
  m_server.setBehaviour("/durable", pausing);
  Recorder recorder;
  Download download;
  const std::string target = path("durable.flv");
  // One connection, so the state holds a single range.
  ASSERT_TRUE(download.beginTask(param(m_server.url("/durable"), target, 1), recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 256 << 10));

  // syncCalls is a running count across all files, so only its increase is compared.
  const std::uint64_t syncs = TargetFile::syncCalls();
  Bytes state;
  ASSERT_TRUE(into(download.captureState(), state));
  EXPECT_EQ(TargetFile::syncCalls(), syncs + 1) << "the written bytes were synced";
  const StateReading reading = StateRecord::read(state);
  ASSERT_EQ(reading.error, StateError::none);
  ASSERT_EQ(reading.state.ranges.size(), 1u);
  // The recorded done count is exactly 262144 bytes, the amount served before the stall.
  EXPECT_EQ(reading.state.ranges[0].done, 256 << 10);
  const FileBytes part = readFile(target + ".part");
  // The .part already holds those 262144 bytes as served.
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + (256 << 10), part.begin()));

  ASSERT_TRUE(into(download.captureState(), state));
  EXPECT_EQ(TargetFile::syncCalls(), syncs + 1) << "nothing written since: no sync";
  download.release();
}

}  // namespace
}  // namespace mvgrab::engine
