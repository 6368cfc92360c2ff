#pragma once
// Playlist (悦单) and fan-club (饭团) pages into one batch row per video.
//
// Each run takes the address its request was made with, sets `parseMode` to 2 and
// shows each id in `currentVideoId` as it resolves it; the ids and the mode it
// hands to resolveVideo are its own. When `选择框3` is ticked, a finished run ends
// with the batch-download action.

#include "resolver/resolution_context.h"
#include "text/text.h"

namespace mvgrab::resolver {

// Resolves every video listed on the playlist page at `address`, in page order.
void expandPlaylist(const ResolutionContext& context, const Text& address);

// Reads the page count from the artist page at `address` and walks the listing
// pages: the address up to its last "/", then "toNew/" and the page number.
void expandFanClub(const ResolutionContext& context, const Text& address);
// Resolves every video linked from one listing page.
void expandFanClubPage(const ResolutionContext& context, const Text& pageAddress);

}  // namespace mvgrab::resolver
