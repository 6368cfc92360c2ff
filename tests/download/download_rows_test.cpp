/*
 * Tests for DownloadRows, which keeps each download row's record and redraws that row's cells in
 * the list 超级列表框3 through the fake controls it is given. Each status change, figure update and
 * removal is checked in both the model and the list's cells, tool tips and progress-bar values.
 * The rows' state also drives the popup menu's choices. Their unfinished part is handed out as a
 * shared list that is rebuilt only when the saved content would change. A free helper formats the
 * speed and time-left tool tip.
 */
#include "download/download_rows.h"

#include <gtest/gtest.h>

#include "support/fake_controls.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using text::cp936;
// The failed case's tool tip renders this status as "下载失败：HTTP 404".
const Status kNotFound(Cause::httpStatus, "404");

const Control kList = Control::超级列表框3;

class DownloadRowsTest : public ::testing::Test {
 protected:
  mvgrab::testing::FakeControls controls;
  // Declared after controls, so members are built in declaration order and the fake controls exist
  // before the rows bind to them.
  DownloadRows rows{controls};
};

// Each state shows at a glance in 进度, drawn from the row's record: its word, the
// percent where the row has figures, and the number the progress bar draws; the
// row's status is what the record says, whatever its cells read.
TEST_F(DownloadRowsTest, EachStatusRendersItsCells) {
  struct Case {
    const char* name;
    // Takes the rows and the index of the row under test, so each case can drive any sequence of
    // state calls.
    std::function<void(DownloadRows&, int)> change;
    RowStatus status;
    const char* size;      // column 2
    const char* progress;  // column 3
    const char* toolTip;   // column 3's tool tip
    int bar;               // the percent the progress bar draws; -1: none
  } cases[] = {
      {"new row", [](DownloadRows&, int) {}, RowStatus::waiting, "", "等待", "", -1},
      {"running before the size is known", [](DownloadRows& r, int row) { r.setRunning(row); },
       RowStatus::running, "", "下载中", "", -1},
      {"figures while running",
       [](DownloadRows& r, int row) {
         r.setRunning(row);
         // 617283 of 1234567 bytes is just under half, so the percent is cut down to 49 rather
         // than rounded. The size, 1.177 MiB, shows with two decimals as 1.18MB.
         r.showFigures(row, 1234567, 617283);
       },
       RowStatus::running, "1.18MB", "下载中 49%", "", 49},
      {"all bytes in but not yet complete is not finished",
       [](DownloadRows& r, int row) {
         r.setRunning(row);
         // All bytes being in does not end the row; only setFinished moves it to finished. The
         // size of 1000 bytes shows as 0MB.
         r.showFigures(row, 1000, 1000);
       },
       RowStatus::running, "0MB", "下载中 100%", "", 100},
      {"finished",
       [](DownloadRows& r, int row) {
         r.setRunning(row);
         r.showFigures(row, 1048576, 1048576);
         r.setFinished(row);
       },
       RowStatus::finished, "1MB", "100%", "", 100},
      {"finished without a download", [](DownloadRows& r, int row) { r.setAlreadyThere(row); },
       RowStatus::finished, "", "已存在", "已存在", 100},
      {"failed", [](DownloadRows& r, int row) { r.setFailed(row, kNotFound); }, RowStatus::failed,
       "", "失败", "下载失败：HTTP 404", -1},
      {"failed, then waiting again: 失败 goes",
       [](DownloadRows& r, int row) {
         r.setFailed(row, kNotFound);
         // Going back to waiting drops the failed mark, its 失败 word and its tool tip.
         r.setWaiting(row);
       },
       RowStatus::waiting, "", "等待", "", -1},
      {"paused keeps its percent",
       [](DownloadRows& r, int row) {
         r.setRunning(row);
         r.showFigures(row, 1000, 300);
         r.setPaused(row);
       },
       RowStatus::paused, "0MB", "已暂停 30%", "已暂停", 30},
      {"a failed row paused, then continued: 失败 goes",
       [](DownloadRows& r, int row) {
         r.setFailed(row, kNotFound);
         r.setPaused(row);
         r.setWaiting(row);
       },
       RowStatus::waiting, "", "等待", "", -1},
      {"continued keeps its percent",
       [](DownloadRows& r, int row) {
         // Figures shown without setRunning still give the percent, which survives a pause and
         // then waiting.
         r.showFigures(row, 1000, 300);
         r.setPaused(row);
         r.setWaiting(row);
       },
       RowStatus::waiting, "0MB", "等待 30%", "", 30},
      {"the speed while running",
       [](DownloadRows& r, int row) {
         r.setRunning(row);
         r.showFigures(row, 4 << 20, 1 << 20);
         // With 1 MiB of 4 MiB done at 1 MiB/s, 3 MiB are left, so the tool tip shows 00:00:03.
         r.showSpeed(row, 1 << 20);
       },
       RowStatus::running, "4MB", "下载中 25%", "速度：1MB/S 剩余：00:00:03", 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows.removeAll();
    // A neighbour row at index 0 puts the row under test at index 1, so a change that touched the
    // wrong index would show in the last two checks.
    rows.append("other", "http://h/o.flv");
    const int row = rows.append(cp936("[高清]甲"), "http://h/a.flv");
    c.change(rows, row);
    EXPECT_EQ(rows.status(row), c.status);
    EXPECT_EQ(controls.cell(kList, row, 0), cp936("[高清]甲"));
    EXPECT_EQ(controls.cell(kList, row, 1), "http://h/a.flv");
    EXPECT_EQ(controls.cell(kList, row, 2), cp936(c.size));
    EXPECT_EQ(controls.cell(kList, row, 3), cp936(c.progress));
    EXPECT_EQ(controls.cellToolTip(kList, row, 3), cp936(c.toolTip));
    EXPECT_EQ(controls.cellValue(kList, row, 3), c.bar);
    EXPECT_EQ(rows.status(0), RowStatus::waiting);  // the other row is left alone
    EXPECT_EQ(controls.cell(kList, 0, 3), cp936("等待"));
  }
}

// The popup menu's row items that fit each state; none without a row.
TEST_F(DownloadRowsTest, RowChoicesFitTheRowsState) {
  struct Case {
    const char* name;
    std::function<void(DownloadRows&, int)> change;
    bool pause, resume, retry;
  } cases[] = {
      {"waiting", [](DownloadRows&, int) {}, true, false, false},
      {"running", [](DownloadRows& r, int row) { r.setRunning(row); }, true, false, false},
      {"paused", [](DownloadRows& r, int row) { r.setPaused(row); }, false, true, false},
      {"failed", [](DownloadRows& r, int row) { r.setFailed(row, kNotFound); }, true, false, true},
      {"finished", [](DownloadRows& r, int row) { r.setFinished(row); }, false, false, false},
      {"already there", [](DownloadRows& r, int row) { r.setAlreadyThere(row); }, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rows.removeAll();
    const int row = rows.append("t", "http://h/t.flv");
    c.change(rows, row);
    const RowChoices choices = rowChoicesOf(rows, row);
    EXPECT_EQ(choices.pause, c.pause);
    EXPECT_EQ(choices.resume, c.resume);
    EXPECT_EQ(choices.retry, c.retry);
  }
  // Index -1 stands for no row under the mouse, so every choice is off.
  const RowChoices none = rowChoicesOf(rows, -1);
  EXPECT_FALSE(none.pause || none.resume || none.retry);
}

TEST_F(DownloadRowsTest, RowsAreRemovedFromTheModelAndTheList) {
  for (const char* title : {"a", "b", "c"}) rows.append(title, std::string("http://h/") + title);
  rows.setFailed(2, kNotFound);
  // Removing row 1 shifts the failed row from index 2 to 1. Its status and its 失败 cell move with
  // it, as checked below.
  rows.remove(1);
  ASSERT_EQ(rows.count(), 2);
  ASSERT_EQ(controls.itemCount(kList), 2);
  EXPECT_EQ(rows[1].title, "c");
  EXPECT_EQ(rows.status(1), RowStatus::failed);
  EXPECT_EQ(controls.cell(kList, 1, 3), cp936("失败"));
  EXPECT_EQ(rows.first(RowStatus::failed), 1);
  // The second argument is the index to search from. Row 0 is waiting but lies before 1, so the
  // search finds nothing and gives -1.
  EXPECT_EQ(rows.first(RowStatus::waiting, 1), -1);
  rows.remove(5);  // no such row: nothing happens
  EXPECT_EQ(rows.count(), 2);
  rows.removeAll();
  EXPECT_EQ(rows.count(), 0);
  EXPECT_EQ(controls.itemCount(kList), 0);
}

// The list file's rows are shared until a row is added, removed or finished, so
// a save can tell an unchanged list by the pointer and skip building it.
// The list file carries the rows and their marks (paused, failed and why): the list
// to save changes with either, never with figures.
TEST_F(DownloadRowsTest, UnfinishedRowsChangeOnlyWithTheListsMembersAndMarks) {
  rows.append("a", "u1");
  rows.append("b", "u2");
  // ListEntries is compared by pointer below, so holding this first list also shows that later
  // changes build new lists rather than editing this one.
  const ListEntries first = rows.unfinished();
  ASSERT_EQ(first->size(), 2u);
  struct Step {
    const char* name;
    std::function<void()> change;
    bool changes;
    std::vector<Text> titles;
  } steps[] = {
      {"figures", [&] { rows.showFigures(0, 10, 5); }, false, {"a", "b"}},
      {"failed", [&] { rows.setFailed(0, Cause::timedOut); }, true, {"a", "b"}},
      {"paused", [&] { rows.setPaused(1); }, true, {"a", "b"}},
      {"paused figures", [&] { rows.showFigures(1, 10, 6); }, false, {"a", "b"}},
      {"running again", [&] { rows.setRunning(1); }, true, {"a", "b"}},
      {"waiting from running", [&] { rows.setWaiting(1); }, false, {"a", "b"}},
      {"finished", [&] { rows.setFinished(0); }, true, {"b"}},
      {"appended", [&] { rows.append("c", "u3"); }, true, {"b", "c"}},
      {"removed", [&] { rows.remove(2); }, true, {"b"}},
  };
  ListEntries before = first;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    const ListEntries now = rows.unfinished();
    // A new pointer means the list was rebuilt. Figures and a running-to-waiting change keep the
    // same list; adding, removing, finishing and pause or fail marks give a new one.
    EXPECT_EQ(now != before, s.changes);
    std::vector<Text> titles;
    for (const ListEntry& e : *now) titles.push_back(e.title);
    EXPECT_EQ(titles, s.titles);
    before = now;
  }
  // A list handed out never changes afterwards.
  EXPECT_EQ(first->size(), 2u);
}

TEST(SpeedToolTip, SpeedAndTimeLeft) {
  struct Case {
    // Speed is in bytes per second and left is in bytes still to come; -1 means the size is
    // unknown.
    std::int64_t speed, left;
    const char* expected;
  } cases[] = {
      {1258291, 1258291 * 83, "速度：1.2MB/S 剩余：00:01:23"},
      {153600, 153600 * 3600 * 2 + 1, "速度：150KB/S 剩余：02:00:01"},
      {102, 0, "速度：0.1KB/S 剩余：00:00:00"},
      {0, 1000, "速度：0KB/S 剩余：--:--:--"},   // nothing arrives: no time to tell
      {1024, -1, "速度：1KB/S 剩余：--:--:--"},  // size unknown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(speedToolTip(c.speed, c.left), cp936(c.expected));
  }
}

}  // namespace
}  // namespace mvgrab::download
