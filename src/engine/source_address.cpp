/*
 * String helpers for a task's address and paths: they check that an address is http or https with
 * a host, build the Referer and request header lines, turn a folder target into a file path, build
 * the ".part" and numbered alternative names, and strip line breaks from texts copied into a task.
 */
#include "engine/source_address.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>

#include "base/curl_handles.h"
#include "engine/curl_setup.h"

namespace mvgrab::engine {

bool isFetchableAddress(const std::string& address) {
  // The URL parser forgives "http:///path" by taking the path as host; an address
  // whose authority is empty has no host.
  const auto schemeEnd = address.find("://");
  if (schemeEnd == std::string::npos || schemeEnd + 3 >= address.size() ||
      std::string_view("/?#").find(address[schemeEnd + 3]) != std::string_view::npos) {
    return false;
  }
  ensureCurlReady();
  CurlUrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) {
    return false;
  }
  const std::string scheme = curlUrlPart(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") return false;
  return !curlUrlPart(url.get(), CURLUPART_HOST).empty();
}

std::string defaultReferer(const std::string& address) {
  const auto slash = address.rfind('/');
  return slash == std::string::npos ? address : address.substr(0, slash + 1);
}

std::string resolveTargetPath(const std::string& targetPath, const std::string& address) {
  if (targetPath.empty() || targetPath.back() != '/') return targetPath;
  std::string path = address.substr(0, address.find_first_of("?#"));
  const auto schemeEnd = path.find("://");
  if (schemeEnd != std::string::npos) {
    const auto pathStart = path.find('/', schemeEnd + 3);
    path = pathStart == std::string::npos ? std::string() : path.substr(pathStart);
  }
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  return targetPath + name;
}

std::string withoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string replaceFileName(const std::string& path, const std::string& name) {
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + name;
}

std::string fileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string partPathOf(const std::string& targetPath) { return targetPath + ".part"; }

std::string fullPathOf(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  std::error_code error;
  // When the working folder cannot be read, the path is returned as given.
  const std::filesystem::path full = std::filesystem::absolute(path, error);
  return error ? path : full.string();
}

std::string numberedCandidate(const std::string& path, int n) {
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  // Example: "dir/a.b.flv" with n 2 gives "dir/a.b (2).flv"; a dot in a folder name ("d.x/file")
  // lies before nameStart, so " (2)" goes at the end.
  auto dot = path.rfind('.');
  // A leading dot ("dir/.hidden") is part of the name, not an extension.
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

std::vector<std::string> taskRequestHeaders(const std::string& address,
                                            const std::string& referer) {
  return {"User-Agent: MVGrab/1.5",
          "Referer: " + (referer.empty() ? defaultReferer(address) : referer)};
}

}  // namespace mvgrab::engine
