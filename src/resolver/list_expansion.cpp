#include "resolver/list_expansion.h"

#include <string>
#include <vector>

#include "regex/regex_matcher.h"
#include "resolver/site_address.h"
#include "resolver/video_fetches.h"
#include "resolver/video_resolution.h"
#include "web/text_helpers.h"
#include "web/web_request.h"

namespace mvgrab::resolver {
namespace {

// One id per line: the last item's, from its data-id value to the line's last digit.
constexpr const char* kPlaylistPattern = R"re(data-index=".+" data-id=(.+\d))re";
// One id per line: the last link whose id has 3 to 8 characters.
constexpr const char* kListingPattern = R"re(title=".+" href="/video/(.{3,8})"><)re";

// "正在解析第3页/共12页" with the unit "页".
Text progressText(int i, int n, std::string_view unit) {
  const Text unitText = text::cp936(unit);
  return text::cp936("正在解析第") + std::to_string(i) + unitText + text::cp936("/共") +
         std::to_string(n) + unitText;
}

// The page as fetchText gives it (the listing pages' webRequestText with every option
// at its default is the same request); the run's stop cancels the request.
// `failure` receives why the request failed.
Text fetchPage(const ResolutionContext& context, const Text& address, Status& failure) {
  return web::fetchText(address, context.stopRequested, &failure);
}

// Resolves the ids that the matcher found in batch mode: fetched up to four at a
// time, shown one after another in page order.
void resolveMatches(const ResolutionContext& context, const RegexMatcher& matcher) {
  ControlOperations& controls = context.controls;
  const int count = matcher.matchCount();
  std::vector<Text> videoIds;
  for (int i = 1; i <= count; ++i) videoIds.push_back(matcher.submatchText(i, 1));
  VideoFetches fetches(videoIds, context.stopRequested);
  for (int i = 1; i <= count && !context.stopping(); ++i) {
    controls.processPendingEvents();
    controls.setStatusText(progressText(i, count, "页"));
    context.showVideoId(videoIds[i - 1]);
    const VideoFound found = fetches.take(i - 1);
    if (context.report != nullptr && !context.stopping()) {
      context.report->videoFound(videoIds[i - 1], found);
    }
    showVideo(context, found, 2);
    controls.processPendingEvents();
  }
}

// The last status of a finished list run, then the batch download when asked for.
void finishListRun(const ResolutionContext& context, std::string_view doneText) {
  if (context.stopping()) return;
  context.controls.setStatusText(text::cp936(doneText));
  if (context.controls.isChecked(Control::选择框3) != 0) context.runBatchDownload();
}

}  // namespace

void expandPlaylist(const ResolutionContext& context, const Text& address) {
  ControlOperations& controls = context.controls;
  RegexMatcher matcher;
  context.showParseMode(2);
  controls.setStatusText(text::cp936("正在解析悦单页面信息..."));
  // A share link's query or fragment is no part of the playlist.
  Status failedRequest;
  matcher.create(kPlaylistPattern, fetchPage(context, playlistPageOf(address), failedRequest));
  if (context.stopping()) return;
  if (matcher.matchCount() == 0) {
    context.reportPageFailed(address, failedRequest);
    showFailure(controls, failedRequest);
    return;
  }
  resolveMatches(context, matcher);
  finishListRun(context, "悦单解析完成！");
}

void expandFanClub(const ResolutionContext& context, const Text& address) {
  ControlOperations& controls = context.controls;
  context.showParseMode(2);
  controls.setStatusText(text::cp936("正在解析饭团页面信息..."));
  // The page as typed, without a share link's tail; the listing pages sit beside it.
  const FanClubPages pages = fanClubPagesOf(address);
  Status failedRequest;
  Text countText = web::textBetween(fetchPage(context, pages.page, failedRequest),
                                    text::cp936("共"), text::cp936("页"));
  if (countText.empty() && !context.stopping() && pages.page == pages.listingPrefix) {
    // The folder's own address is not served everywhere: the artist's page inside it is.
    Status ignored;
    countText = web::textBetween(fetchPage(context, pages.folderPage, ignored), text::cp936("共"),
                                 text::cp936("页"));
  }
  if (context.stopping()) return;
  if (countText.empty()) {
    context.reportPageFailed(address, failedRequest);
    showFailure(controls, failedRequest);
    return;
  }
  const int pageCount = text::toInteger(countText);
  const Text& prefix = pages.listingPrefix;
  int emptyInARow = 0;
  for (int i = 1; i <= pageCount && !context.stopping(); ++i) {
    controls.processPendingEvents();
    controls.setStatusText(progressText(i, pageCount, "部分"));
    controls.processPendingEvents();
    const bool linked = expandFanClubPage(context, prefix + "toNew/" + std::to_string(i));
    controls.processPendingEvents();
    emptyInARow = linked ? 0 : emptyInARow + 1;
    if (emptyInARow == kMaxEmptyListingPagesInARow) break;
  }
  finishListRun(context, "饭团解析完成！");
}

bool expandFanClubPage(const ResolutionContext& context, const Text& pageAddress) {
  RegexMatcher matcher;
  Status failedRequest;
  matcher.create(kListingPattern, fetchPage(context, pageAddress, failedRequest));
  if (matcher.matchCount() == 0) {
    context.reportPageFailed(pageAddress, failedRequest);
    if (!context.stopping()) showFailure(context.controls, failedRequest);
    return false;
  }
  resolveMatches(context, matcher);
  return true;
}

}  // namespace mvgrab::resolver
