#pragma once
// The videos of one list, fetched ahead of the run that shows them.
//
// Up to kVideosInFlight videos are fetched at a time, each on a worker thread that
// makes that video's two requests (MV page, then video-info answer) and no window
// call. The run takes the results one by one in list order, so its rows and status
// texts come in the same order as when the videos were resolved one after another,
// while the waiting for the site overlaps.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "resolver/video_resolution.h"

namespace mvgrab::resolver {

class VideoFetches {
 public:
  static constexpr std::size_t kVideosInFlight = 4;

  // Starts fetching at once. `stop` (the run's, may be null) cancels the requests
  // under way; the videos not begun then count as not found.
  VideoFetches(std::vector<Text> videoIds, const std::atomic<bool>* stop);
  // Workers still fetching finish the video in hand (at once when stopped) and are joined.
  ~VideoFetches();
  VideoFetches(const VideoFetches&) = delete;
  VideoFetches& operator=(const VideoFetches&) = delete;

  // Waits for the video at the 0-based `index` and hands over what was found.
  VideoFound take(std::size_t index);

 private:
  void fetchUntilDone();

  const std::vector<Text> m_videoIds;
  const std::atomic<bool>* m_stop;

  std::mutex m_mutex;  // guards the three below
  std::condition_variable m_fetched;
  std::size_t m_next = 0;  // the next video a worker begins
  bool m_abandoned = false;
  std::vector<std::optional<VideoFound>> m_found;

  std::vector<std::thread> m_workers;  // last: they start once everything above is ready
};

}  // namespace mvgrab::resolver
