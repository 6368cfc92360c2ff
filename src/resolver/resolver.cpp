#include "resolver/resolver.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

#include "resolver/list_expansion.h"
#include "resolver/result_lists.h"
#include "resolver/result_writer.h"
#include "resolver/site_hosts.h"
#include "resolver/values_in_use.h"
#include "resolver/video_resolution.h"
#include "text/encoding.h"

namespace mvgrab::resolver {
namespace {

constexpr std::string_view kVideoMarker = "video";
constexpr std::string_view kPlaylistMarker = "playlist";
constexpr std::string_view kFanClubMarker = "fanclub/mv-all";

void showWrongAddress(ControlOperations& controls) {
  controls.messageBox(text::cp936("地址有误！"), "no", MessageIcon::Exclamation);
}

Text parsingText() { return text::cp936("正在解析..."); }

// At most this many resolution runs go on at once; a later request waits for a
// free one, in the order the requests came.
constexpr int kMostRunsAtOnce = 16;

// A list address typed on the single-page tab moves to the batch tab first.
void moveToBatchPage(ControlOperations& controls, const Text& address) {
  controls.setText(Control::编辑框2, address);
  controls.setCurrentPage(1);
}

// With the placeholder hosts every lookup would fail: the request says what is
// missing instead. True when it did.
bool refusedForUnsetSite(ControlOperations& controls) {
  if (siteHostsSet()) return false;
  controls.setStatusText(text::cp936("站点未设置，请在“设置”页填写"));
  return true;
}

}  // namespace

struct Resolver::Job {
  RunKind kind = RunKind::Video;
  ControlOperations* controls = nullptr;
  Text subject;
  int parseMode = 1;
  BatchDownloadAction batchDownload;
  std::shared_ptr<RunFlags> flags;
};

struct Resolver::Shared {
  std::mutex mutex;  // guards the four below
  std::condition_variable runEnded;
  int runningRuns = 0;      // threads running requests, at most kMostRunsAtOnce
  std::deque<Job> waiting;  // requests waiting for one of them, oldest first
  bool stopped = false;
  BatchDownloadAction batchDownload;

  ValuesInUse valuesInUse;
  ResultWriter writer;
  ResultLists* results = nullptr;
};

AddressKind addressKindOf(std::string_view address) {
  if (text::contains(address, kVideoMarker)) return AddressKind::video;
  if (text::contains(address, kPlaylistMarker)) return AddressKind::playlist;
  if (text::contains(address, kFanClubMarker)) return AddressKind::fanClub;
  return AddressKind::none;
}

Resolver::Resolver(ResultLists& results) : m_shared(std::make_shared<Shared>()) {
  m_shared->results = &results;
}

Resolver::~Resolver() { stop(); }

void Resolver::setBatchDownloadAction(BatchDownloadAction action) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->batchDownload = std::move(action);
}

Text Resolver::currentVideoId() const { return m_shared->valuesInUse.currentVideoId(); }

int Resolver::parseMode() const { return m_shared->valuesInUse.parseMode(); }

void Resolver::singlePageRequest(ControlOperations& controls) {
  const Text address = controls.text(Control::编辑框1);
  const AddressKind kind = addressKindOf(address);
  if (kind != AddressKind::none && refusedForUnsetSite(controls)) return;
  switch (kind) {
    case AddressKind::video:
      controls.setStatusText(parsingText());
      startVideoRun(controls, address);
      break;
    case AddressKind::playlist:
      moveToBatchPage(controls, address);
      startListRun(RunKind::Playlist, controls, address);
      break;
    case AddressKind::fanClub:
      moveToBatchPage(controls, address);
      startListRun(RunKind::FanClub, controls, address);
      break;
    case AddressKind::none:
      showWrongAddress(controls);
      break;
  }
}

void Resolver::batchRequest(ControlOperations& controls) {
  // Nothing changes, not even the batch list, while no request can reach the site.
  if (addressKindOf(controls.text(Control::编辑框2)) != AddressKind::none &&
      refusedForUnsetSite(controls)) {
    return;
  }
  // The list run before is ended first, and the clearing goes through the writer
  // behind that run's rows, and from there to the window's thread behind the rows
  // the writer handed over: none of them can land in the emptied list.
  endListRun();
  ResultLists* results = m_shared->results;
  if (!m_shared->writer.post([results] { results->postClear(Control::超级列表框2); })) {
    results->clear(Control::超级列表框2);
  }

  const Text address = controls.text(Control::编辑框2);
  if (text::contains(address, kPlaylistMarker)) {
    startListRun(RunKind::Playlist, controls, address);
  } else if (text::contains(address, kFanClubMarker)) {
    startListRun(RunKind::FanClub, controls, address);
  } else if (text::contains(address, kVideoMarker)) {
    controls.setText(Control::编辑框1, address);
    controls.setCurrentPage(0);
    controls.setStatusText(parsingText());
    startVideoRun(controls, controls.text(Control::编辑框1));
  } else {
    showWrongAddress(controls);
  }
}

void Resolver::startVideoRun(ControlOperations& controls, const Text& address) {
  const Text videoId = videoIdOf(address);
  m_shared->valuesInUse.setCurrentVideoId(videoId);
  m_shared->valuesInUse.setParseMode(1);
  startRun(RunKind::Video, controls, videoId, 1);
}

void Resolver::startListRun(RunKind kind, ControlOperations& controls, const Text& address) {
  endListRun();
  m_listRun = startRun(kind, controls, address, 2);
}

void Resolver::endListRun() {
  if (m_listRun) m_listRun->stop = true;
  m_listRun.reset();
}

std::shared_ptr<Resolver::RunFlags> Resolver::startRun(RunKind kind, ControlOperations& controls,
                                                       Text subject, int parseMode) {
  joinEndedRuns();
  auto flags = std::make_shared<RunFlags>();
  Job job{kind, &controls, std::move(subject), parseMode, {}, flags};
  bool waits = false;
  {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopped) return nullptr;
    job.batchDownload = m_shared->batchDownload;
    waits = m_shared->runningRuns >= kMostRunsAtOnce;
    if (waits) {
      m_shared->waiting.push_back(std::move(job));
    } else {
      ++m_shared->runningRuns;
    }
  }
  m_jobs.push_back(flags);
  if (waits) {
    controls.setStatusText(text::cp936("等待解析：已有 16 个解析在进行，空出后依次开始..."));
    return flags;
  }
  auto threadEnded = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([shared = m_shared, threadEnded, job = std::move(job)]() mutable {
      runJobs(*shared, std::move(job));
      *threadEnded = true;
    });
    m_runs.push_back({std::move(thread), threadEnded});
  } catch (const std::system_error&) {
    // No thread can be made now (a process or memory limit): this request fails,
    // the program goes on.
    flags->ended = true;
    {
      std::lock_guard lock(m_shared->mutex);
      --m_shared->runningRuns;
    }
    m_shared->runEnded.notify_all();
    controls.setStatusText(text::cp936("解析失败：无法创建线程，请稍后再试。"));
  }
  return flags;
}

// A run's thread: its request, then every request that waited for a free run, in
// order, until none waits.
void Resolver::runJobs(Shared& shared, Job job) {
  for (;;) {
    if (!job.flags->stop) {
      const ResolutionContext context(*job.controls, job.batchDownload, &job.flags->stop,
                                      &shared.valuesInUse, &shared.writer, nullptr, shared.results);
      runOnce(job.kind, context, job.subject, job.parseMode);
    }
    job.flags->ended = true;
    {
      std::lock_guard lock(shared.mutex);
      if (shared.waiting.empty() || shared.stopped) {
        --shared.runningRuns;
        shared.runEnded.notify_all();
        return;
      }
      job = std::move(shared.waiting.front());
      shared.waiting.pop_front();
    }
    // Said outside the lock: the window's thread takes it to start a request, and
    // waits for it meanwhile.
    if (job.kind == RunKind::Video && !job.flags->stop) {
      job.controls->setStatusText(parsingText());
    }
  }
}

void Resolver::runOnce(RunKind kind, const ResolutionContext& context, const Text& subject,
                       int parseMode) {
  switch (kind) {
    case RunKind::Video:
      resolveVideo(context, subject, parseMode);
      break;
    case RunKind::Playlist:
      expandPlaylist(context, subject);
      break;
    case RunKind::FanClub:
      expandFanClub(context, subject);
      break;
  }
}

void Resolver::joinEndedRuns() {
  std::erase_if(m_runs, [](Run& run) {
    if (!*run.ended) return false;
    run.thread.join();
    return true;
  });
  std::erase_if(m_jobs, [](const std::shared_ptr<RunFlags>& flags) { return flags->ended.load(); });
}

bool Resolver::waitUntilIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::unique_lock lock(m_shared->mutex);
    if (!m_shared->runEnded.wait_until(lock, deadline,
                                       [this] { return m_shared->runningRuns == 0; })) {
      return false;
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return m_shared->writer.waitUntilIdle(std::max(left, std::chrono::milliseconds(0)));
}

void Resolver::stop() { endAll(std::nullopt); }

bool Resolver::stopWithin(std::chrono::milliseconds timeout) {
  return endAll(std::chrono::steady_clock::now() + timeout);
}

bool Resolver::endAll(Deadline deadline) {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopped = true;
  }
  for (const auto& flags : m_jobs) flags->stop = true;
  {
    // Requests still waiting never start.
    std::lock_guard lock(m_shared->mutex);
    for (Job& job : m_shared->waiting) job.flags->ended = true;
    m_shared->waiting.clear();
  }
  m_listRun.reset();
  // Runs waiting for their rows to be written are let go.
  m_shared->writer.stop();

  bool runsEnded;
  {
    std::unique_lock lock(m_shared->mutex);
    const auto allEnded = [this] { return m_shared->runningRuns == 0; };
    if (deadline) {
      runsEnded = m_shared->runEnded.wait_until(lock, *deadline, allEnded);
    } else {
      m_shared->runEnded.wait(lock, allEnded);
      runsEnded = true;
    }
  }
  for (Run& run : m_runs) {
    // A run stuck in a window call keeps what it uses alive and ends with the process.
    if (*run.ended) {
      run.thread.join();
    } else {
      run.thread.detach();
    }
  }
  m_runs.clear();
  m_jobs.clear();
  const bool writerEnded =
      m_shared->writer.stopBy(deadline.value_or(std::chrono::steady_clock::time_point::max()));
  return runsEnded && writerEnded;
}

}  // namespace mvgrab::resolver
