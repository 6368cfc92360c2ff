#include "download/run_machine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "download/data_files.h"
#include "log/program_log.h"
#include "text/text.h"

namespace mvgrab::download {
namespace {

constexpr RunPhase kPhases[] = {RunPhase::idle, RunPhase::starting, RunPhase::running,
                                RunPhase::stopping, RunPhase::completing};

// A slot that fits `phase`.
TaskSlot slotFor(RunPhase phase) {
  return phase == RunPhase::running || phase == RunPhase::stopping ? TaskSlot::running(7)
                                                                   : TaskSlot::none();
}

// A machine brought to `phase` by allowed moves from idle.
RunMachine machineAt(RunPhase phase, std::vector<std::string>* heard = nullptr) {
  RunMachine machine([heard](RunPhase from, RunPhase to, RunCause) {
    if (heard) heard->push_back(std::string(nameOf(from)) + " -> " + nameOf(to));
  });
  std::vector<RunPhase> path;
  switch (phase) {
    case RunPhase::idle:
      break;
    case RunPhase::starting:
      path = {RunPhase::starting};
      break;
    case RunPhase::running:
      path = {RunPhase::starting, RunPhase::running};
      break;
    case RunPhase::stopping:
      path = {RunPhase::starting, RunPhase::running, RunPhase::stopping};
      break;
    case RunPhase::completing:
      path = {RunPhase::starting, RunPhase::completing};
      break;
  }
  for (RunPhase step : path) EXPECT_TRUE(machine.go(step, slotFor(step), RunCause::start));
  if (heard) heard->clear();
  return machine;
}

// Every move of the table, allowed or not: an allowed one changes the phase and is
// heard once; any other is refused and changes nothing.
TEST(RunMachine, EveryMoveFollowsTheTable) {
  int allowed = 0;
  for (RunPhase from : kPhases) {
    for (RunPhase to : kPhases) {
      SCOPED_TRACE(std::string(nameOf(from)) + " -> " + nameOf(to));
      std::vector<std::string> heard;
      RunMachine machine = machineAt(from, &heard);
      ASSERT_EQ(machine.phase(), from);
      const TaskSlot before = machine.task();
      const bool moved = machine.go(to, slotFor(to), RunCause::stop);
      EXPECT_EQ(moved, runMoveAllowed(from, to));
      if (moved) {
        ++allowed;
        EXPECT_EQ(machine.phase(), to);
        EXPECT_EQ(machine.task(), slotFor(to));
        EXPECT_EQ(heard, std::vector<std::string>{std::string(nameOf(from)) + " -> " + nameOf(to)});
      } else {
        EXPECT_EQ(machine.phase(), from);
        EXPECT_EQ(machine.task(), before);
        EXPECT_TRUE(heard.empty());
      }
    }
  }
  EXPECT_EQ(allowed, 16);  // the table's crosses
}

// Some moves the run never makes: a task running without a start, a completion
// while a task runs, a start out of a stop still ending.
TEST(RunMachine, MovesTheRunNeverMakesAreRefused) {
  const struct {
    RunPhase from, to;
  } refused[] = {
      {RunPhase::idle, RunPhase::running},       {RunPhase::idle, RunPhase::completing},
      {RunPhase::idle, RunPhase::stopping},      {RunPhase::starting, RunPhase::stopping},
      {RunPhase::stopping, RunPhase::starting},  {RunPhase::stopping, RunPhase::completing},
      {RunPhase::completing, RunPhase::running}, {RunPhase::completing, RunPhase::completing},
  };
  for (const auto& move : refused) {
    SCOPED_TRACE(std::string(nameOf(move.from)) + " -> " + nameOf(move.to));
    RunMachine machine = machineAt(move.from);
    EXPECT_FALSE(machine.go(move.to, slotFor(move.to), RunCause::start));
    EXPECT_EQ(machine.phase(), move.from);
  }
}

// The slot must fit the phase: a running task only while running or stopping, none
// at the completion.
TEST(RunMachine, ASlotThatDoesNotFitThePhaseIsRefused) {
  const struct {
    RunPhase from, to;
    TaskSlot slot;
  } cases[] = {
      {RunPhase::idle, RunPhase::idle, TaskSlot::running(1)},
      {RunPhase::idle, RunPhase::starting, TaskSlot::running(1)},
      {RunPhase::starting, RunPhase::running, TaskSlot::none()},
      {RunPhase::starting, RunPhase::running, TaskSlot::stopped()},
      {RunPhase::running, RunPhase::stopping, TaskSlot::none()},
      {RunPhase::starting, RunPhase::completing, TaskSlot::stopped()},
      {RunPhase::running, RunPhase::completing, TaskSlot::running(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(nameOf(c.from)) + " -> " + nameOf(c.to));
    RunMachine machine = machineAt(c.from);
    const TaskSlot before = machine.task();
    EXPECT_FALSE(machine.go(c.to, c.slot, RunCause::start));
    EXPECT_EQ(machine.phase(), c.from);
    EXPECT_EQ(machine.task(), before);
  }
  // The same moves with a fitting slot go.
  RunMachine machine;
  EXPECT_TRUE(machine.go(RunPhase::idle, TaskSlot::stopped(), RunCause::stop));
  EXPECT_TRUE(machine.go(RunPhase::starting, TaskSlot::stopped(), RunCause::start));
  EXPECT_TRUE(machine.go(RunPhase::running, TaskSlot::running(2), RunCause::taskBegun));
  EXPECT_TRUE(machine.active());
  EXPECT_TRUE(machine.taskRunning());
}

// Each move is logged from where to where, and so is a refusal.
TEST(RunMachine, MovesAndRefusalsAreLogged) {
  const std::string logFile = (std::filesystem::temp_directory_path() /
                               ("mvgrab-run-machine-" + std::to_string(::getpid()) + ".log"))
                                  .string();
  log::useFileForTesting(logFile);
  RunMachine machine;
  EXPECT_TRUE(machine.go(RunPhase::starting, TaskSlot::none(), RunCause::start));
  EXPECT_FALSE(machine.go(RunPhase::stopping, TaskSlot::none(), RunCause::stop));
  log::useFileForTesting("");
  const Text logged = text::fromBytes(readWholeFile(logFile));
  std::filesystem::remove(logFile);
  EXPECT_TRUE(text::contains(logged, "run: idle -> starting (no task, start)")) << logged;
  EXPECT_TRUE(text::contains(logged, "run: refused starting -> stopping (no task, stop)"))
      << logged;
}

}  // namespace
}  // namespace mvgrab::download
