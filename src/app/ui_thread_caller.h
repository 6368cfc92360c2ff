#pragma once
// The one place that hops threads to the UI thread.
//
// On the UI thread a call runs at once. From any other thread it is posted to the
// UI thread and the caller waits until it has run, so calls are carried out one at
// a time in arrival order. Once closed to other threads (the window is going), a
// call from another thread does nothing and returns its type's empty value, and
// nobody is left waiting: the calls already posted run first, so a destroy
// handling that waits for a worker can never deadlock on that worker's call.

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

class QObject;
class QSemaphore;

namespace mvgrab::app {

class UiThreadCaller {
 public:
  UiThreadCaller();  // on the UI thread, once the application object exists
  ~UiThreadCaller();
  UiThreadCaller(const UiThreadCaller&) = delete;
  UiThreadCaller& operator=(const UiThreadCaller&) = delete;

  bool onUiThread() const { return std::this_thread::get_id() == m_uiThread; }

  // Runs `work` on the UI thread and returns its result (the empty value when refused).
  template <typename Work>
  auto call(Work&& work) -> std::invoke_result_t<Work> {
    using Result = std::invoke_result_t<Work>;
    if (onUiThread()) return work();
    if constexpr (std::is_void_v<Result>) {
      runAndWait(std::forward<Work>(work));
    } else {
      Result result{};
      runAndWait([&] { result = work(); });
      return result;
    }
  }

  // Runs `work` on the UI thread without waiting for it (at once on the UI thread).
  void post(std::function<void()> work);

  // UI thread: refuses other threads from now on, after running the calls they
  // have already posted.
  void closeToOtherThreads();

  // Calls from other threads posted and not yet carried out.
  int waitingCalls() const { return m_waiting.load(); }

 private:
  void runAndWait(std::function<void()> work);
  bool postEvent(std::function<void()> work, QSemaphore* done);

  std::thread::id m_uiThread;
  QObject* m_receiver;
  std::mutex m_mutex;  // guards m_closed and posting to m_receiver
  bool m_closed = false;
  std::atomic<int> m_waiting{0};
};

}  // namespace mvgrab::app
