/*
 * Carries work from other threads to the UI thread as custom events posted to a receiver made on
 * the UI thread. Each event counts itself in m_waiting while it exists and releases its semaphore,
 * if any, when destroyed, whether it ran or was discarded, so a waiter is always woken. The mutex
 * and closed flag make closeToOtherThreads a cut-off: later posts are refused and queued ones run
 * at once.
 */
#include "app/ui_thread_caller.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSemaphore>

namespace mvgrab::app {
namespace {

QEvent::Type callEventType() {
  // Registered once on first use; every CallEvent and the receiver's type check share this one
  // number.
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// One posted call. Whether it runs or is discarded with its receiver, deleting it
// wakes the thread waiting for it.
class CallEvent : public QEvent {
 public:
  CallEvent(std::function<void()> work, QSemaphore* done, std::atomic<int>& waiting)
      : QEvent(callEventType()), m_work(std::move(work)), m_done(done), m_waiting(waiting) {
    ++m_waiting;
  }
  ~CallEvent() override {
    --m_waiting;
    if (m_done) m_done->release();
  }
  void run() { m_work(); }

 private:
  std::function<void()> m_work;
  QSemaphore* m_done;
  std::atomic<int>& m_waiting;
};

class CallReceiver : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != callEventType()) return QObject::event(event);
    static_cast<CallEvent*>(event)->run();
    return true;
  }
};

}  // namespace

UiThreadCaller::UiThreadCaller()
    : m_uiThread(std::this_thread::get_id()), m_receiver(new CallReceiver) {}

UiThreadCaller::~UiThreadCaller() { delete m_receiver; }

void UiThreadCaller::post(std::function<void()> work) {
  if (onUiThread()) {
    work();
    return;
  }
  // No semaphore: the caller does not wait, and the event only updates the counter when it goes.
  postEvent(std::move(work), nullptr);
}

void UiThreadCaller::runAndWait(std::function<void()> work) {
  QSemaphore done;
  // A refused post returns false, so the caller goes on without waiting.
  if (postEvent(std::move(work), &done)) done.acquire();
}

bool UiThreadCaller::postEvent(std::function<void()> work, QSemaphore* done) {
  // Posting under the lock: once closed, nothing new reaches the receiver.
  std::lock_guard lock(m_mutex);
  if (m_closed) return false;
  QCoreApplication::postEvent(m_receiver, new CallEvent(std::move(work), done, m_waiting));
  return true;
}

void UiThreadCaller::closeToOtherThreads() {
  {
    std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
  }
  // Runs the calls already queued now, on the UI thread, releasing their waiters before the window
  // goes.
  QCoreApplication::sendPostedEvents(m_receiver, callEventType());
}

}  // namespace mvgrab::app
