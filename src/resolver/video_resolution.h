#pragma once
// One video id into result rows: the MV page gives the title, the video-info
// answer gives one file address per quality.
//
// The work has two halves. fetchVideo makes the two requests and reads the answer
// through the scratch file; it makes no window call, so several videos may be
// fetched at once on different threads. showVideo hands what was found to the
// result lists (resolver/result_lists.h), which take it on the window's thread.

#include <atomic>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "resolver/resolution_context.h"
#include "text/text.h"

namespace mvgrab::resolver {

// One file address per quality key of the video-info answer; empty when absent.
struct QualityUrls {
  Text hc, hd, he, flv;
  bool allEmpty() const { return hc.empty() && hd.empty() && he.empty() && flv.empty(); }
};

// One result row as the quality rules choose it: the key whose address it carries
// ("hc", "hd", "he", "flv"), the quality name it shows ("普清", "高清", "超清";
// UTF-8) and the address.
struct QualityRow {
  std::string_view key;
  std::string_view quality;
  Text url;
};

// The single-page rows: one per quality present, in the order hc, hd, he; the
// fallback file (listed as 普清) only when there is no super-high quality.
std::vector<QualityRow> singleModeRows(const QualityUrls& urls);
// The batch row: the first rule that holds decides, none when no rule does.
// `preference` gives the preferred quality name (code page 936) and is asked
// afresh by every rule that needs it.
std::optional<QualityRow> batchModeRow(const QualityUrls& urls,
                                       const std::function<Text()>& preference);

// What the two requests of one video found.
struct VideoFound {
  Text videoId;
  Text title;  // empty: the MV page failed, and the video-info answer was not asked for
  QualityUrls urls;
  Status failedRequest;  // why the request that brought nothing failed, if it did
};

// Fetches the MV page of `videoId`, then (when it has a title and `stop` is not set)
// its video-info answer, which goes through the scratch file. `stop` (may be null)
// also cancels a request under way.
VideoFound fetchVideo(const Text& videoId, const std::atomic<bool>* stop);

// Shows what fetchVideo found: with `parseMode` 1 one row per quality into
// `超级列表框1`, otherwise at most one row, in the preferred quality of `组合框1`,
// into `超级列表框2`; the rows go to the context's result lists as one group. Ends
// with a status text. Shows nothing once the run is stopping.
void showVideo(const ResolutionContext& context, const VideoFound& found, int parseMode);

// Both halves on the calling thread. The id and mode are the run's own, so a later
// request cannot change them under way.
void resolveVideo(const ResolutionContext& context, const Text& videoId, int parseMode);

// The number a file's record keeps for a quality key: "flv" 0, "hc" 1, "hd" 2,
// "he" 3; -1 for any other.
int qualityNumberOf(std::string_view key);
// The MV page of `videoId` as fetchVideo asks for it: "http://<video host>/video/<id>".
Text videoPageOf(const Text& videoId);
// The page a file address came from and its quality, as the resolver wrote its row.
struct FileSource {
  Text pageAddress;  // empty: unknown
  int quality = -1;  // qualityNumberOf; -1: unknown
  bool known() const { return !pageAddress.empty() && quality >= 0; }
  bool operator==(const FileSource&) const = default;
};
// The file address that `source`'s page gives for its quality now (the page is
// fetched again, then its video-info answer). A failure names the request that
// failed, or says that the quality is gone. `stop` (may be null) cancels.
Result<Text> resolveFileAgain(const FileSource& source, const std::atomic<bool>* stop);

// "http:" + the bytes from the first "//" + key in the scratch file up to the first
// "&" after it (cut at a zero byte); empty when the key or the "&" is missing.
Text extractQualityUrl(const Text& scratchPath, const Text& key);

}  // namespace mvgrab::resolver
