#pragma once
// Address dispatch and the resolver worker.
//
// The two requests run on the UI thread: they classify the typed address, move it
// to the page that shows its results, and queue one resolution run. Runs are served
// in arrival order by one background worker, so two runs never overlap: each run
// carries its own copy of the video id (or the address) and the mode, and the
// scratch file is used by one run at a time. The globals `currentVideoId` and
// `parseMode` still show the values in use.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "control/control_operations.h"
#include "resolver/resolution_context.h"
#include "text/text.h"

namespace mvgrab::resolver {

class Resolver {
 public:
  Resolver();
  // Stops the worker (see stop()).
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The action that a list run ends with when `选择框3` is ticked; empty does nothing.
  void setBatchDownloadAction(BatchDownloadAction action);

  // `按钮1` and Enter in `编辑框1`: an MV, playlist or fan-club address from `编辑框1`.
  // Returns at once. `controls` must outlive this Resolver.
  void singlePageRequest(ControlOperations& controls);
  // `按钮2` and Enter in `编辑框2`: empties `超级列表框2`, then the same with the
  // markers tested in the batch order. Returns at once.
  void batchRequest(ControlOperations& controls);

  // True when every queued run has ended within `timeout`.
  bool waitUntilIdle(std::chrono::milliseconds timeout);
  // At program end: drops the queued runs, lets the running one end before its next
  // request (so the wait is bounded by the web time-outs) and joins the worker.
  // Later requests are ignored. Must not be called from a run.
  void stop();
  // The same at program end, without waiting past `timeout` for a run stuck in a
  // request: such a run is left to end with the process. False when one was left;
  // this Resolver must then stay alive until the process ends.
  bool stopWithin(std::chrono::milliseconds timeout);

 private:
  enum class JobKind { Video, Playlist, FanClub };
  // One queued run with its own copy of what it works on.
  struct Job {
    JobKind kind;
    ControlOperations* controls;
    Text subject;  // the video id, or the list page's address
    int parseMode;
  };

  void queueVideo(ControlOperations& controls, const Text& address);
  void queueListJob(JobKind kind, ControlOperations& controls, const Text& address);
  void enqueue(Job job);
  void workerLoop();
  void runJob(const Job& job, const BatchDownloadAction& batchDownload);

  std::mutex m_mutex;  // guards the fields up to m_busy
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::deque<Job> m_queue;
  BatchDownloadAction m_batchDownload;
  bool m_busy = false;
  std::atomic<bool> m_stopRequested{false};
  std::thread m_worker;
};

// The video id of an MV address: the part after its last "/", the whole address
// when it has none; a query or fragment stays in it.
Text videoIdOf(std::string_view address);

}  // namespace mvgrab::resolver
