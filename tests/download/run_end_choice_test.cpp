// What the end of a run does with "下载完成后关机" and "下载完成后退出" ticked, with
// and without failed rows, and with [download] actWhenFailed on or off.

#include "download/run_end_choice.h"

#include <gtest/gtest.h>

namespace mvgrab::download {
namespace {

TEST(RunEndChoice, FailedRowsHoldBackTheExitAndPowerOffOnlyWhenTheSettingSaysSo) {
  const struct {
    const char* name;
    bool powerOffTicked, exitTicked;
    int failedRows;
    bool actWhenFailed;
    RunEndChoice expected;
  } cases[] = {
      {"nothing ticked", false, false, 0, true, {false, false, false}},
      {"nothing ticked, rows failed, setting off", false, false, 2, false, {false, false, false}},
      {"exit, all finished", false, true, 0, false, {false, true, false}},
      {"power-off, all finished", true, false, 0, false, {true, false, false}},
      {"both, rows failed, setting on", true, true, 1, true, {true, true, false}},
      {"exit, rows failed, setting off", false, true, 1, false, {false, false, true}},
      {"power-off, rows failed, setting off", true, false, 3, false, {false, false, true}},
      {"both, rows failed, setting off", true, true, 1, false, {false, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runEndChoice(c.powerOffTicked, c.exitTicked, c.failedRows, c.actWhenFailed),
              c.expected);
  }
}

}  // namespace
}  // namespace mvgrab::download
