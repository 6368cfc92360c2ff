/*
 * One worker thread takes work from a queue under m_mutex, runs it with the lock released and
 * hands its answer to the executor unless close() came first. m_changed wakes both the worker and
 * flush(). The destructor sets both flags, and the worker still runs every piece left before it
 * returns.
 */
#include "download/disk_errands.h"

namespace mvgrab::download {

DiskErrands::DiskErrands(Executor executor)
    : m_executor(std::move(executor)), m_thread([this] { loop(); }) {}

DiskErrands::DiskErrands(ControlOperations& controls)
    : DiskErrands([&controls](std::function<void()> work) { controls.post(std::move(work)); }) {}

DiskErrands::~DiskErrands() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_ending = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void DiskErrands::run(std::function<Answer()> work) {
  {
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
  }
  m_changed.notify_all();
}

void DiskErrands::close() {
  std::lock_guard lock(m_mutex);
  m_closed = true;
}

void DiskErrands::flush() {
  std::unique_lock lock(m_mutex);
  // m_working counts too: a piece taken off the queue but still running leaves the queue empty.
  m_changed.wait(lock, [this] { return m_work.empty() && !m_working; });
}

void DiskErrands::loop() {
  for (;;) {
    std::function<Answer()> work;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [this] { return m_ending || !m_work.empty(); });
      // Only with m_ending set and the queue empty; pieces still queued at the end run first.
      if (m_work.empty()) return;
      work = std::move(m_work.front());
      m_work.pop_front();
      m_working = true;
    }
    Answer answer = work();
    work = nullptr;  // what it held goes before it counts as done
    bool closed = false;
    {
      std::lock_guard lock(m_mutex);
      // Read after the piece has run, so a close() during the work drops its answer.
      closed = m_closed;
      m_working = false;
    }
    m_changed.notify_all();
    // No lock is held across the post.
    if (answer && !closed) m_executor(std::move(answer));
  }
}

}  // namespace mvgrab::download
