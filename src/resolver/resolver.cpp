#include "resolver/resolver.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "resolver/list_expansion.h"
#include "resolver/result_writer.h"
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

// A list address typed on the single-page tab moves to the batch tab first.
void moveToBatchPage(ControlOperations& controls, const Text& address) {
  controls.setText(Control::编辑框2, address);
  controls.setCurrentPage(1);
}

}  // namespace

struct Resolver::Shared {
  std::mutex mutex;  // guards the three below
  std::condition_variable runEnded;
  int runningRuns = 0;
  bool stopped = false;
  BatchDownloadAction batchDownload;

  ValuesInUse valuesInUse;
  ResultWriter writer;
};

AddressKind addressKindOf(std::string_view address) {
  if (text::contains(address, kVideoMarker)) return AddressKind::video;
  if (text::contains(address, kPlaylistMarker)) return AddressKind::playlist;
  if (text::contains(address, kFanClubMarker)) return AddressKind::fanClub;
  return AddressKind::none;
}

Text videoIdOf(std::string_view address) {
  // With no "/" the position is -1 and the count covers the whole address.
  return text::right(address, text::length(address) - text::findLast(address, "/"));
}

Resolver::Resolver() : m_shared(std::make_shared<Shared>()) {}

Resolver::~Resolver() { stop(); }

void Resolver::setBatchDownloadAction(BatchDownloadAction action) {
  std::lock_guard lock(m_shared->mutex);
  m_shared->batchDownload = std::move(action);
}

Text Resolver::currentVideoId() const { return m_shared->valuesInUse.currentVideoId(); }

int Resolver::parseMode() const { return m_shared->valuesInUse.parseMode(); }

void Resolver::singlePageRequest(ControlOperations& controls) {
  const Text address = controls.text(Control::编辑框1);
  switch (addressKindOf(address)) {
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
  // The list run before is ended first, and the clearing goes through the writer
  // behind that run's rows: none of them can land in the emptied list.
  endListRun();
  const auto clear = [&controls] { controls.deleteAllRows(Control::超级列表框2); };
  if (!m_shared->writer.post(clear)) clear();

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
  BatchDownloadAction batchDownload;
  {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopped) return nullptr;
    ++m_shared->runningRuns;
    batchDownload = m_shared->batchDownload;
  }
  auto flags = std::make_shared<RunFlags>();
  std::thread thread([shared = m_shared, flags, kind, &controls, subject = std::move(subject),
                      parseMode, batchDownload = std::move(batchDownload)] {
    const ResolutionContext context{controls, batchDownload, &flags->stop, &shared->valuesInUse,
                                    &shared->writer};
    runOnce(kind, context, subject, parseMode);
    flags->ended = true;
    {
      std::lock_guard lock(shared->mutex);
      --shared->runningRuns;
    }
    shared->runEnded.notify_all();
  });
  m_runs.push_back({std::move(thread), flags});
  return flags;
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
    if (!run.flags->ended) return false;
    run.thread.join();
    return true;
  });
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
  for (Run& run : m_runs) run.flags->stop = true;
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
    if (run.flags->ended) {
      run.thread.join();
    } else {
      run.thread.detach();
    }
  }
  m_runs.clear();
  const bool writerEnded =
      m_shared->writer.stopBy(deadline.value_or(std::chrono::steady_clock::time_point::max()));
  return runsEnded && writerEnded;
}

}  // namespace mvgrab::resolver
