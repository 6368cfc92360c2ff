// Placeholder until the web subsystem lands.
#include "web/cookies.h"
#include "web/text_helpers.h"
#include "web/web_request.h"

namespace mvgrab::web {
// Each of these definitions ignores its arguments and returns a fixed answer: an empty Text or
// Bytes, port 80 from urlPort, "/" from urlPath. initWebAccess does nothing, so calling it any
// number of times has no effect.
Text textBetween(std::string_view, std::string_view, std::string_view, int, bool) { return {}; }
Text headerValue(std::string_view) { return {}; }
Text urlHost(std::string_view, bool, bool) { return {}; }
int urlPort(std::string_view) { return 80; }
Text urlPath(std::string_view) { return "/"; }
// Returns a copy of the first argument unchanged; neither cookie string is modified.
Text mergeCookies(Text& cookies, Text&) { return cookies; }
void initWebAccess() {}
Bytes webRequest(const Text&, const WebRequestOptions&) { return {}; }
Text webRequestText(const Text&, const WebRequestOptions&) { return {}; }
Text fetchText(const Text&) { return {}; }
Bytes utf8ToWide(const Bytes&) { return {}; }
Bytes utf8ToAnsi(const Bytes&) { return {}; }
Bytes plainHttpGet(const Text&) { return {}; }
}  // namespace mvgrab::web
