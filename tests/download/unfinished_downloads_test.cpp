#include "download/unfinished_downloads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "download/local_path.h"
#include "download/state_file.h"
#include "download_fixture.h"
#include "log/program_log.h"
#include "regex/regex_matcher.h"
#include "support/fault_shim.h"
#include "support/file_answer.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using testing::DownloadFixture;
using text::cp936;

class UnfinishedDownloadsTest : public DownloadFixture {
 protected:
  Text listText() { return text::fromBytes(readWholeFile(unfinished->listFile())); }
  void writeList(const Text& list) {
    std::filesystem::create_directories(folder() + "/data");
    ASSERT_TRUE(writeFileAtomically(unfinished->listFile(), text::toBytes(list)));
  }
};

// A row's page and quality ride after a lone CR at the end of its line: the
// earlier reading rule (the pattern below, where "." matches no CR) reads every
// row's title and address as before and skips the rest; this version reads them back.
TEST(ListFileTest, APageAfterTheAddressIsSkippedByTheEarlierReadingRule) {
  const std::vector<ListEntry> rows = {
      {cp936("[超清]甲"), "http://he.h/1.flv?sc=1", "http://v.h/video/1", 3},
      {cp936("[普清]乙"), "http://hc.h/2.flv", {}, -1},  // its page unknown
      {cp936("[高清]丙&fileurl=x"), "http://hd.h/3.flv?a=1",
       "http://v.h/video/filename=a&fileurl=b%\x01", 2},  // a page that would read as a row
  };
  const Bytes bytes = listFileBytes(rows);
  RegexMatcher earlier;
  earlier.create("filename=(.+)&fileurl=(.+)", text::fromBytes(bytes));
  ASSERT_EQ(earlier.matchCount(), 3);
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const ListEntry& row = rows[k - 1];
    EXPECT_EQ(earlier.submatchText(k, 1), row.title);
    EXPECT_EQ(earlier.submatchText(k, 2), row.address);
  }
  // A row without a page is written as an earlier version wrote it.
  EXPECT_TRUE(text::contains(text::fromBytes(bytes),
                             "filename=" + cp936("[普清]乙") + "&fileurl=http://hc.h/2.flv\r\n"));

  const std::vector<ListEntry> read = listEntriesOf(bytes);
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].title, rows[i].title);
    EXPECT_EQ(read[i].address, rows[i].address);
    EXPECT_EQ(read[i].pageAddress, rows[i].pageAddress);
    EXPECT_EQ(read[i].quality, rows[i].quality);
  }
}

// A paused or failed row carries its mark after a lone CR, beside its page: the
// earlier reading rule still reads every row, and this version reads the marks back,
// a failed row's cause whole (its inner cause, and a detail in the system's words).
TEST(ListFileTest, MarksRideInTheRowsLinesAndReadBack) {
  const Status diskFull = Status::because(Cause::diskWriteFailed, Status(Cause::diskFull));
  const Status ownWords = Status(Cause::systemError, "Datei zu groß & mehr=1");
  std::vector<ListEntry> rows(5);
  rows[0] = {cp936("[超清]甲"), "http://he.h/1.flv", "http://v.h/video/1", 3, RowMark::paused};
  rows[1] = {cp936("[普清]乙"), "http://hc.h/2.flv", {}, -1, RowMark::failed, diskFull};
  rows[2] = {cp936("[高清]丙"), "http://hd.h/3.flv", {}, -1, RowMark::waiting};
  rows[3] = {"d", "http://h/4.flv", "http://v.h/video/4", 1, RowMark::failed, ownWords};
  rows[4] = {"e", "http://h/5.flv", {}, -1, RowMark::failed, Status(Cause::httpStatus, "403")};
  const Bytes bytes = listFileBytes(rows);
  RegexMatcher earlier;
  earlier.create("filename=(.+)&fileurl=(.+)", text::fromBytes(bytes));
  ASSERT_EQ(earlier.matchCount(), 5);
  for (int k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(earlier.submatchText(k, 1), rows[k - 1].title);
    EXPECT_EQ(earlier.submatchText(k, 2), rows[k - 1].address);
  }
  const std::vector<ListEntry> read = listEntriesOf(bytes);
  ASSERT_EQ(read.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read[i].title, rows[i].title);
    EXPECT_EQ(read[i].address, rows[i].address);
    EXPECT_EQ(read[i].pageAddress, rows[i].pageAddress);
    EXPECT_EQ(read[i].quality, rows[i].quality);
    EXPECT_EQ(read[i].mark, rows[i].mark);
    // The same words in both languages (causes told only in the system's words,
    // "%s" in both, come back as one of them), and the same cause where it has words
    // of its own.
    const Status& was = rows[i].cause.status();
    const Status& back = read[i].cause.status();
    EXPECT_EQ(back.words(Language::english), was.words(Language::english));
    EXPECT_EQ(back.words(Language::chinese), was.words(Language::chinese));
    if (causes::wordsOf(was.cause()).english != "%s") {
      EXPECT_EQ(back, was);
    }
  }
}

// A kill after the list was written and before the state file was (made here by the
// fault shim, which fails the state file's rename): the rows come back with the
// marks they had in the list, whatever the older state file says.
TEST_F(UnfinishedDownloadsTest, AKillAfterTheListWriteRestoresEveryRowsMark) {
  const std::string files = ProgramPaths::beside(folder()).downloadFolder;
  // The row that fails at its start without a request: both its names are taken.
  const std::string taken = localPathOfTitle(files, cp936("[高清]丁"));
  for (const std::string& name : {taken, taken + ".flv"}) {
    ASSERT_TRUE(std::filesystem::create_directories(name)) << name;
  }
  addRow("a", "http://h/a.flv");
  addRow("b", "http://h/b.flv");
  addRow("c", "http://h/c.flv");
  manager->pauseRow(1);
  unfinished->saveSnapshot();
  unfinished->flush();
  const Bytes stateBefore = readWholeFile(unfinished->stateFile());

  mvgrab_shim_fail_rename_to("/temp.dat", EIO);
  manager->removeRow(0);    // b (paused) and c move up
  manager->pauseRow(1);     // c paused too
  manager->continueRow(0);  // b goes on...
  manager->pauseRow(0);     // ...and is paused again
  addRow(cp936("[高清]丁"), "http://h/d.flv");
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFailed(2); }));
  const Status cause = manager->rows()[2].cause.status();
  unfinished->saveSnapshot();
  unfinished->flush();
  mvgrab_shim_fail_rename_to(nullptr, 0);
  EXPECT_EQ(readWholeFile(unfinished->stateFile()), stateBefore) << "the state file was written";

  restartManager();
  unfinished->restore();
  ASSERT_EQ(manager->rows().count(), 3);
  EXPECT_EQ(manager->rows()[0].title, "b");
  EXPECT_EQ(manager->rows().status(0), RowStatus::paused);
  EXPECT_EQ(manager->rows().status(1), RowStatus::paused);
  EXPECT_EQ(manager->rows().status(2), RowStatus::failed);
  EXPECT_EQ(manager->rows()[2].cause.status(), cause);
  EXPECT_FALSE(cause.ok());
  EXPECT_EQ(controls.cell(Control::超级列表框3, 2, 3), cp936("失败"));
}

// A list of an earlier version has no marks: its paused rows are read from the state
// file beside it, as that version wrote them, where position and address still match.
TEST_F(UnfinishedDownloadsTest, AnEarlierListTakesItsPausedRowsFromTheStateFile) {
  writeList(
      "filename=a&fileurl=http://h/a.flv\r\nfilename=b&fileurl=http://h/b.flv\r\n"
      "filename=c&fileurl=http://h/c.flv\r\n");
  std::map<Text, Bytes> kept;
  putPausedRows(kept, {{1, "http://h/b.flv"}, {2, "http://h/other.flv"}});
  ASSERT_TRUE(writeFileAtomically(unfinished->stateFile(), encodeStateFile({{}, kept})));
  unfinished->restore();
  ASSERT_EQ(manager->rows().count(), 3);
  EXPECT_EQ(manager->rows().status(0), RowStatus::waiting);
  EXPECT_EQ(manager->rows().status(1), RowStatus::paused);
  EXPECT_EQ(manager->rows().status(2), RowStatus::waiting);
  // The same state file beside a list of this version (a paused row in it): the
  // list's marks alone count.
  manager->removeRow(-1);
  writeList(
      "filename=a&fileurl=http://h/a.flv\rmark=paused\r\n"
      "filename=b&fileurl=http://h/b.flv\r\n");
  unfinished->restore();
  ASSERT_EQ(manager->rows().count(), 2);
  EXPECT_EQ(manager->rows().status(0), RowStatus::paused);
  EXPECT_EQ(manager->rows().status(1), RowStatus::waiting);
}

// A run leaves the middle row finished (its file served here) between two that
// fail at their start without a request (both their names are taken on disk):
// the list keeps those two in their order, the state file as it was read.
TEST_F(UnfinishedDownloadsTest, SavesUnfinishedRowsInOrder) {
  mvgrab::testing::TestHttpServer server;
  server.setFile("/2.flv", mvgrab::testing::makeContent(4096, 2));
  const std::string files = ProgramPaths::beside(folder()).downloadFolder;
  for (const char* title : {"[高清]甲", "[普清]丙"}) {
    const std::string taken = localPathOfTitle(files, cp936(title));
    for (const std::string& name : {taken, taken + ".flv"}) {
      ASSERT_TRUE(std::filesystem::create_directories(name)) << name;
    }
  }
  writeList("filename=" + cp936("[高清]甲") + "&fileurl=http://h/1.flv\r\n" +
            "filename=" + cp936("[高清]乙") + "&fileurl=" + server.url("/2.flv") + "\r\n" +
            "filename=" + cp936("[普清]丙") + "&fileurl=http://h/3.flv\r\n");
  ASSERT_TRUE(writeFileAtomically(unfinished->stateFile(), {1, 2, 3}));
  unfinished->restore();
  manager->startDownloading();
  ASSERT_TRUE(tickUntil([&] { return isFailed(0) && isFinished(1) && isFailed(2); }));
  unfinished->saveOnExit();
  // Each failed row with its mark: failed, and why.
  const Text failed = "\rmark=failed&cause=file-name clash&inner=&detail=\r\n";
  EXPECT_EQ(listText(), "filename=" + cp936("[高清]甲") + "&fileurl=http://h/1.flv" + failed +
                            "filename=" + cp936("[普清]丙") + "&fileurl=http://h/3.flv" + failed);
  EXPECT_EQ(readWholeFile(unfinished->stateFile()), (Bytes{1, 2, 3}));
}

// While bytes arrive the once-a-second tick asks for a snapshot; one is taken only
// 0.9 s after the last (so a tick a little early still takes one), on the clock
// the saves are given.
TEST_F(UnfinishedDownloadsTest, ATickSavesOnlyWhenTheSnapshotIsDue) {
  ManualClock clock;
  UnfinishedDownloads saves(controls, *manager, clock);
  addRow("a", "http://h/a.flv");
  saves.saveSnapshot();
  saves.flush();
  ASSERT_EQ(listText(), "filename=a&fileurl=http://h/a.flv\r\n");
  addRow("b", "http://h/b.flv");
  const Text bothRows =
      "filename=a&fileurl=http://h/a.flv\r\nfilename=b&fileurl=http://h/b.flv\r\n";

  clock.advance(std::chrono::milliseconds(899));
  saves.saveSnapshotIfDue();
  saves.flush();
  EXPECT_EQ(listText(), "filename=a&fileurl=http://h/a.flv\r\n") << "saved before it was due";

  clock.advance(std::chrono::milliseconds(1));
  saves.saveSnapshotIfDue();
  saves.flush();
  EXPECT_EQ(listText(), bothRows);
}

// The list file is built and written again only when its rows changed, whatever
// their number: a tick's save leaves it alone otherwise.
TEST_F(UnfinishedDownloadsTest, TheListIsWrittenAgainOnlyWhenItsRowsChanged) {
  mvgrab::testing::TestHttpServer server;  // b's file, for the row that finishes
  server.setFile("/b.flv", mvgrab::testing::makeContent(4096, 2));
  const Text b = "filename=b&fileurl=" + server.url("/b.flv") + "\r\n";
  ManualClock clock;
  UnfinishedDownloads saves(controls, *manager, clock);
  addRow("a", "http://h/a.flv");
  addRow("b", server.url("/b.flv"));
  saves.saveSnapshot();
  saves.flush();
  // The run's own saves follow every change of a row's state: the list they wrote
  // must not be written again by them either.
  unfinished->saveSnapshot();
  unfinished->flush();
  auto fileId = [&] {
    struct stat st {};
    ::stat(saves.listFile().c_str(), &st);
    return st.st_ino;  // a write goes through a new file renamed over the old
  };
  struct Case {
    const char* name;
    std::function<void()> change;
    bool written;
    Text list;
  } cases[] = {
      {"nothing changed", [] {}, false, "filename=a&fileurl=http://h/a.flv\r\n" + b},
      // The row's mark is in the list: a pause writes it.
      {"a row paused", [&] { manager->pauseRow(1); }, true,
       "filename=a&fileurl=http://h/a.flv\r\n" + b.substr(0, b.size() - 2) + "\rmark=paused\r\n"},
      {"a row removed and another added: the same number",
       [&] {
         manager->removeRow(0);
         addRow("c", "http://h/c.flv");
       },
       true,
       b.substr(0, b.size() - 2) + "\rmark=paused\r\n" + "filename=c&fileurl=http://h/c.flv\r\n"},
      {"a row finished",
       [&] {
         manager->pauseRow(1);     // c stays as it is...
         manager->continueRow(0);  // ...while b, paused above, is downloaded
         ASSERT_TRUE(runPostedUntil([&] { return isFinished(0); }));
       },
       true, "filename=c&fileurl=http://h/c.flv\rmark=paused\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = fileId();
    c.change();
    clock.advance(std::chrono::seconds(1));
    saves.saveSnapshotIfDue();
    saves.flush();
    EXPECT_EQ(fileId() != before, c.written);
    EXPECT_EQ(listText(), c.list);
  }
}

// Once the window has begun closing, its lists read as empty: a save that comes
// later (a list run ending meanwhile) must not take that for an empty queue.
TEST_F(UnfinishedDownloadsTest, SaveAfterTheWindowClosedKeepsTheList) {
  addRow("a", "http://h/a.flv");
  unfinished->saveOnExit();
  controls.deleteAllRows(Control::超级列表框3);  // the window is gone
  unfinished->saveSnapshot();
  unfinished->flush();
  EXPECT_EQ(listText(), "filename=a&fileurl=http://h/a.flv\r\n");
}

TEST_F(UnfinishedDownloadsTest, EveryRowFinishedWritesAnEmptyList) {
  addRow("a", "u", "100%");
  unfinished->saveOnExit();
  EXPECT_TRUE(std::filesystem::exists(unfinished->listFile()));
  EXPECT_EQ(std::filesystem::file_size(unfinished->listFile()), 0u);
  unfinished->restore();
  EXPECT_NE(controls.status(), cp936("存在未完成的下载项目！"));
}

TEST_F(UnfinishedDownloadsTest, EmptyListDeletesTheListAndKeepsTheState) {
  writeList("filename=a&fileurl=u\r\n");
  ASSERT_TRUE(writeFileAtomically(unfinished->stateFile(), {9}));
  unfinished->saveOnExit();
  EXPECT_FALSE(std::filesystem::exists(unfinished->listFile()));
  EXPECT_EQ(readWholeFile(unfinished->stateFile()), Bytes{9});
}

TEST_F(UnfinishedDownloadsTest, RestoreReadsRowsStateAndShowsTheDownloadPage) {
  writeList("filename=" + cp936("[超清]歌") + "&fileurl=http://h/a&fileurl=b.flv\r\n" +
            "garbage line\r\n" + "filename=x&fileurl=http://h/x.flv\r\n");
  ASSERT_TRUE(writeFileAtomically(unfinished->stateFile(), {7, 7}));
  unfinished->restore();
  auto rows = controls.rows(Control::超级列表框3);
  ASSERT_EQ(rows.size(), 2u);
  // A title holding "&fileurl=" splits at the last one on its line.
  EXPECT_EQ(rows[0][0], cp936("[超清]歌") + "&fileurl=http://h/a");
  EXPECT_EQ(rows[0][1], "b.flv");
  EXPECT_EQ(rows[1][1], "http://h/x.flv");  // no trailing carriage return
  EXPECT_EQ(rows[1][2], "");
  EXPECT_EQ(rows[1][3], cp936("等待"));  // no kept state: waiting, without figures
  EXPECT_FALSE(manager->runActive());
  EXPECT_EQ(run().savedTaskState, (Bytes{7, 7}));
  EXPECT_EQ(controls.status(), cp936("存在未完成的下载项目！"));
  EXPECT_EQ(controls.page(), 2);
}

// Whatever stands at the list's or the state's name, the program starts: the entry
// counts as missing, is moved aside to "<name>.unreadable", and a message box names
// both. An unreadable list used to be deleted by the save at the close (no rows).
TEST_F(UnfinishedDownloadsTest, EntriesThatAreNoReadableFileAreReportedAndSkipped) {
  struct Case {
    const char* name;
    bool atList;  // else at the state file
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"folder as list", true, [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"FIFO as list", true, [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }},
      {"folder as state", false,
       [](const std::string& p) { std::filesystem::create_directory(p); }},
      {"FIFO as state", false, [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }},
      {"list past 256 MiB", true,
       [](const std::string& p) {
         std::ofstream(p) << "filename=a&fileurl=u\r\n";
         std::filesystem::resize_file(p, (std::uintmax_t{256} << 20) + 1);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    std::filesystem::remove_all(folder() + "/data");
    std::filesystem::create_directories(folder() + "/data");
    const std::string entry = c.atList ? unfinished->listFile() : unfinished->stateFile();
    if (!c.atList) writeList("filename=a&fileurl=u\r\n");
    c.make(entry);
    auto boxes = controls.messageBoxes().size();
    unfinished->restore();
    ASSERT_EQ(controls.messageBoxes().size(), boxes + 1);
    EXPECT_NE(controls.messageBoxes().back().text.find(entry + ".unreadable"), std::string::npos);
    EXPECT_EQ(controls.itemCount(Control::超级列表框3), c.atList ? 0 : 1);
    EXPECT_TRUE(run().savedTaskState.empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(entry + ".unreadable")));
    // The close saves what the window holds; the entry set aside stays.
    unfinished->saveOnExit();
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(entry + ".unreadable")));
  }
}

// A zero byte in the list ends only its own line.
TEST_F(UnfinishedDownloadsTest, ZeroByteEndsOnlyItsLine) {
  writeList(std::string("filename=a&fileurl=u1\r\nfilename=b") + '\0' +
            "x&fileurl=u2\r\nfilename=c&fileurl=u3\r\n");
  unfinished->restore();
  auto rows = controls.rows(Control::超级列表框3);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][1], "u1");
  EXPECT_EQ(rows[1][1], "u3");
}

// A long list (far more than a megabyte) comes back row for row, whatever its line
// ends: CR LF, LF or CR alone, a title holding "&fileurl=", double-byte titles.
TEST_F(UnfinishedDownloadsTest, ALongListIsRestoredRowForRow) {
  const char* const ends[] = {"\r\n", "\n", "\r"};
  std::vector<std::pair<Text, Text>> written;
  Text list;
  for (int i = 0; i < 30000; ++i) {
    const Text title = cp936("[高清]歌") + std::to_string(i) + (i % 7 == 0 ? "&fileurl=x" : "");
    const Text address = "http://h/" + std::to_string(i) + ".flv";
    written.emplace_back(title, address);
    list += "filename=" + title + "&fileurl=" + address + ends[i % 3];
  }
  writeList(list);
  unfinished->restore();
  const auto rows = controls.rows(Control::超级列表框3);
  ASSERT_EQ(rows.size(), written.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i][0] == written[i].first && rows[i][1] == written[i].second) continue;
    ADD_FAILURE() << "row " << i << " differs";
    break;
  }
}

// The controls, counting the rows the download list is told were inserted.
class InsertionCounting : public mvgrab::testing::FakeControls {
 public:
  void rowsChanged(Control list, RowChange change, int first, int count) override {
    if (change == RowChange::inserted) insertions.emplace_back(first, count);
    FakeControls::rowsChanged(list, change, first, count);
  }
  std::vector<std::pair<int, int>> insertions;  // first row and count of each notice
};

// A restore tells the window's list of its rows in one notice: one per row kept the
// window's thread busy for most of a long list's start.
TEST(RestoreNoticeTest, ALongRestoredListIsToldToTheListAtOnce) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mvgrab-test-XXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());
  const ProgramPaths paths = ProgramPaths::beside(folder);
  std::filesystem::create_directories(folder + "/data");
  constexpr int kRows = 3000;
  Text list;
  for (int i = 0; i < kRows; ++i) {
    list += "filename=" + std::to_string(i) + "&fileurl=http://h/" + std::to_string(i) + "\r\n";
  }
  ASSERT_TRUE(writeFileAtomically(paths.listFile(), text::toBytes(list)));
  InsertionCounting controls;
  testing::RecordingSystemActions system;
  {
    DownloadRun downloads(controls, system, paths);
    downloads.windowCreated();
    EXPECT_EQ(controls.itemCount(Control::超级列表框3), kRows);
    EXPECT_EQ(controls.cell(Control::超级列表框3, kRows - 1, 1),
              "http://h/" + std::to_string(kRows - 1));
    EXPECT_EQ(controls.insertions, (std::vector<std::pair<int, int>>{{0, kRows}}));
    downloads.cleanup();
  }
  controls.runPosted();
  std::filesystem::remove_all(folder);
}

TEST_F(UnfinishedDownloadsTest, RestoreWithoutStateFileStillRestoresRows) {
  writeList("filename=a&fileurl=u\r\n");
  unfinished->restore();
  EXPECT_EQ(controls.itemCount(Control::超级列表框3), 1);
  EXPECT_EQ(controls.status(), cp936("存在未完成的下载项目！"));
  EXPECT_TRUE(run().savedTaskState.empty());
}

TEST_F(UnfinishedDownloadsTest, RepeatedSaveAndRestoreGivesIdenticalLines) {
  const Text list = "filename=" + cp936("[高清]한국어 제목") + "&fileurl=http://h/k.flv\r\n" +
                    "filename=b&fileurl=http://h/b.flv\r\n";
  writeList(list);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    manager->removeRow(-1);
    unfinished->restore();
    unfinished->saveOnExit();
    EXPECT_EQ(listText(), list);
  }
}

TEST_F(UnfinishedDownloadsTest, NoLeftoverTemporaryFiles) {
  addRow("a", "u");
  unfinished->saveOnExit();
  unfinished->saveOnExit();
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder() + "/data")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);  // download.dat and temp.dat only
}

// A save that cannot write goes to the program log with the file and the cause,
// and leaves what was on disk as it was.
TEST_F(UnfinishedDownloadsTest, AFailedSaveIsLoggedAndKeepsTheOldFiles) {
  const struct {
    const char* name;
    bool listBlocked;  // else the state file is
  } cases[] = {{"list", true}, {"state", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder() + "/data");
    writeList("filename=old&fileurl=u\r\n");
    // A folder at a file's name: the rename over it fails.
    const std::string blocked = c.listBlocked ? unfinished->listFile() : unfinished->stateFile();
    std::filesystem::remove(blocked);
    std::filesystem::create_directories(blocked + "/keep");
    const std::string logFile = folder() + "/log.txt";
    std::filesystem::remove(logFile);
    log::useFileForTesting(logFile);
    manager->removeRow(-1);
    addRow("a", "http://h/a.flv");
    unfinished->saveSnapshot();
    unfinished->flush();
    log::useFileForTesting("");
    const Text logged = text::fromBytes(readWholeFile(logFile));
    EXPECT_TRUE(text::contains(logged, "unfinished downloads not saved: cannot rename over " +
                                           blocked + ": Is a directory"))
        << logged;
    EXPECT_TRUE(std::filesystem::is_directory(blocked + "/keep"));
    if (c.listBlocked) {
      EXPECT_FALSE(std::filesystem::exists(unfinished->stateFile())) << "no state without its list";
    } else {
      EXPECT_EQ(listText(), "filename=a&fileurl=http://h/a.flv\r\n");
    }
  }
}

// A list that could not be written is written at the next save, whether or not
// its rows changed meanwhile, and no state file is written beside a list that is
// not on disk: the two files always describe the same queue.
TEST_F(UnfinishedDownloadsTest, AFailedListWriteIsTriedAgainAndNoStateIsWrittenWithoutIt) {
  ManualClock clock;
  UnfinishedDownloads saves(controls, *manager, clock);
  // A row restored with the stopped task's state.
  writeList("filename=a&fileurl=http://h/a.flv\r\n");
  ASSERT_TRUE(writeFileAtomically(saves.stateFile(), {4, 2}));
  unfinished->restore();
  ASSERT_EQ(run().savedTaskState, (Bytes{4, 2}));
  std::filesystem::remove(saves.stateFile());
  // A folder at the list's name: the rename over it fails.
  std::filesystem::remove(saves.listFile());
  std::filesystem::create_directories(saves.listFile() + "/keep");
  const struct {
    const char* name;
    std::function<void()> save;
  } saves_[] = {
      {"the save after the rows changed", [&] { saves.saveSnapshot(); }},
      {"a later save: the rows are the same", [&] { saves.saveSnapshot(); }},
      {"the tick's save",
       [&] {
         clock.advance(std::chrono::seconds(1));
         saves.saveSnapshotIfDue();
       }},
  };
  for (const auto& s : saves_) {
    SCOPED_TRACE(s.name);
    s.save();
    saves.flush();
    EXPECT_TRUE(std::filesystem::is_directory(saves.listFile()));
    EXPECT_FALSE(std::filesystem::exists(saves.stateFile())) << "a state without its list";
  }
  // The way is free again: the next save writes the list, unchanged rows or not.
  std::filesystem::remove_all(saves.listFile());
  clock.advance(std::chrono::seconds(1));
  saves.saveSnapshotIfDue();
  saves.flush();
  EXPECT_EQ(listText(), "filename=a&fileurl=http://h/a.flv\r\n");
  EXPECT_EQ(readWholeFile(saves.stateFile()), (Bytes{4, 2}));
}

}  // namespace
}  // namespace mvgrab::download
