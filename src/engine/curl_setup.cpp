#include "engine/curl_setup.h"

#include <curl/curl.h>

#include <mutex>

namespace mvgrab::engine {

void ensureCurlReady() {
  static std::once_flag once;
  // curl_global_init is reference counted, so a second call from the web module is harmless.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void setAuthorities(void* handle, const std::string* authorities) {
  if (authorities == nullptr || authorities->empty()) return;
  curl_blob blob{const_cast<char*>(authorities->data()), authorities->size(), CURL_BLOB_COPY};
  curl_easy_setopt(static_cast<CURL*>(handle), CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace mvgrab::engine
