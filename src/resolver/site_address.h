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

// The artist's page of a fan-club address: the address up to the artist's path
// (the part after "fanclub/mv-all/") and a "/", the folder of its listing pages.
Text artistPageOf(std::string_view address);

}  // namespace mvgrab::resolver
