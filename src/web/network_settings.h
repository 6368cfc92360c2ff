#pragma once
// How both front ends reach the network: a proxy for every request and download,
// and authorities trusted for https besides the system's (a private mirror's CA).
// The rules of a usable value live here, beside the curl set-up that uses them.

#include <string>
#include <string_view>

#include "base/result.h"

using CURL = void;

namespace mvgrab::web {

struct NetworkSettings {
  // "http://", "https://" or "socks5h://", with an optional "user:password@";
  // empty: the environment's proxy variables, as libcurl reads them.
  std::string proxy;
  std::string caFile;  // a PEM file of authorities added to the system's; empty: none

  bool operator==(const NetworkSettings&) const = default;
};

// True for a proxy address libcurl is given as it is: one of the three schemes, a
// host, an optional port, nothing after the host but "/", no blank or control character.
bool isProxySetting(std::string_view proxy);

// The proxy as it may be logged or shown: a password becomes "***".
std::string proxyForLog(std::string_view proxy);

// The PEM text of the system's authorities (libcurl's bundle) followed by those of
// `caFile`: libcurl's CA options each replace the bundle, so an added authority
// comes as one combined text. A failure names the file and what is wrong with it
// (missing, not a regular file, no certificate in it, larger than 4 MiB).
Result<std::string> combinedAuthorities(const std::string& caFile);

// Sets the handle's proxy and authorities: `proxy` empty leaves libcurl's default
// (the environment's variables); `authorities` empty leaves the system's bundle.
void applyNetwork(CURL* handle, const std::string& proxy, const std::string& authorities);

}  // namespace mvgrab::web
