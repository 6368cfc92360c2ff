// Placeholder until the web request lands.
#include "web/web_request.h"

namespace mvgrab::web {
void initWebAccess() {}
Bytes webRequest(const Text&, const WebRequestOptions&) { return {}; }
Text webRequestText(const Text&, const WebRequestOptions&) { return {}; }
Text fetchText(const Text&) { return {}; }
Bytes utf8ToWide(const Bytes&) { return {}; }
Bytes utf8ToAnsi(const Bytes&) { return {}; }
Bytes plainHttpGet(const Text&) { return {}; }
}  // namespace mvgrab::web
