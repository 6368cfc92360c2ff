/*
 * Up to four worker threads claim list indices in turn under the mutex, fetch each video outside
 * it and store the result in that index's slot. take blocks until its slot is filled, then moves
 * the result out. The destructor marks the run abandoned, so unclaimed videos are filled empty,
 * then joins the workers.
 */
#include "resolver/video_fetches.h"

#include <algorithm>
#include <utility>

namespace mvgrab::resolver {

VideoFetches::VideoFetches(std::vector<Text> videoIds, const std::atomic<bool>* stop)
    : m_videoIds(std::move(videoIds)), m_stop(stop), m_found(m_videoIds.size()) {
  // Two ids start two workers; no ids start none.
  const std::size_t workers = std::min(kVideosInFlight, m_videoIds.size());
  for (std::size_t i = 0; i < workers; ++i) m_workers.emplace_back([this] { fetchUntilDone(); });
}

VideoFetches::~VideoFetches() {
  {
    std::lock_guard lock(m_mutex);
    // Set under the lock so the next claim sees it.
    m_abandoned = true;
  }
  for (std::thread& worker : m_workers) worker.join();
}

void VideoFetches::fetchUntilDone() {
  for (;;) {
    std::size_t index;
    bool skip;
    {
      std::lock_guard lock(m_mutex);
      if (m_next == m_videoIds.size()) return;
      index = m_next++;
      skip = m_abandoned || (m_stop != nullptr && m_stop->load());
    }
    // A video not begun before the run stopped is filled in at once, so a wait for
    // it never hangs.
    VideoFound found = skip ? VideoFound{} : fetchVideo(m_videoIds[index], m_stop);
    {
      std::lock_guard lock(m_mutex);
      m_found[index] = std::move(found);
    }
    m_fetched.notify_all();
  }
}

VideoFound VideoFetches::take(std::size_t index) {
  std::unique_lock lock(m_mutex);
  // notify_all wakes every waiter; each rechecks only its own slot.
  m_fetched.wait(lock, [&] { return m_found[index].has_value(); });
  VideoFound found = std::move(*m_found[index]);
  return found;
}

}  // namespace mvgrab::resolver
