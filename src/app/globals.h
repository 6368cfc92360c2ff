#pragma once
// The eleven process-wide variables of the program, and no others.
//
// Integers are atomic (byte counts 64-bit, so files of 2 GiB and more show right).
// Texts and bytes sit behind a copy-on-read guard: a reader always gets a whole
// value of its own, never one that another thread is replacing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/download.h"
#include "engine/task_param.h"
#include "text/text.h"

namespace mvgrab {

// A value that one thread replaces while others read it.
template <typename T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }
  void set(T value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }
  // Runs `f` on the value under the lock (for records filled field by field).
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lock(m_mutex);
    return f(m_value);
  }

 private:
  mutable std::mutex m_mutex;
  T m_value{};
};

struct Globals {
  std::atomic<int> isDownloading{0};
  std::atomic<std::uint64_t> taskThread{0};
  std::atomic<int> currentRow{0};
  Guarded<Text> currentUrl;
  Guarded<Text> currentLocalPath;  // a file-system path (UTF-8): the title made safe
  std::atomic<int> resumePending{0};
  Guarded<engine::TaskParam> taskParam;
  std::unique_ptr<engine::Download> downloader;  // created by the download manager's start-up
  Guarded<Bytes> savedTaskState;
  std::atomic<std::int64_t> totalBytes{0};
  std::atomic<std::int64_t> doneBytes{0};
  // currentVideoId and parseMode belong to the resolver (resolver/values_in_use.h).
};

// The one instance. resetGlobals() gives a fresh one with the initial values (tests).
Globals& globals();
void resetGlobals();

// The global clean-up's own part: releases currentUrl, currentLocalPath and
// savedTaskState. The download manager's clean-up follows it.
void releaseGlobalValues();

}  // namespace mvgrab
