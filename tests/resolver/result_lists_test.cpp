/*
 * Tests ResultLists, which keeps result records for each list control and has a fake window draw
 * them. A row from a resolved page becomes a record through resultRecordOf, and that record
 * becomes cells through resultCellOf. Appends and clears change only their own list and report
 * each inserted or removed span to the window in call order. Changes posted from another thread
 * stay queued until the window runs its posted tasks. A posted change that runs after its
 * ResultLists is destroyed changes no rows, and show() draws the kept records again in a window
 * that has lost its source.
 */
#include "resolver/result_lists.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/fake_controls.h"
#include "text/encoding.h"

namespace mvgrab::resolver {
namespace {

using mvgrab::testing::FakeControls;
using Cells = std::vector<Text>;

// Expected text goes through the same cp936 conversion as the records, so comparisons are made in
// one encoding.
Text cp(std::string_view utf8) { return text::cp936(utf8); }

// The in-memory window, with the changes told to its lists in order.
class TellingWindow : public FakeControls {
 public:
  using Told = std::tuple<Control, RowChange, int, int>;
  void rowsChanged(Control list, RowChange change, int first, int count) override {
    // The change is recorded before it is passed on, so the list keeps call order while the base
    // window still updates its rows and counts.
    told.emplace_back(list, change, first, count);
    FakeControls::rowsChanged(list, change, first, count);
  }
  std::vector<Told> told;
};

// The three cells a list shows of each row, as the window draws them.
std::vector<Cells> shown(FakeControls& window, Control list) {
  std::vector<Cells> rows;
  // Only the first three columns are copied here; the fourth is checked on its own.
  for (const auto& row : window.rows(list)) rows.push_back({row[0], row[1], row[2]});
  return rows;
}

ResultRecord record(const char* quality, const char* title, const char* address) {
  // The last member is left value-initialised; these tests never read it.
  return {cp(quality), cp(title), address, {}};
}

TEST(ResultListsTest, EachRowIsDrawnFromItsRecord) {
  struct Case {
    const char* name;
    QualityRow row;
    const char* mvTitle;
    Cells cells;
    int quality;  // the number the record keeps for the key
  };
  const Case cases[] = {
      {"super high", {"he", "超清", "http://f/he.flv"}, "晴天", {"超清", "[超清]晴天", ""}, 3},
      {"high", {"hd", "高清", "http://f/hd.flv"}, "晴天", {"高清", "[高清]晴天", ""}, 2},
      {"standard",
       {"hc", "普清", "http://f/hc.flv"},
       "Sunny Day",
       {"普清", "[普清]Sunny Day", ""},
       1},
      {"the fallback file shows as standard",
       {"flv", "普清", "http://f/x.flv"},
       "晴天",
       {"普清", "[普清]晴天", ""},
       0},
      {"an empty title", {"hd", "高清", "http://f/e.flv"}, "", {"高清", "[高清]", ""}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeControls window;
    ResultLists lists(window);
    const Text page = "http://v.test/video/21";
    // The quality number comes from the row's key: "hd" gives 2 and "hc" gives 1. The "flv"
    // fallback gives 0, yet it still shows the standard label.
    const ResultRecord made = resultRecordOf(c.row, cp(c.mvTitle), page);
    EXPECT_EQ(made.source, (FileSource{page, c.quality}));
    lists.append(Control::超级列表框1, {made});

    // The expected table leaves the third cell empty; the real third cell is the row's URL, which
    // is kept unconverted.
    const Cells expected = {cp(c.cells[0]), cp(c.cells[1]), c.row.url};
    EXPECT_EQ(shown(window, Control::超级列表框1), std::vector<Cells>{expected});
    for (int column = 0; column < 3; ++column) {
      const CellLook look = resultCellOf(made, static_cast<ResultColumn>(column));
      EXPECT_EQ(look.text, expected[column]);
      EXPECT_EQ(look.toolTip, "");
      // Every column has no tool tip and a value of -1.
      EXPECT_EQ(look.value, -1);
    }
    // Nothing is drawn past the third column.
    EXPECT_EQ(window.cell(Control::超级列表框1, 0, 3), "");
    EXPECT_TRUE(shown(window, Control::超级列表框2).empty());
  }
}

// Appends and clears change only their own list and tell it what changed.
TEST(ResultListsTest, AppendsAndClearsTellTheirOwnList) {
  using Told = TellingWindow::Told;
  const Control single = Control::超级列表框1, batch = Control::超级列表框2;
  const std::vector<ResultRecord> two = {record("超清", "[超清]a", "u-a"),
                                         record("高清", "[高清]b", "u-b")};
  struct Case {
    const char* name;
    std::function<void(ResultLists&)> change;
    int singleRows, batchRows;
    std::vector<Told> told;
  };
  const Case cases[] = {
      {"two rows to the single list",
       [&](ResultLists& l) { l.append(single, two); },
       2,
       0,
       {{single, RowChange::inserted, 0, 2}}},
      {"then one more to it, at its end",
       [&](ResultLists& l) {
         l.append(single, two);
         // The second append starts at index 2, after the rows already there, and is reported
         // separately.
         l.append(single, {record("普清", "[普清]c", "u-c")});
       },
       3,
       0,
       {{single, RowChange::inserted, 0, 2}, {single, RowChange::inserted, 2, 1}}},
      {"the batch list cleared, the single list kept",
       [&](ResultLists& l) {
         l.append(single, two);
         l.append(batch, two);
         // A clear reports one removal from index 0 that covers all of the list's rows, here 2.
         l.clear(batch);
       },
       2,
       0,
       {{single, RowChange::inserted, 0, 2},
        {batch, RowChange::inserted, 0, 2},
        {batch, RowChange::removed, 0, 2}}},
      {"an empty list cleared tells nothing", [&](ResultLists& l) { l.clear(single); }, 0, 0, {}},
      {"no rows appended tell nothing", [&](ResultLists& l) { l.append(batch, {}); }, 0, 0, {}},
      {"the download list is none of them",
       [&](ResultLists& l) {
         // This control is accepted without error, but it keeps no records and the window is never
         // told of it.
         l.append(Control::超级列表框3, two);
         l.clear(Control::超级列表框3);
       },
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TellingWindow window;
    ResultLists lists(window);
    c.change(lists);
    EXPECT_EQ(lists.of(single).count(), c.singleRows);
    EXPECT_EQ(lists.of(batch).count(), c.batchRows);
    EXPECT_EQ(window.itemCount(single), c.singleRows);
    EXPECT_EQ(window.itemCount(batch), c.batchRows);
    EXPECT_EQ(lists.of(Control::超级列表框3).count(), 0);
    // The reports must match exactly and in order, so a report for an empty change would fail.
    EXPECT_EQ(window.told, c.told);
  }
}

// A resolution thread hands its rows over; they reach the records, in the order
// handed over, only when the window's thread runs what was posted.
TEST(ResultListsTest, RowsFromAnotherThreadArriveOnTheWindowsThread) {
  FakeControls window;
  ResultLists lists(window);
  lists.append(Control::超级列表框2, {record("高清", "[高清]old", "u-old")});
  std::thread run([&lists] {
    lists.postClear(Control::超级列表框2);
    lists.postAppend(Control::超级列表框2, {record("超清", "[超清]a", "u-a")});
    lists.postAppend(Control::超级列表框1, {record("高清", "[高清]b", "u-b")});
    lists.postAppend(Control::超级列表框2, {record("普清", "[普清]c", "u-c")});
  });
  run.join();
  // The posts are only queued, so the list still holds its one old row.
  EXPECT_EQ(lists.of(Control::超级列表框2).count(), 1) << "changed off the window's thread";
  EXPECT_EQ(lists.of(Control::超级列表框1).count(), 0);

  // Running all four tasks applies them in posting order. The clear removes "old" before the
  // appends, so list 2 ends with a then c, and b goes to list 1.
  EXPECT_EQ(window.runPosted(), 4);
  EXPECT_EQ(
      shown(window, Control::超级列表框2),
      (std::vector<Cells>{{cp("超清"), cp("[超清]a"), "u-a"}, {cp("普清"), cp("[普清]c"), "u-c"}}));
  EXPECT_EQ(shown(window, Control::超级列表框1),
            (std::vector<Cells>{{cp("高清"), cp("[高清]b"), "u-b"}}));
}

// Rows handed over after the records are gone find nothing to change, and the lists
// keep their own cells again.
TEST(ResultListsTest, RowsHandedOverAfterTheRecordsAreGoneAreDropped) {
  FakeControls window;
  {
    ResultLists lists(window);
    lists.append(Control::超级列表框1, {record("高清", "[高清]a", "u-a")});
    std::thread run(
        [&lists] { lists.postAppend(Control::超级列表框1, {record("超清", "[超清]b", "u-b")}); });
    run.join();
  }
  // The task still runs and counts as one, but it adds no row.
  EXPECT_EQ(window.runPosted(), 1);
  EXPECT_EQ(window.itemCount(Control::超级列表框1), 0);
  // The window's own append returns index 0, so the list starts empty under the window's own rows.
  EXPECT_EQ(window.appendRow(Control::超级列表框1, "own"), 0);
}

// A window made after the records draws them once they are shown again.
TEST(ResultListsTest, ShowingAgainDrawsTheRecordsInANewWindow) {
  FakeControls first;
  ResultLists lists(first);
  lists.append(Control::超级列表框1, {record("高清", "[高清]a", "u-a")});
  // A null source leaves the window with no rows to draw, even though the records still hold one.
  first.showRows(Control::超级列表框1, nullptr);  // as a window made anew knows no source
  EXPECT_EQ(first.itemCount(Control::超级列表框1), 0);
  // Showing again gives the window the records as its source, so the kept row reappears.
  lists.show();
  EXPECT_EQ(shown(first, Control::超级列表框1),
            (std::vector<Cells>{{cp("高清"), cp("[高清]a"), "u-a"}}));
}

}  // namespace
}  // namespace mvgrab::resolver
