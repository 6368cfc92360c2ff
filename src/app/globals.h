#pragma once
// The process-wide values the resolver still shares; the download run's state
// belongs to the download manager.
//
// Integers are atomic (byte counts 64-bit, so files of 2 GiB and more show right).
// Texts and bytes sit behind a copy-on-read guard: a reader always gets a whole
// value of its own, never one that another thread is replacing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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
  Guarded<Text> currentVideoId;
  std::atomic<int> parseMode{0};
};

// The one instance. resetGlobals() gives a fresh one with the initial values (tests).
Globals& globals();
void resetGlobals();

}  // namespace mvgrab
