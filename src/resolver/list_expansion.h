#pragma once
// Playlist (悦单) and fan-club (饭团) pages into one batch row per video.
//
// Each run takes the address its request was made with, shows the mode 2 and each
// id as it shows that video (ValuesInUse); the ids and the mode it resolves with are
// its own. The videos of a page are fetched up to four at a time and shown in page
// order. When `选择框3` is ticked, a finished run ends with the batch-download action.
// A run that is stopped ends before its next window call, showing nothing more.

#include "resolver/resolution_context.h"
#include "text/text.h"

namespace mvgrab::resolver {

// A fan-club walk ends after this many listing pages in a row without a video link,
// so a site that claims more pages than it has cannot keep a run going for weeks.
constexpr int kMaxEmptyListingPagesInARow = 10;

// Resolves every video listed on the playlist page at `address`, in page order.
void expandPlaylist(const ResolutionContext& context, const Text& address);

// Reads the page count from the artist page at `address` (as typed, without a share
// link's "?…" or "#…"; a folder address "…/<artist>/" the site does not serve is read
// from "…/<artist>/index") and walks the listing pages: the address up to its last
// "/", then "toNew/" and the page number.
void expandFanClub(const ResolutionContext& context, const Text& address);
// Resolves every video linked from one listing page; false when it held no link.
bool expandFanClubPage(const ResolutionContext& context, const Text& pageAddress);

}  // namespace mvgrab::resolver
