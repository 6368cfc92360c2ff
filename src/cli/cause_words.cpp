#include "cli/cause_words.h"

#include <cstdlib>

#include "cli/messages.h"
#include "web/network_settings.h"

namespace mvgrab::cli {
namespace {

std::string g_proxyInUse;

std::string environmentValue(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// The causes of not reaching the other end: through a proxy, that end is the proxy.
bool reachingCause(Cause cause) {
  switch (cause) {
    case Cause::connectionRefused:
    case Cause::hostUnreachable:
    case Cause::cannotConnect:
    case Cause::proxyNotFound:
    case Cause::timedOut:
    case Cause::connectionReset:
    case Cause::emptyAnswer:
    case Cause::secureConnectionFailed:
      return true;
    default:
      return false;
  }
}

}  // namespace

void setProxyInUse(const std::string& proxy) {
  g_proxyInUse = proxy.empty() ? std::string() : web::proxyForLog(proxy);
}

std::string proxyOfRun(const std::string& configured) {
  if (!configured.empty()) return configured;
  // Which addresses no_proxy exempts is libcurl's to decide: with it set, no
  // proxy is named rather than a wrong one.
  if (!environmentValue("no_proxy", "NO_PROXY").empty()) return {};
  std::string proxy = environmentValue("http_proxy", "HTTP_PROXY");
  if (proxy.empty()) proxy = environmentValue("all_proxy", "ALL_PROXY");
  return proxy;
}

std::string causeWords(const Status& cause, Language language) {
  std::string words = cause.words(language);
  const Cause outer = cause.inner() != Cause::none ? cause.inner() : cause.cause();
  if (!g_proxyInUse.empty() && reachingCause(outer)) {
    words = formatted(messagesIn(language).throughProxy, {words, g_proxyInUse});
  }
  return words;
}

}  // namespace mvgrab::cli
