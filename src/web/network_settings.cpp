/*
 * Checks and prepares the network settings before libcurl sees them. isProxySetting accepts a
 * proxy only when it is written out with http, https or socks5h and holds nothing but a host, a
 * port and an optional "/". proxyForLog hides a password, and combinedAuthorities appends the
 * user's PEM file to the text of libcurl's default bundle. That combined text is what applyNetwork
 * expects as `authorities` when it sets an easy handle's proxy and trusted authorities.
 */
#include "web/network_settings.h"

#include <curl/curl.h>

#include <memory>

#include "base/curl_handles.h"
#include "base/regular_file.h"

namespace mvgrab::web {
namespace {

// A PEM file of authorities is a few hundred kilobytes at most.
constexpr std::size_t kMostAuthorityBytes = std::size_t{4} << 20;

// Where libcurl finds the system's authorities when it is told nothing.
std::string systemBundlePath() {
  // A fresh handle reports libcurl's built-in bundle path; no handle, or no path, gives "".
  CurlEasyHandle handle(curl_easy_init());
  char* path = nullptr;
  if (!handle || curl_easy_getinfo(handle.get(), CURLINFO_CAINFO, &path) != CURLE_OK ||
      path == nullptr) {
    return {};
  }
  return path;
}

}  // namespace

bool isProxySetting(std::string_view proxy) {
  for (const char c : proxy) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  CurlUrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(proxy).c_str(),
                           CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return false;
  }
  const std::string scheme = curlUrlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https" && scheme != "socks5h") return false;
  if (!proxy.starts_with(scheme + "://")) return false;  // written out, not guessed
  const std::string path = curlUrlPart(url.get(), CURLUPART_PATH);
  return !curlUrlPart(url.get(), CURLUPART_HOST).empty() && (path.empty() || path == "/") &&
         curlUrlPart(url.get(), CURLUPART_QUERY).empty() &&
         curlUrlPart(url.get(), CURLUPART_FRAGMENT).empty();
}

std::string proxyForLog(std::string_view proxy) {
  const auto schemeEnd = proxy.find("://");
  const std::size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const auto at = proxy.find('@', start);
  if (at == std::string_view::npos) return std::string(proxy);
  const std::string_view user = proxy.substr(start, at - start);
  const auto colon = user.find(':');
  if (colon == std::string_view::npos) return std::string(proxy);
  return std::string(proxy.substr(0, start)) + std::string(user.substr(0, colon)) + ":***" +
         std::string(proxy.substr(at));
}

Result<std::string> combinedAuthorities(const std::string& caFile) {
  Result<std::string> added = readRegularFile(caFile, kMostAuthorityBytes);
  if (!added) {
    return Status::failure(Cause::inItsOwnWords, caFile + ": " + added.reason());
  }
  if (added->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return Status::failure(Cause::inItsOwnWords, caFile + ": no PEM certificate in it");
  }
  std::string combined;
  if (const std::string bundle = systemBundlePath(); !bundle.empty()) {
    // A system without a bundle file trusts only the added authorities.
    combined = readRegularFile(bundle, std::size_t{16} << 20).valueOr({});
  }
  // Keeps the added file's first BEGIN line on a line of its own.
  if (!combined.empty() && combined.back() != '\n') combined.push_back('\n');
  return combined + *added;
}

void applyNetwork(CURL* handle, const std::string& proxy, const std::string& authorities) {
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.empty() ? nullptr : proxy.c_str());
  if (!authorities.empty()) {
    // CURL_BLOB_COPY makes libcurl keep its own copy, so `authorities` need not outlive this call.
    curl_blob blob{const_cast<char*>(authorities.data()), authorities.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  }
}

}  // namespace mvgrab::web
