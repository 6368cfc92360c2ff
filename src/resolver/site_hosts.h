#pragma once
// The site's two host names. They are settings, read from the environment each
// time they are needed, so a test or the demo can point the resolver at a local
// server: MVGRAB_VIDEO_HOST and MVGRAB_MAIN_HOST, each "host" or "host:port".

#include <string>
#include <string_view>

#include "text/text.h"

namespace mvgrab::resolver {

// The host of the MV pages ("/video/<id>"); "v.mvsite.example" when not set.
Text videoHost();
// The host of the video-info answers; "www.mvsite.example" when not set.
Text mainHost();

// True for "host" and "host:port" (a name or address of letters, digits, ".", "-",
// "_", or a bracketed IPv6 address; a port of 1 to 65535).
bool isHostSetting(std::string_view value);
// One line (UTF-8) per host setting that is set and does not parse, naming its
// variable; empty when both are usable.
std::string hostSettingProblems();

}  // namespace mvgrab::resolver
