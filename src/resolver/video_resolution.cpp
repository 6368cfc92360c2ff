#include "resolver/video_resolution.h"

#include <algorithm>
#include <mutex>

#include "regex/regex_matcher.h"
#include "resolver/result_lists.h"
#include "resolver/scratch_file.h"
#include "resolver/site_address.h"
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

}  // namespace

std::vector<QualityRow> singleModeRows(const QualityUrls& urls) {
  std::vector<QualityRow> rows;
  if (!urls.hc.empty()) rows.push_back({"hc", "普清", urls.hc});
  if (!urls.hd.empty()) rows.push_back({"hd", "高清", urls.hd});
  if (!urls.he.empty()) rows.push_back({"he", "超清", urls.he});
  // The fallback file is listed only when there is no super-high quality.
  if (urls.he.empty() && !urls.flv.empty()) rows.push_back({"flv", "普清", urls.flv});
  return rows;
}

std::optional<QualityRow> batchModeRow(const QualityUrls& urls,
                                       const std::function<Text()>& preference) {
  auto preferenceIs = [&preference](std::string_view quality) {
    return preference() == text::cp936(quality);
  };
  if (urls.he.empty() && !urls.hd.empty() && preferenceIs("超清")) {
    return QualityRow{"hd", "高清", urls.hd};
  }
  if (urls.he.empty() && urls.hd.empty() && !urls.hc.empty())
    return QualityRow{"hc", "普清", urls.hc};
  if (urls.he.empty() && urls.hd.empty() && urls.hc.empty()) {
    return QualityRow{"flv", "普清", urls.flv};
  }
  if (!urls.he.empty() && preferenceIs("超清")) return QualityRow{"he", "超清", urls.he};
  if (!urls.hd.empty() && preferenceIs("高清")) return QualityRow{"hd", "高清", urls.hd};
  if (!urls.hc.empty() && preferenceIs("普清")) return QualityRow{"hc", "普清", urls.hc};
  return std::nullopt;
}

int qualityNumberOf(std::string_view key) {
  if (key == "flv") return 0;
  if (key == "hc") return 1;
  if (key == "hd") return 2;
  if (key == "he") return 3;
  return -1;
}

Text videoPageOf(const Text& videoId) { return "http://" + videoHost() + "/video/" + videoId; }

Result<Text> resolveFileAgain(const FileSource& source, const std::atomic<bool>* stop) {
  const VideoFound found = fetchVideo(videoIdOf(source.pageAddress), stop);
  if (isSet(stop)) return Status::failure(Cause::cancelled);
  const Text* urls[] = {&found.urls.flv, &found.urls.hc, &found.urls.hd, &found.urls.he};
  if (source.quality >= 0 && source.quality < 4 && !urls[source.quality]->empty()) {
    return *urls[source.quality];
  }
  if (!found.failedRequest.ok()) return found.failedRequest;
  return Status::failure(Cause::qualityGone);
}

VideoFound fetchVideo(const Text& videoId, const std::atomic<bool>* stop) {
  VideoFound found;
  found.videoId = videoId;
  RegexMatcher matcher;
  Status pageFailure;
  const Text page = web::fetchText(videoPageOf(videoId), stop, &pageFailure);
  matcher.create(kTitlePattern, page);
  found.title = matcher.submatchText(1, 1);
  const Text scratchPath = scratchFilePath();
  if (found.title.empty()) found.failedRequest = pageFailure;
  if (found.title.empty() || isSet(stop)) return found;

  Status answerFailure;
  const Bytes answer = web::plainHttpGet(
      "http://" + mainHost() + "/insite/get-video-info?flex=true&videoId=" + videoId, stop,
      &answerFailure);
  if (isSet(stop)) return found;
  found.failedRequest = answerFailure;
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
  const bool written = context.writeRows([&context, &controls, &found, parseMode] {
    const Text page = videoPageOf(found.videoId);
    std::vector<ResultRecord> records;
    Control list = Control::超级列表框1;
    if (parseMode == 1) {
      for (const QualityRow& row : singleModeRows(found.urls)) {
        records.push_back(resultRecordOf(row, found.title, page));
      }
    } else {
      list = Control::超级列表框2;
      // The preference is the text of `组合框1` as it stands when a rule reads it.
      const auto row =
          batchModeRow(found.urls, [&controls] { return controls.text(Control::组合框1); });
      if (row) records.push_back(resultRecordOf(*row, found.title, page));
    }
    if (context.results != nullptr && !records.empty()) {
      context.results->postAppend(list, std::move(records));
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
