#include "resolver/site_hosts.h"

#include <cstdlib>

namespace mvgrab::resolver {
namespace {

Text hostSetting(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0' ? Text(value) : Text(fallback);
}

}  // namespace

Text videoHost() { return hostSetting("MVGRAB_VIDEO_HOST", "v.mvsite.example"); }

Text mainHost() { return hostSetting("MVGRAB_MAIN_HOST", "www.mvsite.example"); }

}  // namespace mvgrab::resolver
