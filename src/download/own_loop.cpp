/*
 * Other threads append work to a shared queue and wake the owner; the owner's runUntil takes the
 * whole queue at once and runs it.
 */
#include "download/own_loop.h"

namespace mvgrab::download {

OwnLoop::OwnLoop() : m_queue(std::make_shared<Queue>()) {}

std::function<void(std::function<void()>)> OwnLoop::executor() const {
  // Holds only a weak reference, so once the loop is gone lock yields null and the work is
  // dropped.
  return [queue = std::weak_ptr<Queue>(m_queue)](std::function<void()> work) {
    auto alive = queue.lock();
    if (!alive) return;
    {
      std::lock_guard lock(alive->mutex);
      alive->work.push_back(std::move(work));
    }
    alive->arrived.notify_all();
  };
}

void OwnLoop::runUntil(std::chrono::steady_clock::time_point until) {
  std::deque<std::function<void()>> taken;
  {
    std::unique_lock lock(m_queue->mutex);
    // Returns at the first work or at `until`; the swap then takes everything queued, possibly
    // nothing.
    m_queue->arrived.wait_until(lock, until, [this] { return !m_queue->work.empty(); });
    taken.swap(m_queue->work);
  }
  // Run without the lock: the work may hand over more.
  for (std::function<void()>& work : taken) work();
}

}  // namespace mvgrab::download
