#pragma once
// Address dispatch and the resolution runs.
//
// The two requests run on the window's thread: they classify the typed address,
// move it to the page that shows its results and start one resolution run on a
// thread of its own, at once: a request never waits for an earlier run, stuck or
// not, while fewer than 16 run. Past that a request waits for a free run (the
// status says so) and starts when one ends, in the order the requests came, so a
// flood of requests cannot make a thread each. Each run carries its own copy of the video id (or
// the address) and the mode. Only one list run goes on at a time: a new list request, and every
// batch request (it clears `超级列表框2`), ends the list run before it, which then writes no
// further row. Result rows go through one ResultWriter, a video's rows as one group, which
// hands them to the result lists on the window's thread.
//
// The requests, stop() and stopWithin() are called on one thread (the window's);
// waitUntilIdle() and the values in use may be read from any.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "control/control_operations.h"
#include "resolver/resolution_context.h"
#include "resolver/site_address.h"
#include "text/text.h"

namespace mvgrab::resolver {

class ResultLists;

class Resolver {
 public:
  // The runs' rows go to `results`, which must outlive this Resolver.
  explicit Resolver(ResultLists& results);
  // Ends every run and waits for them (see stop()).
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The action that a list run ends with when `选择框3` is ticked; empty does nothing.
  // It is called on the run's own thread.
  void setBatchDownloadAction(BatchDownloadAction action);

  // `按钮1` and Enter in `编辑框1`: an MV, playlist or fan-club address from `编辑框1`.
  // Returns at once. `controls` must outlive this Resolver.
  void singlePageRequest(ControlOperations& controls);
  // `按钮2` and Enter in `编辑框2`: empties `超级列表框2`, then the same with the
  // markers tested in the batch order. Returns at once.
  void batchRequest(ControlOperations& controls);

  // The video id and the mode of the resolution shown last (see ValuesInUse).
  Text currentVideoId() const;
  int parseMode() const;

  // The list run started last has not ended yet (waiting for a free run counts).
  // On the requests' thread.
  bool listRunGoing() const { return m_listRun != nullptr && !m_listRun->ended; }
  // True when every run has ended and every row has been handed to the window's
  // thread within `timeout`.
  bool waitUntilIdle(std::chrono::milliseconds timeout);
  // At program end: ends every run (their requests are cancelled, so each ends within
  // about a second) and waits for them. Later requests are ignored. Must not be
  // called from a run.
  void stop();
  // The same, without waiting past `timeout` for a run stuck in a window call or in
  // the batch-download action: such a run is left to end with the process, keeping
  // what it uses alive. False when one was left.
  bool stopWithin(std::chrono::milliseconds timeout);

 private:
  enum class RunKind { Video, Playlist, FanClub };
  struct Shared;     // what the runs share with the Resolver; every run keeps it alive
  struct RunFlags {  // of one request
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
  };
  struct Job;   // a request to run: what it resolves, where it writes, its flags
  struct Run {  // a thread running requests
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  void startVideoRun(ControlOperations& controls, const Text& address);
  void startListRun(RunKind kind, ControlOperations& controls, const Text& address);
  std::shared_ptr<RunFlags> startRun(RunKind kind, ControlOperations& controls, Text subject,
                                     int parseMode);
  static void runOnce(RunKind kind, const ResolutionContext& context, const Text& subject,
                      int parseMode);
  static void runJobs(Shared& shared, Job job);
  void endListRun();
  void joinEndedRuns();
  // Ends every run and waits for them until `deadline` (none: for as long as it takes).
  bool endAll(Deadline deadline);

  std::shared_ptr<Shared> m_shared;
  std::vector<Run> m_runs;                        // the requests' thread only
  std::vector<std::shared_ptr<RunFlags>> m_jobs;  // requests not known to have ended; ditto
  std::shared_ptr<RunFlags> m_listRun;            // the list run in progress, if any
};

// The three kinds of address a request resolves, as the single-page request tells
// them apart: "video" first, then "playlist", then "fanclub/mv-all" (case counts).
enum class AddressKind { video, playlist, fanClub, none };
AddressKind addressKindOf(std::string_view address);

}  // namespace mvgrab::resolver
