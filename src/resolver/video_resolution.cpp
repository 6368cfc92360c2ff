#include "resolver/video_resolution.h"

#include <algorithm>
#include <mutex>

#include "regex/regex_matcher.h"
#include "resolver/scratch_file.h"
#include "resolver/site_hosts.h"
#include "web/web_request.h"

namespace mvgrab::resolver {
namespace {

// The title is the content of the meta line that follows the first `title"`.
constexpr const char* kTitlePattern = R"re(title"[\s\S]*?content="(.+)"/>)re";

bool isSet(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }

QualityUrls readQualityUrls(const Text& scratchPath) {
  return {extractQualityUrl(scratchPath, "hc"), extractQualityUrl(scratchPath, "hd"),
          extractQualityUrl(scratchPath, "he"), extractQualityUrl(scratchPath, "flv")};
}

// Every video fetched at the same time shares the one scratch file, so its write and
// the reads that follow are one step under this lock, which covers nothing else (no
// request, no window call).
std::mutex& scratchFileLock() {
  static std::mutex lock;
  return lock;
}

// When the answer cannot be stored safely nothing trustworthy can be read back, so
// the video counts as not found rather than being read from a stale file.
QualityUrls storeAndReadAnswer(const Text& scratchPath, const Bytes& answer) {
  std::lock_guard lock(scratchFileLock());
  return writeScratchFile(scratchPath, answer) ? readQualityUrls(scratchPath) : QualityUrls{};
}

// Column 0 the quality name, column 1 "[name]" + title, column 2 the address.
void appendRow(ControlOperations& controls, Control list, std::string_view quality,
               const Text& title, const Text& url) {
  const Text name = text::cp936(quality);
  const int row = controls.appendRow(list, name);
  controls.setCell(list, row, 1, "[" + name + "]" + title);
  controls.setCell(list, row, 2, url);
}

void appendSingleRows(ControlOperations& controls, const QualityUrls& urls, const Text& title) {
  const Control list = Control::超级列表框1;
  if (!urls.hc.empty()) appendRow(controls, list, "普清", title, urls.hc);
  if (!urls.hd.empty()) appendRow(controls, list, "高清", title, urls.hd);
  if (!urls.he.empty()) appendRow(controls, list, "超清", title, urls.he);
  // The fallback file is listed only when there is no super-high quality.
  if (urls.he.empty() && !urls.flv.empty()) appendRow(controls, list, "普清", title, urls.flv);
}

// At most one row: the first rule that holds decides. The preference is read from
// `组合框1` afresh by every rule that needs it.
void appendBatchRow(ControlOperations& controls, const QualityUrls& urls, const Text& title) {
  const Control list = Control::超级列表框2;
  auto preferenceIs = [&controls](std::string_view quality) {
    return controls.text(Control::组合框1) == text::cp936(quality);
  };
  if (urls.he.empty() && !urls.hd.empty() && preferenceIs("超清")) {
    appendRow(controls, list, "高清", title, urls.hd);
  } else if (urls.he.empty() && urls.hd.empty() && !urls.hc.empty()) {
    appendRow(controls, list, "普清", title, urls.hc);
  } else if (urls.he.empty() && urls.hd.empty() && urls.hc.empty()) {
    appendRow(controls, list, "普清", title, urls.flv);
  } else if (!urls.he.empty() && preferenceIs("超清")) {
    appendRow(controls, list, "超清", title, urls.he);
  } else if (!urls.hd.empty() && preferenceIs("高清")) {
    appendRow(controls, list, "高清", title, urls.hd);
  } else if (!urls.hc.empty() && preferenceIs("普清")) {
    appendRow(controls, list, "普清", title, urls.hc);
  }
}

}  // namespace

VideoFound fetchVideo(const Text& videoId, const std::atomic<bool>* stop) {
  VideoFound found;
  RegexMatcher matcher;
  const Text page = web::fetchText("http://" + videoHost() + "/video/" + videoId, stop);
  matcher.create(kTitlePattern, page);
  found.title = matcher.submatchText(1, 1);
  const Text scratchPath = scratchFilePath();
  if (found.title.empty()) found.failedRequest = web::lastRequestFailure();
  if (found.title.empty() || isSet(stop)) return found;

  const Bytes answer = web::plainHttpGet(
      "http://" + mainHost() + "/insite/get-video-info?flex=true&videoId=" + videoId, stop);
  if (isSet(stop)) return found;
  found.failedRequest = web::lastRequestFailure();
  found.urls = storeAndReadAnswer(scratchPath, answer);
  return found;
}

void showVideo(const ResolutionContext& context, const VideoFound& found, int parseMode) {
  if (context.stopping()) return;
  ControlOperations& controls = context.controls;
  if (found.title.empty()) {
    showFailure(controls, found.failedRequest);
    return;
  }
  controls.processPendingEvents();
  if (found.urls.allEmpty()) {
    showFailure(controls, found.failedRequest);
    return;
  }
  const bool written = context.writeRows([&controls, &found, parseMode] {
    if (parseMode == 1) {
      appendSingleRows(controls, found.urls, found.title);
    } else {
      appendBatchRow(controls, found.urls, found.title);
    }
  });
  if (written) controls.setStatusText(text::cp936("当前页解析完成！"));
}

void resolveVideo(const ResolutionContext& context, const Text& videoId, int parseMode) {
  showVideo(context, fetchVideo(videoId, context.stopRequested), parseMode);
}

Text extractQualityUrl(const Text& scratchPath, const Text& key) {
  const Bytes answer = readScratchFile(scratchPath);
  const std::int64_t start = text::findInBytes(answer, "//" + key);
  if (start == -1) return {};
  const auto ampersand = std::find(answer.begin() + (start - 1), answer.end(), '&');
  if (ampersand == answer.end()) return {};
  const std::int64_t end = (ampersand - answer.begin()) + 1;
  // The address is read again from the file, as a span of its own.
  return "http:" + text::fromBytes(readScratchSpan(scratchPath, start - 1, end - start));
}

}  // namespace mvgrab::resolver
