#pragma once
// What one resolution run works with: the window, the batch-download action to
// run when `选择框3` is ticked, and the program's request to stop.

#include <atomic>
#include <functional>
#include <utility>

#include "control/control_operations.h"
#include "text/encoding.h"

namespace mvgrab::resolver {

// The action of `按钮4` ("批量下载"), filled by the download manager; run on the
// resolution thread, which waits for it to return.
using BatchDownloadAction = std::function<void(ControlOperations&)>;

struct ResolutionContext {
  explicit ResolutionContext(ControlOperations& window, BatchDownloadAction action = {},
                             const std::atomic<bool>* stop = nullptr)
      : controls(window), batchDownload(std::move(action)), stopRequested(stop) {}

  ControlOperations& controls;
  BatchDownloadAction batchDownload;       // empty: does nothing
  const std::atomic<bool>* stopRequested;  // set at program end; may be null

  // True once the program ends: a run stops before its next request.
  bool stopping() const { return stopRequested != nullptr && stopRequested->load(); }
  void runBatchDownload() const {
    if (batchDownload) batchDownload(controls);
  }
};

// The status text of every resolution that finds nothing to show.
inline Text failureText() { return text::cp936("解析失败 地址无效！"); }

}  // namespace mvgrab::resolver
