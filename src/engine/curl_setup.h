#pragma once
// libcurl must be initialised once per process before any handle is made; the
// engine does it itself so it does not depend on the web module having run first.

#include <string>

namespace mvgrab::engine {

void ensureCurlReady();

// Trusts the PEM text `authorities` for https on `handle` (libcurl copies it);
// null or empty leaves the system's bundle.
void setAuthorities(void* handle, const std::string* authorities);

}  // namespace mvgrab::engine
