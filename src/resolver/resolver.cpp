#include "resolver/resolver.h"

#include "app/globals.h"
#include "resolver/list_expansion.h"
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

}  // namespace

Text videoIdOf(std::string_view address) {
  // With no "/" the position is -1 and the count covers the whole address.
  return text::right(address, text::length(address) - text::findLast(address, "/"));
}

Resolver::Resolver() : m_worker([this] { workerLoop(); }) {}

Resolver::~Resolver() { stop(); }

void Resolver::setBatchDownloadAction(BatchDownloadAction action) {
  std::lock_guard lock(m_mutex);
  m_batchDownload = std::move(action);
}

void Resolver::singlePageRequest(ControlOperations& controls) {
  const Text address = controls.text(Control::编辑框1);
  if (text::contains(address, kVideoMarker)) {
    controls.setStatusText(parsingText());
    queueVideo(controls, address);
  } else if (text::contains(address, kPlaylistMarker)) {
    queueListJob(JobKind::Playlist, controls, address);
  } else if (text::contains(address, kFanClubMarker)) {
    queueListJob(JobKind::FanClub, controls, address);
  } else {
    showWrongAddress(controls);
  }
}

void Resolver::batchRequest(ControlOperations& controls) {
  controls.deleteAllRows(Control::超级列表框2);
  const Text address = controls.text(Control::编辑框2);
  if (text::contains(address, kPlaylistMarker)) {
    enqueue({JobKind::Playlist, &controls, address, 2});
  } else if (text::contains(address, kFanClubMarker)) {
    enqueue({JobKind::FanClub, &controls, address, 2});
  } else if (text::contains(address, kVideoMarker)) {
    controls.setText(Control::编辑框1, address);
    controls.setCurrentPage(0);
    controls.setStatusText(parsingText());
    queueVideo(controls, controls.text(Control::编辑框1));
  } else {
    showWrongAddress(controls);
  }
}

void Resolver::queueVideo(ControlOperations& controls, const Text& address) {
  const Text videoId = videoIdOf(address);
  globals().currentVideoId.set(videoId);
  globals().parseMode = 1;
  enqueue({JobKind::Video, &controls, videoId, 1});
}

// A list address typed on the single-page tab moves to the batch tab first.
void Resolver::queueListJob(JobKind kind, ControlOperations& controls, const Text& address) {
  controls.setText(Control::编辑框2, address);
  controls.setCurrentPage(1);
  enqueue({kind, &controls, address, 2});
}

void Resolver::enqueue(Job job) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopRequested) return;
    m_queue.push_back(std::move(job));
  }
  m_wake.notify_one();
}

bool Resolver::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_idle.wait_for(lock, timeout, [this] { return m_queue.empty() && !m_busy; });
}

void Resolver::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopRequested = true;
    m_queue.clear();
  }
  m_wake.notify_all();
  if (m_worker.joinable()) m_worker.join();
}

bool Resolver::stopWithin(std::chrono::milliseconds timeout) {
  bool idle;
  {
    std::unique_lock lock(m_mutex);
    m_stopRequested = true;
    m_queue.clear();
    m_wake.notify_all();
    idle = m_idle.wait_for(lock, timeout, [this] { return !m_busy; });
  }
  if (!m_worker.joinable()) return true;
  if (idle) {
    m_worker.join();
  } else {
    m_worker.detach();
  }
  return idle;
}

void Resolver::workerLoop() {
  for (;;) {
    Job job;
    BatchDownloadAction batchDownload;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
      if (m_stopRequested) break;
      job = std::move(m_queue.front());
      m_queue.pop_front();
      m_busy = true;
      batchDownload = m_batchDownload;
    }
    runJob(job, batchDownload);
    {
      std::lock_guard lock(m_mutex);
      m_busy = false;
    }
    m_idle.notify_all();
  }
  m_idle.notify_all();
}

void Resolver::runJob(const Job& job, const BatchDownloadAction& batchDownload) {
  const ResolutionContext context{*job.controls, batchDownload, &m_stopRequested};
  switch (job.kind) {
    case JobKind::Video:
      // A run queued behind others shows its own id and mode once it starts.
      globals().currentVideoId.set(job.subject);
      globals().parseMode = job.parseMode;
      resolveVideo(context, job.subject, job.parseMode);
      break;
    case JobKind::Playlist:
      expandPlaylist(context, job.subject);
      break;
    case JobKind::FanClub:
      expandFanClub(context, job.subject);
      break;
  }
}

}  // namespace mvgrab::resolver
