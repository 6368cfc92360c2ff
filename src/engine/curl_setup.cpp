#include "engine/curl_setup.h"

#include <curl/curl.h>

#include <mutex>

namespace mvgrab::engine {

void ensureCurlReady() {
  static std::once_flag once;
  // curl_global_init is reference counted, so a second call from the web module is harmless.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace mvgrab::engine
