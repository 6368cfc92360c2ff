#pragma once
// The download run's phase and the task it holds, changed in one place (go), which
// checks every move against one table, logs it and tells the listener.
//
//   from \ to    idle  starting  running  stopping  completing
//   idle          x       x
//   starting      x       x         x                   x
//   running       x       x         x        x          x
//   stopping      x                 x        x
//   completing    x       x
//
// idle:       no run is active; the slot may hold the task stopped last.
// starting:   the run is active and prepares its next row; what it waits for is
//             one value (RunWait), set with the move: the row's FileRun preparing
//             its file, a failed row's page resolved again, or the end of a queue
//             action.
// running:    the engine runs the current row's task.
// stopping:   停止下载 came while the task was ending by itself: its end is awaited.
// completing: no row is left; the run's end is being reported.
//
// A self-move changes only the slot (starting: the next row; running: the row's
// task begun anew; stopping: 停止下载 again). The slot must fit the phase: a
// running task in running and stopping only, none in completing.

#include <cstdint>
#include <functional>

namespace mvgrab::download {

enum class RunPhase { idle, starting, running, stopping, completing };
inline constexpr int kRunPhases = 5;

// What the run waits for before its row goes on (or it takes the next row); the
// starting phase's one thing at a time.
enum class RunWait {
  nothing,
  // The row's FileRun prepares its file off the window's thread (its lookup, and the
  // proof of a file standing under its title) until its task begins or it ends.
  fileRun,
  // The failed row's page resolved again. It outlasts a stop while the renewal runs,
  // so that a start waits for it again.
  renewal,
  rowsAdded,  // the end of a queue action that adds rows: no row may be missed
};

// What moved the run, for what the move shows.
enum class RunCause {
  start,       // 开始下载 (or a queue, 继续 or 重试 action that starts a run)
  stop,        // 停止下载
  taskBegun,   // the row's task was begun or resumed
  rowEnded,    // the row finished, failed or was found complete on disk
  pause,       // 暂停 of the running or starting row
  lastPaused,  // 暂停 took the last row the run had
  removal,     // 移除 or 全部移除
  noRowLeft,   // every row was tried
  programEnd,  // the manager's clean-up
};

// The task the run holds for its current row.
struct TaskSlot {
  enum class Hold { none, running, stopped };
  Hold hold = Hold::none;
  // The number the running task was started under: a report of an earlier task
  // carries an earlier number and is dropped.
  std::uint64_t generation = 0;

  static TaskSlot none() { return {}; }
  static TaskSlot running(std::uint64_t generation) { return {Hold::running, generation}; }
  static TaskSlot stopped() { return {Hold::stopped, 0}; }
  friend bool operator==(const TaskSlot&, const TaskSlot&) = default;
};

// The moves the table above allows, by [from][to].
inline constexpr bool kRunMoves[kRunPhases][kRunPhases] = {
    //  idle  starting running stopping completing
    {true, true, false, false, false},  // idle
    {true, true, true, false, true},    // starting
    {true, true, true, true, true},     // running
    {true, false, true, true, false},   // stopping
    {true, true, false, false, false},  // completing
};

constexpr bool runMoveAllowed(RunPhase from, RunPhase to) {
  return kRunMoves[static_cast<int>(from)][static_cast<int>(to)];
}
// Whether `slot` may be held in `phase`.
constexpr bool slotFits(RunPhase phase, const TaskSlot& slot) {
  const bool running = slot.hold == TaskSlot::Hold::running;
  switch (phase) {
    case RunPhase::running:
    case RunPhase::stopping:
      return running;
    case RunPhase::completing:
      return slot.hold == TaskSlot::Hold::none;
    case RunPhase::idle:
    case RunPhase::starting:
      break;
  }
  return !running;
}

const char* nameOf(RunPhase phase);
const char* nameOf(RunCause cause);
const char* nameOf(RunWait wait);

class RunMachine {
 public:
  // Called after each move, with where it came from.
  using Listener = std::function<void(RunPhase from, RunPhase to, RunCause why)>;
  explicit RunMachine(Listener listener = {}) : m_listener(std::move(listener)) {}

  RunPhase phase() const { return m_phase; }
  const TaskSlot& task() const { return m_task; }
  // A run is active: it goes on to the next row by itself, and queueing rows does
  // not start another.
  bool active() const { return m_phase == RunPhase::starting || m_phase == RunPhase::running; }
  // The engine holds the current row's task.
  bool taskRunning() const { return m_task.hold == TaskSlot::Hold::running; }
  // What the run waits for; it travels with the move that sets it.
  RunWait waiting() const { return m_waiting; }

  // The one change of the phase, the slot and what the run waits for. A move the
  // table does not allow, or a slot that does not fit the phase, is refused (logged,
  // nothing changes): false, which the caller must look at.
  [[nodiscard]] bool go(RunPhase to, TaskSlot task, RunCause why, RunWait wait = RunWait::nothing);

 private:
  RunPhase m_phase = RunPhase::idle;
  TaskSlot m_task;
  RunWait m_waiting = RunWait::nothing;
  Listener m_listener;
};

}  // namespace mvgrab::download
