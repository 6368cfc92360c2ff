#pragma once
// The site's two host names. They are settings, read from the environment each
// time they are needed, so a test or the demo can point the resolver at a local
// server: MVGRAB_VIDEO_HOST and MVGRAB_MAIN_HOST, each "host" or "host:port".

#include "text/text.h"

namespace mvgrab::resolver {

// The host of the MV pages ("/video/<id>"); "v.mvsite.example" when not set.
Text videoHost();
// The host of the video-info answers; "www.mvsite.example" when not set.
Text mainHost();

}  // namespace mvgrab::resolver
