#pragma once
// What one resolution run works with: the window, the batch-download action to run
// when `选择框3` is ticked, the run's own stop flag, the values in use it shows, the
// writer of result rows and the result lists they go to.

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "base/result.h"
#include "control/control_operations.h"
#include "resolver/result_writer.h"
#include "resolver/values_in_use.h"
#include "text/encoding.h"

namespace mvgrab::resolver {

struct VideoFound;  // resolver/video_resolution.h
class ResultLists;  // resolver/result_lists.h

// What a list run finds, told as it goes to a front end that lists the videos
// itself (the terminal program); the window needs none. Called on the run's thread.
class ListRunReport {
 public:
  virtual ~ListRunReport() = default;
  // A video of the list, in page order, with what its two requests found.
  virtual void videoFound(const Text& videoId, const VideoFound& found) = 0;
  // A page of the list gave no video: its address and why (empty: it held none).
  virtual void pageFailed(const Text& pageAddress, const Status& failedRequest) = 0;
};

// The action of `按钮4` ("批量下载"), filled by the download manager; run on the
// resolution thread, which waits for it to return.
using BatchDownloadAction = std::function<void(ControlOperations&)>;

struct ResolutionContext {
  explicit ResolutionContext(ControlOperations& window, BatchDownloadAction action = {},
                             const std::atomic<bool>* stop = nullptr, ValuesInUse* values = nullptr,
                             ResultWriter* rowWriter = nullptr, ListRunReport* listReport = nullptr,
                             ResultLists* lists = nullptr)
      : controls(window),
        batchDownload(std::move(action)),
        stopRequested(stop),
        valuesInUse(values),
        writer(rowWriter),
        report(listReport),
        results(lists) {}

  ControlOperations& controls;
  BatchDownloadAction batchDownload;  // empty: does nothing
  // Set when this run is ended (a new list request, the program's end): the run's
  // requests are cancelled and it makes no further window call. May be null.
  const std::atomic<bool>* stopRequested;
  ValuesInUse* valuesInUse;  // may be null
  ResultWriter* writer;      // null: rows are written on the run's own thread
  ListRunReport* report;     // may be null
  ResultLists* results;      // where the result rows go; null: nowhere (no window)

  bool stopping() const { return stopRequested != nullptr && stopRequested->load(); }
  void runBatchDownload() const {
    if (batchDownload) batchDownload(controls);
  }
  void showVideoId(const Text& videoId) const {
    if (valuesInUse != nullptr) valuesInUse->setCurrentVideoId(videoId);
  }
  void reportPageFailed(const Text& pageAddress, const Status& failedRequest) const {
    if (report != nullptr && !stopping()) report->pageFailed(pageAddress, failedRequest);
  }
  void showParseMode(int mode) const {
    if (valuesInUse != nullptr) valuesInUse->setParseMode(mode);
  }
  // Writes the rows of one video as one group, on the writer's thread (or the run's
  // own without a writer): the group hands them to the window's thread. False when
  // the run was ended first.
  bool writeRows(const std::function<void()>& rows) const {
    if (writer != nullptr) return writer->write(rows, stopRequested);
    if (stopping()) return false;
    rows();
    return true;
  }
};

// The status text of a resolution whose pages answered without what was looked for.
inline Text failureText() { return text::cp936("解析失败 地址无效！"); }

// A resolution that finds nothing to show. A request that failed (`failedRequest`,
// in the window's words: "连接被拒绝", "超时", "HTTP 404"...) is named in the status
// itself, so the user learns it is the site or the network, not the address; a
// page without what was looked for keeps the address text. The tool tip says the same.
inline void showFailure(ControlOperations& controls, const Status& failedRequest) {
  if (failedRequest.ok()) {
    controls.setStatusText(failureText());
    controls.setStatusToolTip(text::cp936("页面中没有找到要找的内容"));
    return;
  }
  const Text cause = text::utf8ToCp936(failedRequest.words(Language::chinese));
  controls.setStatusText(text::cp936("解析失败：") + cause);
  controls.setStatusToolTip(text::cp936("原因：") + cause);
}

}  // namespace mvgrab::resolver
