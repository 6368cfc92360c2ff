// A task writes "<target>.part" and renames it to the target when the last byte is
// in, never replacing a file; a name clash is asked about at that moment.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "download_fixture.h"
#include "engine/state_record.h"

namespace mvgrab::engine {
namespace {

// Uses lstat rather than stat, so a symbolic link gives its own inode and not its target's. A
// missing path gives 0. The fresh-start test uses it to show the ".part" is the same file and was
// not replaced.
ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(DownloadTest, WritesThePartFileAndRenamesItWhenComplete) {
  // The 2 MiB file is throttled to 1 MiB per second, which keeps the task running while the
  // part-file checks below are made partway through.
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 30);
  m_server.setFile("/part", content);
  m_server.setBehaviour("/part", Behaviour{.bytesPerSecond = 1 << 20});
  Recorder recorder;
  Download download;
  const std::string target = path("part.flv");
  ASSERT_TRUE(download.beginTask(param(m_server.url("/part"), target, 2), recorder.observer()));
  // Once 256 KiB of the 2 MiB are in, only the ".part" exists. currentTargetPath still reports the
  // final name.
  ASSERT_TRUE(waitForBytes(download, 256 << 10));
  EXPECT_TRUE(fs::is_regular_file(target + ".part"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(download.currentTargetPath(), target);
  ASSERT_TRUE(recorder.waitEnded());
  EXPECT_EQ(recorder.outcome(), taskCompleted);
  EXPECT_EQ(readFile(target), content);
  EXPECT_FALSE(fs::exists(target + ".part"));
  // The sizeKnown event reports where the file will end up, not the ".part" being written.
  EXPECT_EQ(recorder.events(sizeKnown).at(0).path, target) << "the final path, not the .part";
}

// renameTarget changes only the name the finished file gets. The ".part" keeps the name it started
// with, and the original name is never created.
TEST_F(DownloadTest, RenameTargetChangesTheFinalNameUntilItIsTaken) {
  const FileBytes content = makeContent(1 << 20, 31);
  m_server.setFile("/renamed", content);
  m_server.setBehaviour("/renamed", Behaviour{.bytesPerSecond = 1 << 20});
  Recorder recorder;
  Download download;
  ASSERT_TRUE(
      download.beginTask(param(m_server.url("/renamed"), path("a.flv"), 1), recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 64 << 10));
  // Names this test expects to be refused while the task runs: empty, the two dot entries, and one
  // containing a separator.
  for (const char* refused : {"", ".", "..", "x/b.flv"}) {
    EXPECT_FALSE(download.renameTarget(refused)) << refused;
  }
  // A single name of 256 characters is expected to be refused too.
  EXPECT_FALSE(download.renameTarget(std::string(256, 'b')));
  EXPECT_TRUE(download.renameTarget("b.flv"));
  EXPECT_EQ(download.currentTargetPath(), path("b.flv"));
  EXPECT_TRUE(fs::exists(path("a.flv.part"))) << "the .part keeps its name";
  ASSERT_TRUE(recorder.waitEnded());
  EXPECT_EQ(recorder.outcome(), taskCompleted);
  EXPECT_EQ(readFile(path("b.flv")), content);
  EXPECT_FALSE(fs::exists(path("a.flv")));
  EXPECT_FALSE(fs::exists(path("a.flv.part")));
}

// a.flv already exists, so completing the task clashes. The recorder's answer decides where the
// file goes, and the old a.flv must survive every case.
TEST_F(DownloadTest, ANameClashIsAskedWhenTheFileIsComplete) {
  const FileBytes content = makeContent(300 << 10, 9);
  m_server.setFile("/clash", content);
  const FileBytes existing = {'o', 'l', 'd'};
  const struct {
    const char* name;
    NameClashAnswer answer;
    std::vector<std::string> present;  // besides a.flv
    std::string expected;              // where the file lands; empty: nowhere
  } cases[] = {
      {"callback renames", renamed, {}, "a.flv.flv"},
      {"engine picks a free name", pickFreeName, {"a (1).flv"}, "a (2).flv"},
      {"callback gives up", giveUp, {}, ""},
      {"unknown answer gives up", static_cast<NameClashAnswer>(7), {}, ""},
      {"renamed name exists too", renamed, {"a.flv.flv"}, ""},
  };
  // Each case starts from an empty directory, so files left by an earlier case neither clash nor
  // change the directory count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_dir);
    fs::create_directory(m_dir);
    writeFile(path("a.flv"), existing);
    for (const std::string& other : c.present) writeFile(path(other), existing);
    Recorder recorder;
    Download download;
    // The recorder gives c.answer when asked about the clash. It also holds the running download
    // for its callback.
    recorder.clashAnswer = c.answer;
    recorder.download = &download;
    const TaskDescription p = param(m_server.url("/clash"), path("a.flv"), 4);
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    const auto clashes = recorder.events(nameClash);
    ASSERT_EQ(clashes.size(), 1u);
    // Exactly one question is expected, carrying the value 3. It must come on the same thread that
    // reports the task's end.
    EXPECT_EQ(clashes[0].value, 3);
    EXPECT_EQ(clashes[0].thread, recorder.events(taskEnded)[0].thread)
        << "asked on the control thread";
    const auto all = recorder.all();
    // No blockReceived event after the first nameClash event shows that every byte was in before
    // the question was asked.
    const auto clashAt = std::find_if(all.begin(), all.end(),
                                      [](const Recorder::Event& e) { return e.code == nameClash; });
    EXPECT_TRUE(std::none_of(clashAt, all.end(), [](const Recorder::Event& e) {
      return e.code == blockReceived;
    })) << "asked once every byte is in";
    EXPECT_EQ(readFile(path("a.flv")), existing);
    for (const std::string& other : c.present) EXPECT_EQ(readFile(path(other)), existing);
    if (!c.expected.empty()) {
      EXPECT_EQ(recorder.outcome(), taskCompleted);
      EXPECT_EQ(readFile(path(c.expected)), content);
      EXPECT_FALSE(fs::exists(path("a.flv.part")));
      continue;
    }
    // Failure cases leave the full content in a.flv.part. The count is a.flv plus the ".part" plus
    // the others; for example, "renamed name exists too" gives 2 + 1 = 3.
    EXPECT_EQ(recorder.outcome(), taskFailed);
    EXPECT_EQ(download.failureReason(), "file-name clash");
    EXPECT_EQ(readFile(path("a.flv.part")), content) << "the whole file stays in the .part";
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()),
              2 + static_cast<long>(c.present.size()));
    // Once the name is free, the kept state puts the file in place without a request.
    Bytes state;
    ASSERT_TRUE(into(download.takeEndedTaskState(), state));
    // Freeing the name lets the resumed task finish from the kept ".part" alone. The reset counts
    // confirm no request is made, and waitEnded(2) waits for the second end.
    fs::remove(path("a.flv"));
    m_server.resetCounts();
    ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(recorder.outcome(), taskCompleted);
    EXPECT_EQ(readFile(path("a.flv")), content);
    EXPECT_TRUE(m_server.requests().empty());
  }
}

// A stale 3 MiB ".part" of 0xAA bytes sits where a fresh 1 MiB task writes. The task reuses that
// inode, and the file is sized to the download, not the old 3 MiB.
TEST_F(DownloadTest, AFreshStartTruncatesItsOwnPartFile) {
  const std::int64_t size = 1 << 20;
  const FileBytes content = makeContent(size, 32);
  m_server.setFile("/fresh", content);
  m_server.setBehaviour("/fresh", Behaviour{.bytesPerSecond = 512 << 10});
  const std::string target = path("fresh.flv");
  writeFile(target + ".part", FileBytes(3 << 20, 0xAA));  // left by an earlier task
  const ino_t before = inodeOf(target + ".part");
  Recorder recorder;
  Download download;
  ASSERT_TRUE(download.beginTask(param(m_server.url("/fresh"), target, 1), recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 128 << 10));
  Bytes state;
  ASSERT_TRUE(into(download.haltTask(), state));
  // With one connection the halted state holds one range, and its done field is how many leading
  // bytes were written.
  const StateReading reading = StateRecord::read(state);
  ASSERT_EQ(reading.error, StateError::none);
  ASSERT_EQ(reading.state.ranges.size(), 1u);
  const std::int64_t done = reading.state.ranges[0].done;
  const FileBytes part = readFile(target + ".part");
  EXPECT_EQ(inodeOf(target + ".part"), before) << "the same file, reused";
  // The ".part" already has the full 1 MiB length while unfinished. Everything past done must be
  // zero, so none of the earlier 0xAA bytes are left.
  ASSERT_EQ(part.size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + done, part.begin()));
  EXPECT_TRUE(std::all_of(part.begin() + done, part.end(), [](std::uint8_t b) { return b == 0; }))
      << "nothing of the earlier content is left";
}

// A symbolic link at the ".part" path, dangling or pointing at an existing file, makes the task
// fail without writing through it. The victim is unchanged, the missing target is not created, and
// the link stays in place.
TEST_F(DownloadTest, ALinkPlantedAtThePartFileIsNotFollowed) {
  m_server.setFile("/linked", makeContent(64 << 10, 33));
  const FileBytes precious = {'k', 'e', 'e', 'p'};
  writeFile(path("victim"), precious);
  const struct {
    const char* name;
    std::string pointsTo;
  } cases[] = {{"to an existing file", path("victim")}, {"to no file", path("nowhere")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path("linked.flv");
    // fs::remove deletes the link from the previous case itself, not the file it points to.
    fs::remove(target + ".part");
    fs::create_symlink(c.pointsTo, target + ".part");
    Recorder recorder;
    Download download;
    ASSERT_TRUE(download.beginTask(param(m_server.url("/linked"), target, 1), recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    EXPECT_EQ(recorder.outcome(), taskFailed);
    EXPECT_EQ(download.failureReason(), "a symbolic link is in the way");
    EXPECT_TRUE(fs::is_symlink(target + ".part"));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(readFile(path("victim")), precious);
    EXPECT_FALSE(fs::exists(path("nowhere")));
  }
}

}  // namespace
}  // namespace mvgrab::engine
