#pragma once
// What a typed address names on the site. A share link carries more than the
// plain address ("?from=share", "#top", a trailing "/"): the video id, the
// playlist's id and the artist's path each end at the first "?", "#" or "/", so
// such a link resolves like the plain address.

#include <string_view>

#include "text/text.h"

namespace mvgrab::resolver {

// The video id of an MV address: the part after "video/" (the part after the
// last "/" when there is none, the whole address without any "/"), ending at the
// first "?", "#" or "/".
Text videoIdOf(std::string_view address);

// The playlist's page: the address without its query or fragment, ending with
// the playlist's id (the part after "playlist/").
Text playlistPageOf(std::string_view address);

// The pages of a fan-club address. `page` is the address as typed without its
// share tail ("?…", "#…"): "…/<artist>/index" and "…/<artist>/" are both fetched as
// they stand; the artist's name alone ("…/mv-all/<artist>") names its folder
// "…/<artist>/". `listingPrefix` is the folder of the listing pages: `page` up to
// its last "/". `folderPage` is the artist's page inside that folder
// ("…/<artist>/index"), which the site serves where it does not serve the folder's
// own address.
struct FanClubPages {
  Text page;
  Text listingPrefix;
  Text folderPage;
};
FanClubPages fanClubPagesOf(std::string_view address);

}  // namespace mvgrab::resolver
