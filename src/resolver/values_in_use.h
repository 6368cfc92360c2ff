#pragma once
// The video id and the mode of the resolution shown last. An MV request sets both
// when it is made; a list run sets the mode to 2 when it starts and each id as it
// shows that video. They only show the values in use: every run works from copies
// of its own, so a later request never changes what an earlier run resolves.

#include <atomic>
#include <mutex>

#include "text/text.h"

namespace mvgrab::resolver {

class ValuesInUse {
 public:
  Text currentVideoId() const {
    std::lock_guard lock(m_mutex);
    return m_currentVideoId;
  }
  void setCurrentVideoId(const Text& videoId) {
    std::lock_guard lock(m_mutex);
    m_currentVideoId = videoId;
  }
  // 1: single-page mode; 2 (or anything else): batch mode; 0 before any request.
  int parseMode() const { return m_parseMode.load(); }
  void setParseMode(int mode) { m_parseMode.store(mode); }

 private:
  mutable std::mutex m_mutex;  // guards m_currentVideoId
  Text m_currentVideoId;
  std::atomic<int> m_parseMode{0};
};

}  // namespace mvgrab::resolver
