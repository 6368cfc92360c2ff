#pragma once
// libcurl must be initialised once per process before any handle is made; the
// engine does it itself so it does not depend on the web module having run first.

namespace mvgrab::engine {

void ensureCurlReady();

}  // namespace mvgrab::engine
