#pragma once
// The HTTP request routine the page parsers use, on libcurl, and the plain GET
// used for the video-info answer.

#include <atomic>
#include <optional>

#include "base/result.h"
#include "text/text.h"
#include "web/transfer_settings.h"

namespace mvgrab::web {

// Optional parameters. A pointer names the caller's variable for an in/out or out
// value; a null pointer means "not supplied". `cookies` and `proxy` change the
// request's behaviour merely by being supplied (even empty).
struct WebRequestOptions {
  int method = 0;                   // 0 GET, 1 POST
  Text postText;                    // form body of a POST when *postBytes is empty
  Text* cookies = nullptr;          // in/out: sent, then merged with the answer's cookies
  Text* returnedCookies = nullptr;  // out: the cookies this answer set, "a=1; b=2"
  Text* headers = nullptr;          // in/out: extra lines; the defaults are added in place
  Text* location = nullptr;         // out: the Location value, or the raw header text
  bool noRedirect = false;
  Bytes* postBytes = nullptr;  // in/out: the body of a POST
  std::optional<Text> proxy;   // supplied: every request goes through this HTTP proxy
  Text* rawHeaders = nullptr;  // out: status line and header lines, each ending CR LF
  // Once true the request ends as a failure (noticed within about a second); may be null.
  const std::atomic<bool>* cancel = nullptr;
  // out: why the request failed (refused, host not found, HTTP 404, timed out, ...);
  // ok after a good answer.
  Status* failure = nullptr;
};

// Must run once before any thread makes a request (curl_global_init).
void initWebAccess();

// Every request works within transferSettings(): a body past its size bound, a
// request past its time limit, a cancelled one and a redirect from https to http
// give the empty result (the out-values may have changed).
Bytes webRequest(const Text& url, const WebRequestOptions& options = {});
Text webRequestText(const Text& url, const WebRequestOptions& options = {});
// The address alone; `cancel` (may be null) ends the request as a failure; `failure`
// (may be null) receives why the request failed, as WebRequestOptions::failure does.
Text fetchText(const Text& url, const std::atomic<bool>* cancel = nullptr,
               Status* failure = nullptr);

// UTF-16LE bytes of UTF-8 bytes; code-page-936 bytes of UTF-8 bytes.
Bytes utf8ToWide(const Bytes& utf8);
Bytes utf8ToAnsi(const Bytes& utf8);

// GET over HTTP/1.0 with its own user agent and one "Accept: */*" line; no cookies,
// no proxy but the program's (transferSettings()), no cache, no charset conversion. The body
// whatever the status; the bytes so far when the connection breaks; empty when nothing could be
// fetched, and when the request fails as webRequest's does (size bound, time limit, `cancel`).
// `failure` (may be null) receives why the request failed.
Bytes plainHttpGet(const Text& url, const std::atomic<bool>* cancel = nullptr,
                   Status* failure = nullptr);

}  // namespace mvgrab::web
