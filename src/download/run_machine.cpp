/*
 * Names phases, causes and waits for the log, and carries out each move of the run: go checks the
 * move against kRunMoves and the slot against slotFits, and only then sets phase, slot and wait
 * together, logs the move and calls the listener with the phase it left.
 */
#include "download/run_machine.h"

#include <string>

#include "log/program_log.h"

namespace mvgrab::download {

const char* nameOf(RunPhase phase) {
  switch (phase) {
    case RunPhase::idle:
      return "idle";
    case RunPhase::starting:
      return "starting";
    case RunPhase::running:
      return "running";
    case RunPhase::stopping:
      return "stopping";
    case RunPhase::completing:
      return "completing";
  }
  // Reached only by a value outside the enum, such as one made by a cast.
  return "?";
}

const char* nameOf(RunCause cause) {
  switch (cause) {
    case RunCause::start:
      return "start";
    case RunCause::stop:
      return "stop";
    case RunCause::taskBegun:
      return "task begun";
    case RunCause::rowEnded:
      return "row ended";
    case RunCause::pause:
      return "pause";
    case RunCause::lastPaused:
      return "last row paused";
    case RunCause::removal:
      return "removal";
    case RunCause::noRowLeft:
      return "no row left";
    case RunCause::programEnd:
      return "program end";
  }
  return "?";
}

const char* nameOf(RunWait wait) {
  switch (wait) {
    case RunWait::nothing:
      return "nothing";
    case RunWait::fileRun:
      return "the row's file run";
    case RunWait::renewal:
      return "a renewal";
    case RunWait::rowsAdded:
      return "rows being added";
  }
  return "?";
}

namespace {
// A stopped slot's generation is always 0, so only a running slot shows its number.
std::string slotText(const TaskSlot& slot) {
  switch (slot.hold) {
    case TaskSlot::Hold::running:
      return "task " + std::to_string(slot.generation);
    case TaskSlot::Hold::stopped:
      return "stopped task";
    case TaskSlot::Hold::none:
      break;
  }
  return "no task";
}
}  // namespace

bool RunMachine::go(RunPhase to, TaskSlot task, RunCause why, RunWait wait) {
  const RunPhase from = m_phase;
  // A refused move leaves phase, slot and wait as they were.
  if (!runMoveAllowed(from, to) || !slotFits(to, task)) {
    if (log::enabled()) {
      log::write("run", std::string("refused ") + nameOf(from) + " -> " + nameOf(to) + " (" +
                            slotText(task) + ", " + nameOf(why) + ")");
    }
    return false;
  }
  // The wait is replaced on every move, so a move given no wait resets it to nothing.
  m_phase = to;
  m_task = task;
  m_waiting = wait;
  if (log::enabled()) {
    const std::string waits =
        wait == RunWait::nothing ? std::string() : std::string(", waits for ") + nameOf(wait);
    log::write("run", std::string(nameOf(from)) + " -> " + nameOf(to) + " (" + slotText(task) +
                          ", " + nameOf(why) + waits + ")");
  }
  // The listener runs after the state is set, so phase() and task() already show the new values.
  if (m_listener) m_listener(from, to, why);
  return true;
}

}  // namespace mvgrab::download
