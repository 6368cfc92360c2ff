#pragma once
// Owners of libcurl's handles and the one way to read a part of a parsed address,
// the same for the web layer and the engine.

#include <curl/curl.h>

#include <memory>
#include <string>

namespace mvgrab {

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlUrlHandle = std::unique_ptr<CURLU, CurlUrlDeleter>;

// The part of `url` as libcurl gives it; empty when the address has none.
inline std::string curlUrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace mvgrab
