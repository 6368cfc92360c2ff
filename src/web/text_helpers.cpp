// Placeholder until the text helpers land.
#include "web/text_helpers.h"

namespace mvgrab::web {
Text textBetween(std::string_view, std::string_view, std::string_view, int, bool) { return {}; }
Text headerValue(std::string_view) { return {}; }
Text urlHost(std::string_view, bool, bool) { return {}; }
int urlPort(std::string_view) { return 80; }
Text urlPath(std::string_view) { return "/"; }
}  // namespace mvgrab::web
