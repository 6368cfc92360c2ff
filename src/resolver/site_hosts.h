#pragma once
// The site's two host names, each "host" or "host:port". They are read each time
// they are needed: MVGRAB_VIDEO_HOST and MVGRAB_MAIN_HOST when set (so a test or
// the demo can point the resolver at a local server), else the hosts the program's
// settings gave (setConfiguredSiteHosts), else neutral placeholders.

#include <string>
#include <string_view>

#include "text/text.h"

namespace mvgrab::resolver {

// The host of the MV pages ("/video/<id>"); "v.mvsite.example" when not set.
Text videoHost();
// The host of the video-info answers; "www.mvsite.example" when not set.
Text mainHost();

// The hosts stored in the settings, for the next request on; an empty one is not
// set. Callable from any thread; the environment still takes precedence.
void setConfiguredSiteHosts(const Text& videoHost, const Text& mainHost);
// False while either host is still its placeholder: no request can reach the site.
bool siteHostsSet();

// True for "host" and "host:port" (a name or address of letters, digits, ".", "-",
// "_", or a bracketed IPv6 address; a port of 1 to 65535).
bool isHostSetting(std::string_view value);
// One line (UTF-8) per host setting that is set and does not parse, naming its
// variable; empty when both are usable.
std::string hostSettingProblems();

}  // namespace mvgrab::resolver
