/*
 * Runs handed-in groups one at a time on a worker thread, in FIFO order, through a State shared by
 * the object and the thread. write and post queue a group under the mutex and wake the thread.
 * write then blocks on a promise that the thread, or stop(), fulfils with whether the group ran.
 * busy marks a group taken off the queue but not yet finished, so waitUntilIdle still counts it.
 * stop sets stopping, which makes new groups refused and the loop exit at its next wait; stopBy
 * then joins the thread, or detaches it when the deadline passes.
 */
#include "resolver/result_writer.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace mvgrab::resolver {

struct ResultWriter::State {
  struct Group {
    std::function<void()> work;
    // Checked when the group's turn comes, not when it is queued; null means the group always
    // runs.
    const std::atomic<bool>* stop = nullptr;
    std::shared_ptr<std::promise<bool>> ran;  // null: nobody waits
  };

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::condition_variable settled;  // a group done, or the thread finished
  std::deque<Group> queue;
  bool busy = false;
  bool stopping = false;
  // Set once the loop has exited; waiters on settled treat it as idle.
  bool finished = false;

  static void tell(const Group& group, bool ran) {
    // A group from post() has no promise, so nothing is told.
    if (group.ran) group.ran->set_value(ran);
  }
};

ResultWriter::ResultWriter()
    : m_state(std::make_shared<State>()), m_thread([state = m_state] { writeLoop(state); }) {}

ResultWriter::~ResultWriter() {
  stop();
  if (m_thread.joinable()) m_thread.join();
}

void ResultWriter::writeLoop(const std::shared_ptr<State>& state) {
  for (;;) {
    State::Group group;
    {
      std::unique_lock lock(state->mutex);
      // stopping is checked first, so once stop() has run, no remaining group is taken; stop() has
      // already swapped them out.
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) break;
      group = std::move(state->queue.front());
      state->queue.pop_front();
      state->busy = true;
    }
    const bool run = group.stop == nullptr || !group.stop->load();
    // The work runs with no lock held, so other threads can keep queueing while it makes its
    // window calls.
    if (run) group.work();
    // A caller of write is released only after the work has finished or been skipped.
    State::tell(group, run);
    {
      std::lock_guard lock(state->mutex);
      state->busy = false;
    }
    // This wakes waitUntilIdle after each group, so it rechecks queue and busy.
    state->settled.notify_all();
  }
  {
    std::lock_guard lock(state->mutex);
    state->finished = true;
  }
  state->settled.notify_all();
}

bool ResultWriter::write(std::function<void()> group, const std::atomic<bool>* stop) {
  auto ran = std::make_shared<std::promise<bool>>();
  std::future<bool> result = ran->get_future();
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) return false;
    m_state->queue.push_back({std::move(group), stop, std::move(ran)});
  }
  m_state->wake.notify_one();
  // Blocks until the thread runs or skips the group, or until stop() drops it with false. When
  // stopping is already set, it returns false without queueing.
  return result.get();
}

bool ResultWriter::post(std::function<void()> group) {
  {
    std::lock_guard lock(m_state->mutex);
    if (m_state->stopping) return false;
    m_state->queue.push_back({std::move(group), nullptr, nullptr});
  }
  m_state->wake.notify_one();
  return true;
}

bool ResultWriter::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_state->mutex);
  return m_state->settled.wait_for(lock, timeout, [this] {
    // finished counts as idle, so a wait after the thread has ended does not run to its timeout.
    return m_state->finished || (m_state->queue.empty() && !m_state->busy);
  });
}

void ResultWriter::stop() {
  std::deque<State::Group> dropped;
  {
    std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
    // Swapping under the lock leaves the queue empty; the dropped writers are told false only
    // after unlocking.
    dropped.swap(m_state->queue);
  }
  m_state->wake.notify_all();
  m_state->settled.notify_all();
  for (const State::Group& group : dropped) State::tell(group, false);
}

bool ResultWriter::stopBy(std::chrono::steady_clock::time_point deadline) {
  stop();
  bool finished;
  {
    std::unique_lock lock(m_state->mutex);
    finished = m_state->settled.wait_until(lock, deadline, [this] { return m_state->finished; });
  }
  // A thread already joined or detached by an earlier stopBy makes this return true.
  if (!m_thread.joinable()) return true;
  if (finished) {
    m_thread.join();
  } else {
    // A detached thread keeps its own copy of State and ends once the stuck group returns and it
    // sees stopping set.
    m_thread.detach();
  }
  return finished;
}

}  // namespace mvgrab::resolver
