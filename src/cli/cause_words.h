#pragma once
// A failure's cause as mvgrab-cli puts it on a line: the words the window uses for
// the same cause, in the language of the messages, and, when the request went
// through a proxy and the cause is one of reaching a server, the proxy named
// (through a proxy, "connection refused" is the proxy's refusal).

#include <string>

#include "base/result.h"

namespace mvgrab::cli {

// The proxy the requests go through, as it may be shown (its password hidden);
// empty when none. Set once before any request.
void setProxyInUse(const std::string& proxy);
// The proxy of the run: `configured` (the option or the settings file) when set,
// else the environment's http_proxy or all_proxy when no no_proxy narrows it.
std::string proxyOfRun(const std::string& configured);

// `cause` in words of `language`, the proxy named where it is the one that failed.
std::string causeWords(const Status& cause, Language language);

}  // namespace mvgrab::cli
