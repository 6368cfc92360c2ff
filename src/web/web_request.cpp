#include "web/web_request.h"

#include <iconv.h>

#include <chrono>

#include "text/encoding.h"
#include "web/cookies.h"
#include "web/curl_transfer.h"
#include "web/text_helpers.h"

namespace mvgrab::web {
namespace {

constexpr char kCrLf[] = "\r\n";
constexpr char kDefaultUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; 306KD; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";
constexpr char kPlainUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
// The header text is read into a buffer of this size; a longer one does not fit.
constexpr int kRawHeaderBuffer = 5000;
// "utf-8" in the body counts only when it begins before this 1-based position.
constexpr int kUtf8MarkLimit = 500;
// A server that answers "301" to every repetition is asked this often, no more.
constexpr int kMaxRepetitions = 10;

// The caller's in/out and out variables, or local stand-ins for those not supplied.
class CallState {
 public:
  explicit CallState(const WebRequestOptions& o)
      : options(o),
        cookies(o.cookies ? *o.cookies : m_cookies),
        returnedCookies(o.returnedCookies ? *o.returnedCookies : m_returnedCookies),
        headers(o.headers ? *o.headers : m_headers),
        location(o.location ? *o.location : m_location),
        postBytes(o.postBytes ? *o.postBytes : m_postBytes),
        rawHeaders(o.rawHeaders ? *o.rawHeaders : m_rawHeaders) {}

  const WebRequestOptions& options;
  Text& cookies;
  Text& returnedCookies;
  Text& headers;
  Text& location;
  Bytes& postBytes;
  Text& rawHeaders;
  Status failure;  // of the last request made

 private:
  Text m_cookies, m_returnedCookies, m_headers, m_location, m_rawHeaders;
  Bytes m_postBytes;
};

// The user agent a header text names ("User-Agent:" found in any case), else the default.
Text userAgentFor(const Text& headers) {
  if (text::find(headers, "User-Agent:", 1, true) == -1) return kDefaultUserAgent;
  Text agent = text::trim(textBetween(headers, "User-Agent:", kCrLf));
  // The last line has no line break after it: take the text after the first colon.
  return agent.empty() ? headerValue(headers) : agent;
}

// The address the request goes to: scheme from the address's first five bytes,
// then its host, port and path as the address helpers read them. Port 0 (a
// colon with no number) means the scheme's default port.
std::string requestAddress(const Text& url) {
  bool secure = text::lower(text::left(url, 5)) == "https";
  int port = urlPort(url);
  if (port == 0) port = secure ? 443 : 80;
  return (secure ? "https://" : "http://") + urlHost(url) + ":" + std::to_string(port) +
         urlPath(url);
}

// Adds the default lines the header text lacks (exact name search), then the
// Cookie line whenever `cookies` is not empty.
void completeHeaders(Text& headers, const Text& url, const Text& cookies) {
  if (!text::contains(headers, "Referer:")) {
    if (!headers.empty()) headers += kCrLf;
    headers += "Referer: " + url;
  }
  if (!text::contains(headers, "Accept:")) headers += "\r\nAccept: */*";
  if (!text::contains(headers, "Accept-Language:")) headers += "\r\nAccept-Language: zh-cn";
  if (!text::contains(headers, "Content-Type:")) {
    headers += "\r\nContent-Type: application/x-www-form-urlencoded";
  }
  if (!cookies.empty()) headers += "\r\nCookie: " + cookies;
}

// The answer's header text as a 5000-byte buffer receives it: the text when it
// fits with its terminating zero, else the buffer's 5000 spaces.
Text rawHeaderText(const std::optional<Text>& headers) {
  if (headers && text::length(*headers) < kRawHeaderBuffer) return *headers;
  return Text(kRawHeaderBuffer, ' ');
}

// Reads Location and Set-Cookie lines out of the raw header text.
void scanHeaderLines(CallState& call) {
  call.returnedCookies.clear();
  for (const Text& line : text::split(call.rawHeaders, kCrLf)) {
    if (text::contains(line, "Location:")) call.location = headerValue(line);
    if (text::contains(line, "Set-Cookie")) {
      call.returnedCookies += text::trim(textBetween(line, "Set-Cookie:", ";")) + "; ";
    }
  }
  call.returnedCookies = text::left(call.returnedCookies, text::length(call.returnedCookies) - 2);
}

// One request and the reading of its answer; the body, or nothing when the
// address cannot be opened (then no in/out value has changed) or the request failed
// outright (too large, too slow, cancelled).
std::optional<Bytes> requestOnce(const Text& url, CallState& call,
                                 std::chrono::steady_clock::time_point deadline) {
  const WebRequestOptions& o = call.options;
  TransferRequest request;
  request.verb = o.method == 1 ? "POST" : "GET";
  request.userAgent = userAgentFor(call.headers);
  request.url = requestAddress(url);
  request.followRedirects = !o.noRedirect;
  request.useCookieStore = o.cookies == nullptr;
  if (o.proxy) request.proxy = *o.proxy;
  request.cancel = o.cancel;
  request.deadline = deadline;
  if (!isWebAddress(request.url)) {
    call.failure = Cause::invalidAddress;
    return std::nullopt;
  }

  completeHeaders(call.headers, url, call.cookies);
  for (Text& line : text::split(call.headers, kCrLf))
    request.headerLines.push_back(std::move(line));
  if (o.method != 0) {
    if (call.postBytes.empty()) call.postBytes = text::toBytes(o.postText);
    request.body = call.postBytes;
  }

  TransferResult answer = performTransfer(request);
  call.failure = answer.failure;
  if (answer.error == TransferError::badAddress) return std::nullopt;

  call.rawHeaders = rawHeaderText(answer.headers);
  scanHeaderLines(call);
  if (o.cookies) mergeCookies(call.cookies, call.returnedCookies);
  if (call.location.empty()) call.location = call.rawHeaders;
  if (endsAsFailure(answer.error)) return std::nullopt;
  return std::move(answer.body);
}

bool isMovedPermanently(const Text& rawHeaders) {
  return textBetween(rawHeaders, "HTTP/1.1 ", " Moved") == "301";
}

bool isSecure(const Text& url) { return text::lower(text::left(url, 5)) == "https"; }

bool namesUtf8(const Bytes& body, const Text& rawHeaders) {
  const std::int64_t mark = text::findInBytes(body, "utf-8");
  return (mark != -1 && mark < kUtf8MarkLimit) || text::find(rawHeaders, "utf-8", 1, true) != -1;
}

}  // namespace

void initWebAccess() { ensureCurlReady(); }

namespace {

Bytes requestWithRepetitions(const Text& url, CallState& call) {
  Text address = url;
  // The repetitions share the one time limit of a request: a server answering
  // "301" slowly cannot make them take ten times as long.
  const auto deadline = std::chrono::steady_clock::now() + transferSettings().timeLimit;
  for (int repetition = 0;; ++repetition) {
    std::optional<Bytes> body = requestOnce(address, call, deadline);
    if (!body) return {};
    // A "301" that was not followed is asked again at the Location value with
    // the old path and query, with the in/out values as they now stand; never
    // from https to plain http, which libcurl's own redirects refuse as well.
    if (isMovedPermanently(call.rawHeaders) && repetition < kMaxRepetitions) {
      const Text next = call.location + urlPath(address);
      if (!isSecure(address) || isSecure(next)) {
        address = next;
        call.location.clear();
        continue;
      }
    }
    return namesUtf8(*body, call.rawHeaders) ? utf8ToAnsi(*body) : std::move(*body);
  }
}

}  // namespace

Bytes webRequest(const Text& url, const WebRequestOptions& options) {
  CallState call(options);
  Bytes body = requestWithRepetitions(url, call);
  if (options.failure) *options.failure = call.failure;
  return body;
}

Text webRequestText(const Text& url, const WebRequestOptions& options) {
  return text::fromBytes(webRequest(url, options));
}

Text fetchText(const Text& url, const std::atomic<bool>* cancel, Status* failure) {
  WebRequestOptions options;
  options.cancel = cancel;
  options.failure = failure;
  return text::fromBytes(webRequest(url, options));
}

Bytes utf8ToWide(const Bytes& utf8) {
  // Every UTF-8 byte gives at most two UTF-16 bytes, so one buffer always suffices.
  Bytes wide(utf8.size() * 2);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char* in = const_cast<char*>(reinterpret_cast<const char*>(utf8.data()));
  std::size_t inLeft = utf8.size();
  char* out = reinterpret_cast<char*>(wide.data());
  std::size_t outLeft = wide.size();
  while (inLeft > 0 && iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1)) {
    // An invalid or cut-off sequence: one U+FFFD for its first byte, then go on.
    *out++ = static_cast<char>(0xFD);
    *out++ = static_cast<char>(0xFF);
    outLeft -= 2;
    ++in;
    --inLeft;
  }
  iconv_close(cd);
  wide.resize(wide.size() - outLeft);
  return wide;
}

Bytes utf8ToAnsi(const Bytes& utf8) {
  std::string_view bytes(reinterpret_cast<const char*>(utf8.data()), utf8.size());
  return text::toBytes(text::utf8ToCp936(bytes));
}

Bytes plainHttpGet(const Text& url, const std::atomic<bool>* cancel, Status* failure) {
  TransferRequest request;
  request.url = url;
  request.http10 = true;
  request.userAgent = kPlainUserAgent;
  request.headerLines = {"Accept: */*"};
  request.cancel = cancel;
  TransferResult answer = performTransfer(request);
  if (failure) *failure = answer.failure;
  if (answer.error == TransferError::badAddress || answer.error == TransferError::noConnection ||
      endsAsFailure(answer.error)) {
    return {};
  }
  return std::move(answer.body);
}

}  // namespace mvgrab::web
