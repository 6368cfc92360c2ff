#pragma once
// One video id into result rows: the MV page gives the title, the video-info
// answer gives one file address per quality.

#include "resolver/resolution_context.h"
#include "text/text.h"

namespace mvgrab::resolver {

// Resolves `videoId` and appends its rows: with `parseMode` 1 one row per quality
// into `超级列表框1`, otherwise at most one row, in the preferred quality of
// `组合框1`, into `超级列表框2`. Ends with a status text. The id and mode are the
// run's own, so a later request cannot change them under way.
void resolveVideo(const ResolutionContext& context, const Text& videoId, int parseMode);

// "http:" + the bytes from the first "//" + key in the scratch file up to the first
// "&" after it (cut at a zero byte); empty when the key or the "&" is missing.
Text extractQualityUrl(const Text& scratchPath, const Text& key);

}  // namespace mvgrab::resolver
