#include "web/curl_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/curl_cause.h"
#include "log/program_log.h"
#include "web/network_settings.h"
#include "web/transfer_settings.h"
#include "web/web_request.h"

namespace mvgrab::web {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kMaxRedirects = 20;
constexpr char kProtocols[] = "http,https";
// A redirect never leaves https for plain http.
constexpr char kSecureProtocols[] = "https";

// The settings in force; read once at the start of each transfer.
struct SettingsStore {
  std::mutex mutex;
  TransferSettings settings;
};

SettingsStore& settingsStore() {
  // Never destroyed: a resolver thread may still start a request while the process ends.
  static SettingsStore* store = new SettingsStore;
  return *store;
}

// The process-wide cookie store: a share handle with the cookie engine, locked
// per kind of data so requests on several threads can use it at once.
struct CookieStore {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void lockStore(CURL*, curl_lock_data data, curl_lock_access, void* store) {
  static_cast<CookieStore*>(store)->locks[data].lock();
}

void unlockStore(CURL*, curl_lock_data data, void* store) {
  static_cast<CookieStore*>(store)->locks[data].unlock();
}

CookieStore& cookieStore() {
  // Never destroyed: resolver threads may still be using it while the process ends.
  static CookieStore* store = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    auto* s = new CookieStore;
    s->share = curl_share_init();
    curl_share_setopt(s->share, CURLSHOPT_USERDATA, s);
    curl_share_setopt(s->share, CURLSHOPT_LOCKFUNC, lockStore);
    curl_share_setopt(s->share, CURLSHOPT_UNLOCKFUNC, unlockStore);
    curl_share_setopt(s->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    return s;
  }();
  return *store;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A space may not stand in a request line: one typed into an address (or carried
// into it by a video id) goes out as "%20", in the path and in the query alike.
std::string escapeSpaces(const std::string& url) {
  std::string escaped;
  escaped.reserve(url.size());
  for (char c : url) {
    if (c == ' ') {
      escaped += "%20";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

enum class Scheme { none, http, https };

// The parsed address and its scheme; null and none when it is not an http or https address.
std::pair<UrlHandle, Scheme> parseAddress(const std::string& url) {
  UrlHandle parsed(curl_url());
  if (!parsed ||
      curl_url_set(parsed.get(), CURLUPART_URL, escapeSpaces(url).c_str(), 0) != CURLUE_OK) {
    return {nullptr, Scheme::none};
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return {nullptr, Scheme::none};
  }
  const std::string_view s(scheme);
  const Scheme kind = s == "http" ? Scheme::http : s == "https" ? Scheme::https : Scheme::none;
  curl_free(scheme);
  if (kind == Scheme::none) return {nullptr, Scheme::none};
  return {std::move(parsed), kind};
}

void append(HeaderList& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown) {
    list.release();
    list.reset(grown);
  }
}

// The header lines as curl must be given them to send each one as written, plus
// the empty "Name:" entries that keep curl from adding lines of its own.
HeaderList headerList(const std::vector<std::string>& lines) {
  HeaderList list;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    bool blankValue =
        colon != std::string::npos && line.find_first_not_of(" \t", colon + 1) == std::string::npos;
    // curl drops "Name:" with no value; "Name;" is its way to send that line.
    append(list, blankValue ? line.substr(0, colon) + ";" : line);
  }
  // An empty entry only suppresses curl's own line of that name and is never sent.
  for (const char* own : {"Accept:", "Expect:", "Content-Type:"}) append(list, own);
  return list;
}

// Keeps the header block of the last answer: curl reports the blocks of every
// answer in a redirect chain (and 1xx answers), each opened by its status line.
class HeaderCollector {
 public:
  void addLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    bool statusLine = line.starts_with("HTTP/");
    if (statusLine && (m_block.empty() || m_complete)) {
      m_block.clear();
      m_complete = false;
    } else if (m_complete || m_block.empty()) {
      return;  // trailers after a body, or noise before any status line
    }
    m_block.append(line);
    m_block.append("\r\n");
    if (line.empty()) m_complete = true;
  }

  std::optional<Text> finalBlock() const {
    if (!m_complete) return std::nullopt;
    return m_block;
  }

 private:
  Text m_block;
  bool m_complete = false;
};

// The bytes the bodies of the requests in progress hold, process-wide.
std::atomic<std::int64_t> g_bodyBytes{0};

struct Sink {
  Bytes body;
  HeaderCollector headers;
  std::int64_t maxBodyBytes = 0;
  std::int64_t bodyBudget = 0;
  std::int64_t counted = 0;  // of g_bodyBytes, given back when the request ends
  bool tooLarge = false;
  bool overBudget = false;
  std::size_t headBytes = 0;  // of the answer whose head is coming
  bool headTooLarge = false;
  const std::atomic<bool>* cancel = nullptr;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  Sink& sink = *static_cast<Sink*>(userdata);
  const std::size_t n = size * count;
  // A body without an announced length (or with a false one) is bounded here.
  if (static_cast<std::int64_t>(sink.body.size() + n) > sink.maxBodyBytes) {
    sink.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  const auto bytes = static_cast<std::int64_t>(n);
  if (g_bodyBytes.fetch_add(bytes) + bytes > sink.bodyBudget) {
    g_bodyBytes.fetch_sub(bytes);
    sink.overBudget = true;
    return CURL_WRITEFUNC_ERROR;
  }
  sink.counted += bytes;
  sink.body.insert(sink.body.end(), data, data + n);
  return n;
}

// Called about once a second at least, also while nothing arrives.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Sink& sink = *static_cast<const Sink*>(userdata);
  return sink.cancel != nullptr && sink.cancel->load() ? 1 : 0;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
  Sink& sink = *static_cast<Sink*>(userdata);
  const std::string_view line(data, size * count);
  // Each answer of a redirect chain has a head of its own; one past the limit ends
  // the request at once.
  if (line.starts_with("HTTP/")) sink.headBytes = 0;
  sink.headBytes += line.size();
  if (sink.headBytes > kMostAnswerHeadBytes) {
    sink.headTooLarge = true;
    return 0;
  }
  sink.headers.addLine(line);
  return line.size();
}

TransferError errorOf(CURLcode code, const Sink& sink) {
  const bool answered = sink.headers.finalBlock().has_value();
  if (code == CURLE_OK) return TransferError::none;
  if (sink.tooLarge || sink.overBudget || code == CURLE_FILESIZE_EXCEEDED) {
    return TransferError::tooLarge;
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) return TransferError::cancelled;
  if (code == CURLE_OPERATION_TIMEDOUT) return TransferError::timedOut;
  if (code == CURLE_TOO_MANY_REDIRECTS) return TransferError::tooManyRedirects;
  if (answered) return TransferError::interrupted;
  if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
    return TransferError::badAddress;
  }
  return TransferError::noConnection;
}

}  // namespace

namespace {

// The cause of a failed transfer; ok for a good answer.
Status failureOf(CURLcode code, long status, const Sink& sink, CURL* h) {
  if (sink.overBudget) return Cause::tooManyPages;
  if (sink.headTooLarge) return Cause::headersTooLarge;
  if (sink.tooLarge || code == CURLE_FILESIZE_EXCEEDED) return Cause::pageTooLarge;
  if (code == CURLE_ABORTED_BY_CALLBACK) return Cause::cancelled;
  if (code != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
    return curlFailure(code, osErrno);
  }
  if (status >= 400) return Status::failure(Cause::httpStatus, std::to_string(status));
  return {};
}

void logRequest(const TransferRequest& request, long status, const Status& failure, CURL* h) {
  double seconds = 0;
  curl_easy_getinfo(h, CURLINFO_TOTAL_TIME, &seconds);
  log::write("web", request.verb + " " + request.url + " -> " +
                        (status > 0 ? std::to_string(status) : std::string("no answer")) +
                        (failure.ok() ? "" : " (" + failure.words(Language::chinese) + ")") +
                        " in " + std::to_string(static_cast<long>(seconds * 1000)) + " ms");
}

}  // namespace

TransferSettings transferSettings() {
  SettingsStore& store = settingsStore();
  std::lock_guard lock(store.mutex);
  return store.settings;
}

void setTransferSettings(const TransferSettings& settings) {
  SettingsStore& store = settingsStore();
  std::lock_guard lock(store.mutex);
  store.settings = settings;
}

void ensureCurlReady() { cookieStore(); }

bool isWebAddress(const std::string& url) { return parseAddress(url).first != nullptr; }

TransferResult performTransfer(const TransferRequest& request) {
  TransferResult result;
  CookieStore& store = cookieStore();
  const TransferSettings settings = transferSettings();
  auto [address, scheme] = parseAddress(request.url);
  EasyHandle easy(curl_easy_init());
  if (!address || !easy) {
    result.error = TransferError::badAddress;
    result.failure = Cause::invalidAddress;
    if (log::enabled()) log::write("web", request.verb + " " + request.url + " -> invalid address");
    return result;
  }
  auto timeLimit = settings.timeLimit;
  if (request.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *request.deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      result.error = TransferError::timedOut;
      result.failure = Cause::timedOut;
      if (log::enabled())
        log::write("web", request.verb + " " + request.url + " -> not sent (time is up)");
      return result;
    }
    timeLimit = std::min(timeLimit, left);
  }
  CURL* h = easy.get();
  Sink sink;
  sink.maxBodyBytes = settings.maxBodyBytes;
  sink.bodyBudget = settings.bodyBudgetBytes;
  sink.cancel = request.cancel;
  HeaderList headers = headerList(request.headerLines);

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A name lookup still running when the handle goes (a cancelled request) is left
  // to end by itself: without this libcurl waits for its thread, however long.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_CURLU, address.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                   request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(
        h, CURLOPT_POSTFIELDS,
        request.body->empty() ? "" : reinterpret_cast<const char*>(request.body->data()));
  }
  if (request.verb != (request.body ? "POST" : "GET")) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  }
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   scheme == Scheme::https ? kSecureProtocols : kProtocols);
  if (!settings.certificateAuthorities.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, settings.certificateAuthorities.c_str());
  } else {
    applyNetwork(h, {}, settings.addedAuthorities);
  }
  // An empty proxy also keeps curl from taking one from the environment; no proxy
  // option at all lets it take one, when the program's settings ask for that.
  const std::string& proxy = request.proxy ? *request.proxy : settings.proxy;
  const bool fromEnvironment = !request.proxy && proxy.empty() && settings.proxyFromEnvironment;
  curl_easy_setopt(h, CURLOPT_PROXY, fromEnvironment ? nullptr : proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.useCookieStore) {
    curl_easy_setopt(h, CURLOPT_SHARE, store.share);
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  }
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // One limit for the whole request bounds a page that drips forever as well as a
  // stalled one; a request that is one of several under one limit gets what is left.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(timeLimit.count())));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxBodyBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  CURLcode code = curl_easy_perform(h);
  result.headers = sink.headers.finalBlock();
  result.error = errorOf(code, sink);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  result.failure = failureOf(code, status, sink, h);
  if (log::enabled()) logRequest(request, status, result.failure, h);
  if (endsAsFailure(result.error)) {
    Bytes().swap(sink.body);  // a failed request leaves nothing behind, its memory included
  }
  result.body = std::move(sink.body);
  g_bodyBytes.fetch_sub(sink.counted);
  return result;
}

}  // namespace mvgrab::web
