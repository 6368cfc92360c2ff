#include "resolver/video_resolution.h"

#include <algorithm>

#include "regex/regex_matcher.h"
#include "resolver/scratch_file.h"
#include "resolver/site_hosts.h"
#include "web/web_request.h"

namespace mvgrab::resolver {
namespace {

// The title is the content of the meta line that follows the first `title"`.
constexpr const char* kTitlePattern = R"re(title"[\s\S]*?content="(.+)"/>)re";

// One file address per quality key of the video-info answer.
struct QualityUrls {
  Text hc, hd, he, flv;
  bool allEmpty() const { return hc.empty() && hd.empty() && he.empty() && flv.empty(); }
};

QualityUrls readQualityUrls(const Text& scratchPath) {
  return {extractQualityUrl(scratchPath, "hc"), extractQualityUrl(scratchPath, "hd"),
          extractQualityUrl(scratchPath, "he"), extractQualityUrl(scratchPath, "flv")};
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

void resolveVideo(const ResolutionContext& context, const Text& videoId, int parseMode) {
  ControlOperations& controls = context.controls;
  RegexMatcher matcher;
  const Text page = web::fetchText("http://" + videoHost() + "/video/" + videoId);
  matcher.create(kTitlePattern, page);
  const Text title = matcher.submatchText(1, 1);
  const Text scratchPath = scratchFilePath();
  if (title.empty()) {
    controls.setStatusText(failureText());
    return;
  }
  if (context.stopping()) return;

  const Bytes answer = web::plainHttpGet("http://" + mainHost() +
                                         "/insite/get-video-info?flex=true&videoId=" + videoId);
  // When the answer cannot be stored safely nothing trustworthy can be read back,
  // so the video counts as not found rather than being read from a stale file.
  const QualityUrls urls =
      writeScratchFile(scratchPath, answer) ? readQualityUrls(scratchPath) : QualityUrls{};
  controls.processPendingEvents();
  if (urls.allEmpty()) {
    controls.setStatusText(failureText());
    return;
  }
  if (parseMode == 1) {
    appendSingleRows(controls, urls, title);
  } else {
    appendBatchRow(controls, urls, title);
  }
  controls.setStatusText(text::cp936("当前页解析完成！"));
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
