#include "web/web_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/program_log.h"
#include "support/test_http_server.h"
#include "text/encoding.h"
#include "web/network_settings.h"
#include "web/transfer_settings.h"

namespace mvgrab::web {
namespace {

namespace support = mvgrab::testing;
using support::Answer;
using support::RecordedRequest;

const std::string kDefaultAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; 306KD; .NET CLR 2.0.50727; "
    ".NET CLR 3.0.04506.648; .NET CLR 3.5.21022)";
const std::string kPlainAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const Text kNoHeaderBuffer(5000, ' ');

// The default lines added to an empty header text for `url`.
Text defaultLines(const Text& url) {
  return "Referer: " + url +
         "\r\nAccept: */*\r\nAccept-Language: zh-cn\r\nContent-Type: "
         "application/x-www-form-urlencoded";
}

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class WebRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initWebAccess(); }
  // Every test starts and ends with the program's own bounds.
  void SetUp() override { setTransferSettings({}); }
  void TearDown() override { setTransferSettings({}); }

  // Runs `request` on a thread of its own and gives it `bound`; a request still
  // running then has the server stopped under it. The seconds it took.
  double secondsTaken(const std::function<void()>& request, std::chrono::seconds bound) {
    std::atomic<bool> done{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] {
      request();
      done = true;
    });
    while (!done && std::chrono::steady_clock::now() - start < bound) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!done) server.stop();
    worker.join();
    return secondsSince(start);
  }

  // The request head curl sends: request line, Host, User-Agent `agent` (none
  // when empty), then `lines` (CR LF separated, empty ones are not sent).
  std::string expectedHead(const std::string& requestLine, const std::string& agent,
                           const std::string& lines) const {
    std::string head =
        requestLine + "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    if (!agent.empty()) head += "User-Agent: " + agent + "\r\n";
    for (const Text& line : text::split(lines, "\r\n")) {
      if (!line.empty()) head += line + "\r\n";
    }
    return head + "\r\n";
  }

  RecordedRequest lastRequest() const {
    std::vector<RecordedRequest> all = server.requests();
    return all.empty() ? RecordedRequest{} : all.back();
  }

  support::TestHttpServer server;
};

TEST_F(WebRequestTest, FetchTextSendsTheDefaultHeaderTextAndAgent) {
  server.serve("/page", Answer{.body = "the page"});
  const Text url = server.url("/page");

  EXPECT_EQ(fetchText(url), "the page");

  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(lastRequest().head,
            expectedHead("GET /page HTTP/1.1", kDefaultAgent, defaultLines(url)));
  EXPECT_EQ(lastRequest().body, "");
}

TEST_F(WebRequestTest, HeaderTextIsCompletedInPlaceAndSentAsWritten) {
  server.serve("/h", Answer{.body = "ok"});
  const Text url = server.url("/h");
  struct Case {
    const char* name;
    Text headers;
    std::optional<Text> cookies;
    Text expected;
  } cases[] = {
      {"nothing given", "", std::nullopt, defaultLines(url)},
      {"lower-case accept still gets Accept", "accept: text/html", std::nullopt,
       "accept: text/html\r\n" + defaultLines(url)},
      {"text ending in CR LF gets an empty line", "A: 1\r\n", std::nullopt,
       "A: 1\r\n\r\n" + defaultLines(url)},
      {"every name present", "Referer: r\r\nAccept: a\r\nAccept-Language: l\r\nContent-Type: c",
       std::nullopt, "Referer: r\r\nAccept: a\r\nAccept-Language: l\r\nContent-Type: c"},
      {"names are found anywhere in the text", "X-Accept: a", std::nullopt,
       "X-Accept: a\r\nReferer: " + url +
           "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"},
      {"a line with an empty value is sent", "X-Empty:", std::nullopt,
       "X-Empty:\r\n" + defaultLines(url)},
      {"cookies add a Cookie line", "", Text("a=1"), defaultLines(url) + "\r\nCookie: a=1"},
      {"empty cookies add none", "", Text(""), defaultLines(url)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text headers = c.headers;
    Text cookies = c.cookies.value_or("");
    std::size_t before = server.requestCount();
    webRequest(url, {.cookies = c.cookies ? &cookies : nullptr, .headers = &headers});

    EXPECT_EQ(headers, c.expected);
    ASSERT_EQ(server.requestCount(), before + 1);
    EXPECT_EQ(lastRequest().head, expectedHead("GET /h HTTP/1.1", kDefaultAgent, c.expected));
  }
}

TEST_F(WebRequestTest, UserAgentIsTakenFromTheHeaderText) {
  server.serve("/ua", Answer{.body = "ok"});
  struct Case {
    const char* name;
    Text headers;
    std::vector<std::string> sentAgents;
  } cases[] = {
      {"none named: the default", "A: 1", {kDefaultAgent}},
      {"named in any case, sent once", "user-agent: X\r\nA: 1", {"X"}},
      {"the last line", "User-Agent: X", {"X"}},
      {"found inside another name", "X-User-Agent: Y\r\nA: 1", {"Y"}},
      {"no line break after it: the text after the first colon", "X-User-Agent: Y", {"Y"}},
      {"that text runs over the following lines", "A: 1\r\nX-User-Agent: Y", {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text headers = c.headers;
    webRequest(server.url("/ua"), {.headers = &headers});
    EXPECT_EQ(lastRequest().headerValues("User-Agent"), c.sentAgents);
  }
}

TEST_F(WebRequestTest, SetCookieLinesAreCollectedExactly) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Lines lines;
    Text returned;
  } cases[] = {
      {"two cookies",
       {{"Set-Cookie", "a=1; path=/collect"}, {"Set-Cookie", "b=2; path=/collect"}},
       "a=1; b=2"},
      {"a line without ';' adds an empty entry",
       {{"Set-Cookie", "a=1; path=/collect"}, {"Set-Cookie", "c=3"}},
       "a=1; "},
      {"lower-case name is not collected", {{"set-cookie", "a=1; path=/collect"}}, ""},
      {"no cookies", {}, ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/collect/" + std::to_string(index++);
    server.serve(path, Answer{.headers = c.lines, .body = "ok"});
    Text returned = "stale";
    webRequest(server.url(path), {.returnedCookies = &returned});
    EXPECT_EQ(returned, c.returned);
  }
}

TEST_F(WebRequestTest, LocationIsTheLocationValueOrTheRawHeaderText) {
  using Lines = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    int status;
    Lines lines;
    Text location;
  } cases[] = {
      {"Location line of a redirect not followed", 302, {{"Location", "/x"}}, "/x"},
      {"Content-Location counts too", 200, {{"Content-Location", "/x"}}, "/x"},
      {"a later line wins", 200, {{"Content-Location", "/a"}, {"Location", "/b"}}, "/b"},
      {"no Location: the raw header text", 200, {}, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/loc/" + std::to_string(index++);
    server.serve(path, Answer{.status = c.status, .headers = c.lines, .body = "ok"});
    Text location;
    webRequest(server.url(path), {.location = &location, .noRedirect = true});
    EXPECT_EQ(location, c.location);
  }
}

TEST_F(WebRequestTest, RawHeadersAreTheFinalAnswersLinesEndingInCrLf) {
  server.serve("/hop", support::redirect(302, "/land"));
  server.serve("/land", Answer{.body = "land"});
  server.serve("/bare", Answer{.raw = std::string("HTTP/1.1 200 OK\nA: b\n\nbody")});
  struct Case {
    const char* name;
    const char* path;
    Text rawHeaders;
    Text body;
  } cases[] = {
      {"after a followed redirect", "/hop", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n", "land"},
      {"lines ending in LF alone", "/bare", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text rawHeaders;
    EXPECT_EQ(webRequestText(server.url(c.path), {.rawHeaders = &rawHeaders}), c.body);
    EXPECT_EQ(rawHeaders, c.rawHeaders);
  }
}

TEST_F(WebRequestTest, HeaderTextOver4999BytesReadsAs5000Spaces) {
  const Text fixed =
      "HTTP/1.1 200 OK\r\nLocation: /x\r\nSet-Cookie: p=1; path=/pad\r\nX-Pad: \r\n"
      "Content-Length: 2\r\n\r\n";
  for (int total : {4999, 5000}) {
    SCOPED_TRACE(total);
    const std::string pad(static_cast<std::size_t>(total) - fixed.size(), 'p');
    server.serve(
        "/pad",
        Answer{.headers = {{"Location", "/x"}, {"Set-Cookie", "p=1; path=/pad"}, {"X-Pad", pad}},
               .body = "ok"});
    Text rawHeaders, location, returned;
    webRequest(server.url("/pad"),
               {.returnedCookies = &returned, .location = &location, .rawHeaders = &rawHeaders});
    if (total == 4999) {
      EXPECT_EQ(rawHeaders.size(), 4999u);
      EXPECT_EQ(location, "/x");
      EXPECT_EQ(returned, "p=1");
    } else {
      EXPECT_EQ(rawHeaders, kNoHeaderBuffer);
      EXPECT_EQ(location, kNoHeaderBuffer);
      EXPECT_EQ(returned, "");
    }
  }
}

TEST_F(WebRequestTest, MovedPermanentlyIsAskedAgainAtLocationWithTheOldPath) {
  server.serve("/old",
               support::redirect(301, server.url("/new")).header("Set-Cookie", "s=1; path=/"));
  server.serve("/new/old", Answer{.body = "new"});
  const Text url = server.url("/old?q=1");
  Text cookies = "k=v", headers, location;

  EXPECT_EQ(
      webRequestText(
          url,
          {.cookies = &cookies, .headers = &headers, .location = &location, .noRedirect = true}),
      "new");

  std::vector<RecordedRequest> sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/new/old?q=1");
  EXPECT_EQ(sent[0].headerValues("Cookie"), std::vector<std::string>{"k=v"});
  // The repetition keeps the first Cookie line and adds the merged cookies again.
  EXPECT_EQ(sent[1].headerValues("Cookie"), (std::vector<std::string>{"k=v", "s=1; k=v"}));
  EXPECT_EQ(headers, defaultLines(url) + "\r\nCookie: k=v\r\nCookie: s=1; k=v");
  EXPECT_EQ(cookies, "s=1; k=v");
  EXPECT_EQ(location, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n");
}

TEST_F(WebRequestTest, OnlyAnHttp11MovedAnswerIsRepeated) {
  server.handlePrefix("/to/", [](const RecordedRequest&) { return Answer{.body = "repeated"}; });
  struct Case {
    const char* name;
    std::string version;
    int status;
    std::string reason;
    bool repeated;
  } cases[] = {
      {"HTTP/1.1 301", "HTTP/1.1", 301, "Moved Permanently", true},
      {"reason in another case", "HTTP/1.1", 301, "moved permanently", true},
      {"302", "HTTP/1.1", 302, "Found", false},
      {"HTTP/1.0 301", "HTTP/1.0", 301, "Moved Permanently", false},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/from" + std::to_string(index++);
    Answer moved = support::redirect(c.status, server.url("/to"));
    moved.version = c.version;
    moved.reason = c.reason;
    server.serve(path, moved);
    std::size_t before = server.requestCount();

    Text body = webRequestText(server.url(path), {.noRedirect = true});

    EXPECT_EQ(server.requestCount() - before, c.repeated ? 2u : 1u);
    EXPECT_EQ(body, c.repeated ? "repeated" : "moved");
  }
}

TEST_F(WebRequestTest, EndlessMovedPermanentlyStopsAfterTenRepetitions) {
  server.handlePrefix("/loop", [this](const RecordedRequest&) {
    return support::redirect(301, server.url("/loop"));
  });
  struct Case {
    const char* name;
    bool noRedirect;
    std::size_t requests;  // 1 + 10 repetitions, each following up to 20 redirects itself
  } cases[] = {
      {"redirects off", true, 11},
      {"redirects on", false, 11 * 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = server.requestCount();
    auto start = std::chrono::steady_clock::now();
    Text location;

    Text body =
        webRequestText(server.url("/loop"), {.location = &location, .noRedirect = c.noRedirect});

    EXPECT_EQ(server.requestCount() - before, c.requests);
    EXPECT_LT(secondsSince(start), 20.0);
    EXPECT_EQ(location, server.url("/loop"));
    EXPECT_EQ(body, c.noRedirect ? "moved" : "");  // curl does not keep a redirect's body
  }
}

TEST_F(WebRequestTest, Utf8AnswersAreConvertedToCodePage936) {
  const std::string chinese = "中文";  // UTF-8 in this source file
  struct Case {
    const char* name;
    int markPosition;  // 1-based position of the mark in the body
    std::string mark;
    std::string contentType;
    bool converted;
  } cases[] = {
      {"utf-8 at 499", 499, "utf-8", "", true},
      {"utf-8 at 500", 500, "utf-8", "", false},
      {"upper case in the body alone", 1, "UTF-8", "", false},
      {"charset in the headers, any case", 500, "utf-8", "text/html; charset=UTF-8", true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/utf/" + std::to_string(index++);
    const std::string prefix =
        std::string(static_cast<std::size_t>(c.markPosition) - 1, 'x') + c.mark;
    Answer answer{.body = prefix + chinese};
    if (!c.contentType.empty()) answer.header("Content-Type", c.contentType);
    server.serve(path, answer);

    Bytes body = webRequest(server.url(path));

    EXPECT_EQ(asString(body), prefix + (c.converted ? text::cp936(chinese) : chinese));
  }
}

TEST_F(WebRequestTest, PostSendsTheFormBodyAndGetSendsNone) {
  server.serve("/form", Answer{.body = "ok"});
  const Text url = server.url("/form");
  struct Case {
    const char* name;
    int method;
    Text postText;
    std::string postBytesBefore;
    Text headers;
    std::string requestLine;
    std::string sent;
    std::string postBytesAfter;
  } cases[] = {
      {"POST fills postBytes from postText", 1, "a=1&b=2", "", "", "POST /form HTTP/1.1", "a=1&b=2",
       "a=1&b=2"},
      {"POST keeps given postBytes", 1, "a=1", "x=9", "", "POST /form HTTP/1.1", "x=9", "x=9"},
      {"POST adds no type of its own", 1, "a=1", "", "X-Content-Type: t", "POST /form HTTP/1.1",
       "a=1", "a=1"},
      {"GET sends no body", 0, "a=1&b=2", "", "", "GET /form HTTP/1.1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes postBytes = text::toBytes(c.postBytesBefore);
    Text headers = c.headers;
    webRequest(
        url,
        {.method = c.method, .postText = c.postText, .headers = &headers, .postBytes = &postBytes});

    RecordedRequest request = lastRequest();
    EXPECT_EQ(request.body, c.sent);
    EXPECT_EQ(asString(postBytes), c.postBytesAfter);
    // Only the length is added to the header text: no Expect line, no type of curl's.
    std::string length =
        c.method == 1 ? "\r\nContent-Length: " + std::to_string(c.sent.size()) : "";
    EXPECT_EQ(request.head, expectedHead(c.requestLine, kDefaultAgent, headers + length));
  }
}

TEST_F(WebRequestTest, SuppliedCookiesBypassTheStoreThatOtherwiseCarriesCookies) {
  server.serve("/jar/set", Answer{.headers = {{"Set-Cookie", "j=1; path=/jar"}}, .body = "ok"});
  server.serve("/jar/own", Answer{.headers = {{"Set-Cookie", "n=2; path=/jar"}}, .body = "ok"});
  server.handlePrefix("/jar/", [](const RecordedRequest&) { return Answer{.body = "ok"}; });

  fetchText(server.url("/jar/set"));
  fetchText(server.url("/jar/next"));
  EXPECT_EQ(lastRequest().headerValues("Cookie"), std::vector<std::string>{"j=1"});

  Text cookies;
  webRequest(server.url("/jar/own"), {.cookies = &cookies});
  EXPECT_EQ(lastRequest().headerValues("Cookie"), std::vector<std::string>{});
  EXPECT_EQ(cookies, "n=2");

  fetchText(server.url("/jar/last"));
  EXPECT_EQ(lastRequest().headerValues("Cookie"), std::vector<std::string>{"j=1"});
}

TEST_F(WebRequestTest, UnreachablePortGivesAnEmptyAnswerFast) {
  const Text url = "http://127.0.0.1:" + std::to_string(support::unusedPort()) + "/x";
  Text cookies = "a = 1", returned = "stale", location, rawHeaders;
  auto start = std::chrono::steady_clock::now();

  Bytes body = webRequest(url, {.cookies = &cookies,
                                .returnedCookies = &returned,
                                .location = &location,
                                .rawHeaders = &rawHeaders});

  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_TRUE(body.empty());
  EXPECT_EQ(rawHeaders, kNoHeaderBuffer);
  EXPECT_EQ(location, kNoHeaderBuffer);
  EXPECT_EQ(returned, "");
  EXPECT_EQ(cookies, "a=1");  // still passed through the merge
  EXPECT_TRUE(plainHttpGet(url).empty());
}

TEST_F(WebRequestTest, AddressWithoutHostChangesNothing) {
  for (const char* url : {"", "http://:8080/x"}) {
    SCOPED_TRACE(url);
    Text headers = "A: 1", location = "before", rawHeaders = "before";
    Bytes postBytes;

    Bytes body = webRequest(url, {.method = 1,
                                  .postText = "a=1",
                                  .headers = &headers,
                                  .location = &location,
                                  .postBytes = &postBytes,
                                  .rawHeaders = &rawHeaders});

    EXPECT_TRUE(body.empty());
    EXPECT_EQ(headers, "A: 1");
    EXPECT_EQ(location, "before");
    EXPECT_EQ(rawHeaders, "before");
    EXPECT_TRUE(postBytes.empty());
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(WebRequestTest, SuppliedProxyCarriesTheRequest) {
  server.handlePrefix("/via", [](const RecordedRequest&) { return Answer{.body = "proxied"}; });
  const std::string elsewhere =
      "http://127.0.0.1:" + std::to_string(support::unusedPort()) + "/via";

  EXPECT_EQ(webRequestText(elsewhere, {.proxy = "127.0.0.1:" + std::to_string(server.port())}),
            "proxied");
  EXPECT_EQ(lastRequest().target, elsewhere);
  // An empty proxy means a direct connection.
  EXPECT_EQ(webRequestText(server.url("/via"), {.proxy = Text()}), "proxied");
  EXPECT_EQ(lastRequest().target, "/via");
}

TEST_F(WebRequestTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  server.serve("/direct", Answer{.body = "direct"});
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(support::unusedPort());
  setenv("http_proxy", deadProxy.c_str(), 1);
  setenv("no_proxy", "", 1);
  EXPECT_EQ(fetchText(server.url("/direct")), "direct");
  EXPECT_EQ(asString(plainHttpGet(server.url("/direct"))), "direct");
  unsetenv("http_proxy");
  unsetenv("no_proxy");
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(WebRequestTest, AnAddedAuthorityIsTrustedBesideTheSystemsOnes) {
  support::TestHttpServer secure(support::TestHttpServer::Scheme::Https);
  ASSERT_TRUE(secure.ready());
  secure.serve("/private", Answer{.body = "mirror"});
  // The server's own authority is no system one: refused until it is added.
  EXPECT_EQ(fetchText(secure.url("/private")), "");
  const Result<std::string> combined = combinedAuthorities(secure.certificateFile());
  ASSERT_TRUE(combined) << combined.reason();
  // The system's authorities come first, the added one after them.
  EXPECT_LT(combined->find("-----BEGIN CERTIFICATE-----"),
            combined->rfind("-----BEGIN CERTIFICATE-----"));
  setTransferSettings({.addedAuthorities = *combined});
  EXPECT_EQ(fetchText(secure.url("/private")), "mirror");
  EXPECT_FALSE(combinedAuthorities("/nonexistent/ca.pem"));
  EXPECT_FALSE(combinedAuthorities("/dev/null"));  // not a regular file
}

TEST_F(WebRequestTest, TheProgramsProxyAndTheEnvironmentsWhenItAsksForIt) {
  server.handlePrefix("/via", [](const RecordedRequest&) { return Answer{.body = "proxied"}; });
  const std::string elsewhere =
      "http://127.0.0.1:" + std::to_string(support::unusedPort()) + "/via";
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server.port());
  setTransferSettings({.proxy = proxy});
  EXPECT_EQ(fetchText(elsewhere), "proxied");
  EXPECT_EQ(lastRequest().target, elsewhere);
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("no_proxy", "", 1);
  setTransferSettings({.proxyFromEnvironment = true});
  EXPECT_EQ(asString(plainHttpGet(elsewhere)), "proxied");
  unsetenv("http_proxy");
  unsetenv("no_proxy");
}

TEST(ProxySettingTest, UsableProxiesAndTheirPasswordsKeptOutOfTheLog) {
  const std::pair<std::string, bool> cases[] = {
      {"http://proxy.example:3128", true},
      {"https://proxy.example", true},
      {"socks5h://user:pass@127.0.0.1:1080", true},
      {"http://proxy.example:3128/", true},
      {"proxy.example:3128", false},
      {"ftp://proxy.example", false},
      {"socks4://proxy.example", false},
      {"http://proxy.example/path", false},
      {"http://proxy example", false},
      {"http://proxy.example\n:1", false},
      {"http://", false},
      {"", false},
  };
  for (const auto& [proxy, usable] : cases) {
    SCOPED_TRACE(proxy);
    EXPECT_EQ(isProxySetting(proxy), usable);
  }
  EXPECT_EQ(proxyForLog("socks5h://user:pass@h:1"), "socks5h://user:***@h:1");
  EXPECT_EQ(proxyForLog("http://user@h:1"), "http://user@h:1");
  EXPECT_EQ(proxyForLog("http://h:1"), "http://h:1");
}

TEST_F(WebRequestTest, RequestsFromSeveralThreadsShareTheStore) {
  server.handlePrefix("/par/", [](const RecordedRequest& r) {
    return Answer{.headers = {{"Set-Cookie", "c" + r.path().substr(5, 1) + "=1; path=/par"}},
                  .body = r.path()};
  });
  std::vector<std::thread> threads;
  std::vector<int> correct(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string path = "/par/" + std::to_string(t) + "/" + std::to_string(i);
        if (fetchText(server.url(path)) == path) ++correct[t];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(correct, std::vector<int>(4, 5));
  EXPECT_EQ(server.requestCount(), 20u);
}

TEST_F(WebRequestTest, PlainGetSendsItsOwnRequestWithoutCookies) {
  server.serve("/info/set", Answer{.headers = {{"Set-Cookie", "i=1; path=/info"}}, .body = "ok"});
  server.serve("/info/get", Answer{.body = "info"});
  fetchText(server.url("/info/set"));

  EXPECT_EQ(asString(plainHttpGet(server.url("/info/get?flex=true&videoId=7"))), "info");

  EXPECT_EQ(lastRequest().head,
            expectedHead("GET /info/get?flex=true&videoId=7 HTTP/1.0", kPlainAgent, "Accept: */*"));
}

TEST_F(WebRequestTest, PlainGetReturnsTheBodyAsItCame) {
  const std::string utf8 = "utf-8 中文";
  server.serve("/s404", Answer{.status = 404, .body = "missing"});
  server.serve("/s500", Answer{.status = 500, .body = "broken"});
  server.serve("/moved", support::redirect(302, "/target"));
  server.serve("/target", Answer{.body = "target"});
  server.serve("/utf",
               Answer{.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = utf8});
  server.serve("/cut", Answer{.body = std::string(100, 'c'), .dropAfter = 10});
  struct Case {
    const char* path;
    std::string body;
  } cases[] = {
      {"/s404", "missing"},           {"/s500", "broken"},
      {"/moved", "target"},           {"/utf", utf8},  // no charset conversion
      {"/cut", std::string(10, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(asString(plainHttpGet(server.url(c.path))), c.body);
  }
}

TEST_F(WebRequestTest, BrokenConnectionKeepsTheBytesSoFar) {
  server.serve("/drop", Answer{.body = std::string(100, 'd'), .dropAfter = 10});
  EXPECT_EQ(asString(webRequest(server.url("/drop"))), std::string(10, 'd'));
}

TEST_F(WebRequestTest, StalledAnswerEndsWithTheBytesSoFarWhenTheServerHangsUp) {
  server.serve("/stall", Answer{.body = std::string(100, 's'), .stallAfter = 7});
  Bytes body;
  std::thread fetch([&] { body = plainHttpGet(server.url("/stall")); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server.stallCount() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto start = std::chrono::steady_clock::now();

  server.stop();
  fetch.join();

  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_EQ(asString(body), std::string(7, 's'));
}

TEST_F(WebRequestTest, PlainGetOfAnUnusableAddressIsEmpty) {
  const std::string port = std::to_string(server.port());
  for (const std::string& url : {std::string("not an address"), "127.0.0.1:" + port + "/x",
                                 "ftp://127.0.0.1:" + port + "/x"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(plainHttpGet(url).empty());
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(WebRequestTest, BodiesPastTheSizeBoundFail) {
  const std::size_t bound = std::size_t{16} << 20;  // the program's own
  struct Case {
    const char* name;
    std::size_t size;
    bool announced;  // with a Content-Length line, else ended by closing
    bool whole;
  } cases[] = {
      {"exactly the bound", bound, true, true},
      {"one byte more, announced", bound + 1, true, false},
      {"one byte more, not announced", bound + 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.serve("/big", Answer{.body = std::string(c.size, 'b'), .contentLength = c.announced});
    EXPECT_EQ(webRequest(server.url("/big")).size(), c.whole ? c.size : 0u);
    EXPECT_EQ(plainHttpGet(server.url("/big")).size(), c.whole ? c.size : 0u);
  }
}

TEST_F(WebRequestTest, SizeBoundIsASetting) {
  setTransferSettings({.maxBodyBytes = 1000});
  server.serve("/fits", Answer{.body = std::string(1000, 'f')});
  server.serve("/over", Answer{.body = std::string(4000, 'o'), .contentLength = false});
  EXPECT_EQ(fetchText(server.url("/fits")).size(), 1000u);
  EXPECT_EQ(fetchText(server.url("/over")).size(), 0u);
}

TEST_F(WebRequestTest, TimeLimitEndsARequestThatStallsAsAFailure) {
  setTransferSettings({.timeLimit = std::chrono::milliseconds(300)});
  server.serve("/stall", Answer{.body = std::string(100, 's'), .stallAfter = 7});
  Bytes page{'x'}, answer{'x'};
  const double seconds = secondsTaken(
      [&] {
        page = webRequest(server.url("/stall"));
        answer = plainHttpGet(server.url("/stall"));
      },
      std::chrono::seconds(5));
  EXPECT_LT(seconds, 2.5);
  EXPECT_TRUE(page.empty());
  EXPECT_TRUE(answer.empty());
}

TEST_F(WebRequestTest, CancelEndsARequestWithinASecond) {
  server.serve("/stall", Answer{.body = std::string(100, 's'), .stallAfter = 7});
  for (bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plainHttpGet" : "webRequest");
    std::atomic<bool> cancel{false};
    Bytes body{'x'};
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cancel = true;
    });
    const double seconds = secondsTaken(
        [&] {
          body = plain ? plainHttpGet(server.url("/stall"), &cancel)
                       : webRequest(server.url("/stall"), {.cancel = &cancel});
        },
        std::chrono::seconds(5));
    canceller.join();
    EXPECT_LT(seconds, 2.5);
    EXPECT_TRUE(body.empty());
  }
}

TEST_F(WebRequestTest, SpacesInTheAddressAreSentEscaped) {
  server.handlePrefix("/sp", [](const RecordedRequest&) { return Answer{.body = "ok"}; });
  EXPECT_EQ(fetchText(server.url("/sp ace?q=a b&id=1 2")), "ok");
  EXPECT_EQ(lastRequest().target, "/sp%20ace?q=a%20b&id=1%202");
  EXPECT_EQ(asString(plainHttpGet(server.url("/sp?videoId=v 1"))), "ok");
  EXPECT_EQ(lastRequest().target, "/sp?videoId=v%201");
}

TEST_F(WebRequestTest, RedirectsNeverLeaveHttpsForHttp) {
  support::TestHttpServer secure(support::TestHttpServer::Scheme::Https);
  ASSERT_TRUE(secure.ready());
  setTransferSettings({.certificateAuthorities = secure.certificateFile()});
  server.serve("/plain", Answer{.body = "plain"});
  server.serve("/up", support::redirect(302, secure.url("/landing")));
  secure.serve("/landing", Answer{.body = "secure"});
  secure.serve("/across", support::redirect(302, secure.url("/landing")));
  // A 301 that curl refuses to follow is asked again by the request routine itself
  // (Location + old path): that repetition must not leave https either.
  for (const int status : {301, 302, 308}) {
    const std::string down = "/down" + std::to_string(status);
    secure.serve(down, support::redirect(status, server.url("/plain")));
    secure.serve(down + "/deep", support::redirect(status, server.url("")));
  }
  struct Case {
    std::string name;
    std::string url;
    std::string body;
  } cases[] = {
      {"https to https", secure.url("/across"), "secure"},
      {"http to https", server.url("/up"), "secure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetchText(c.url), c.body);
    EXPECT_EQ(asString(plainHttpGet(c.url)), c.body);
  }
  for (const int status : {301, 302, 308}) {
    for (const std::string path : {"/down", "/down/deep"}) {
      const std::string down = "/down" + std::to_string(status) + path.substr(5);
      SCOPED_TRACE(down);
      EXPECT_EQ(fetchText(secure.url(down)), "");
      EXPECT_EQ(webRequestText(secure.url(down), {.noRedirect = true}), "moved");
      EXPECT_EQ(asString(plainHttpGet(secure.url(down))), "");
    }
  }
  EXPECT_EQ(server.requestCount(), 2u);  // "/up" twice, never "/plain" or "/deep"
}

// The bodies of the requests in progress share one process-wide budget: a flood
// of requests cannot hold 16 MiB each without bound.
TEST_F(WebRequestTest, BodiesInProgressShareOneBudget) {
  const std::string big(600 << 10, 'x');
  Answer held{.body = big + big};
  held.stallAfter = big.size();  // holds 600 KiB until the server stops
  server.serve("/held", held);
  server.serve("/second", Answer{.body = big});
  setTransferSettings({.bodyBudgetBytes = 1 << 20});
  std::atomic<bool> cancel{false};
  std::thread first([&] { fetchText(server.url("/held"), &cancel); });
  // The first body holds its 600 KiB.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (server.bytesServed() < static_cast<std::int64_t>(big.size()) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(server.bytesServed(), static_cast<std::int64_t>(big.size()));
  // Once curl has handed the first body over, a second one does not fit.
  bool refused = false;
  for (int i = 0; i < 100 && !refused && std::chrono::steady_clock::now() < until; ++i) {
    Status failure;
    const Text body = fetchText(server.url("/second"), nullptr, &failure);
    refused = body.empty() && failure.words(Language::chinese) == "同时下载的页面过多";
  }
  EXPECT_TRUE(refused);
  cancel = true;
  first.join();
  // Given back when a request ends.
  EXPECT_EQ(fetchText(server.url("/second")), big);
}

// The ten repetitions of a "301" share the one time limit of a request, rather
// than taking up to ten times as long.
TEST_F(WebRequestTest, RepetitionsOfMovedPermanentlyShareOneTimeLimit) {
  server.handlePrefix("/slow-loop", [this](const RecordedRequest&) {
    Answer moved = support::redirect(301, server.url("/slow-loop"));
    moved.delay = std::chrono::milliseconds(400);
    return moved;
  });
  setTransferSettings({.timeLimit = std::chrono::milliseconds(1000)});
  Status failure;
  const Text body =
      webRequestText(server.url("/slow-loop"), {.noRedirect = true, .failure = &failure});
  // At most three answers fit in the limit; the request then fails as timed out.
  EXPECT_LE(server.requestCount("/slow-loop"), 3);
  EXPECT_EQ(body, "");
  EXPECT_EQ(failure.words(Language::chinese), "超时");
}

TEST(Utf8Conversion, WideAndCodePage936) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string wide;  // UTF-16LE
    std::string ansi;  // code page 936
  } cases[] = {
      {"empty", "", "", ""},
      {"ASCII", "ab", std::string("a\0b\0", 4), "ab"},
      {"Chinese", "中", "\x2D\x4E", "\xD6\xD0"},
      {"outside the BMP", "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4),
       "\x94\x39\xFC\x36"},
      {"invalid byte", "a\xFF", std::string("a\0\xFD\xFF", 4), "a?"},
      {"cut-off sequence", "\xE4\xB8", "\xFD\xFF\xFD\xFF", "??"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(asString(utf8ToWide(text::toBytes(c.utf8))), c.wide);
    EXPECT_EQ(asString(utf8ToAnsi(text::toBytes(c.utf8))), c.ansi);
  }
}

// Each request says why it failed, and with MVGRAB_LOG every request leaves its
// address, status and time in the log.
TEST_F(WebRequestTest, RequestsSayWhyTheyFailedAndAreLogged) {
  server.serve("/ok", Answer{.body = "fine"});
  const std::string logPath =
      (std::filesystem::temp_directory_path() / "mvgrab-web-log-test.txt").string();
  std::filesystem::remove(logPath);
  log::useFileForTesting(logPath);
  const struct {
    std::string url;
    const char* failure;
    std::string logged;  // the address as it went out, and what came of it
  } cases[] = {
      {server.url("/ok"), "", server.url("/ok") + " -> 200 in "},
      {server.url("/missing"), "HTTP 404", server.url("/missing") + " -> 404 (HTTP 404) in "},
      {"http://127.0.0.1:1/none", "连接被拒绝",
       "http://127.0.0.1:1/none -> no answer (连接被拒绝)"},
      {"http://nonsense.invalid/x", "找不到主机",
       "http://nonsense.invalid:80/x -> no answer (找不到主机)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Status failure;
    fetchText(c.url, nullptr, &failure);
    EXPECT_EQ(failure.words(Language::chinese), c.failure);
  }
  log::useFileForTesting("");
  std::ifstream in(logPath);
  const std::string logged(std::istreambuf_iterator<char>(in), {});
  for (const auto& c : cases) {
    EXPECT_NE(logged.find(" web: GET " + c.logged), std::string::npos) << logged;
  }
  std::filesystem::remove(logPath);
}

// A page request's fault is named for what it is, at any hop of a redirect, and a
// head of a megabyte ends the request at once.
TEST_F(WebRequestTest, EachFaultOfAPageIsNamedForWhatItIs) {
  support::TestHttpServer secure(support::TestHttpServer::Scheme::Https);
  ASSERT_TRUE(secure.ready());
  secure.serve("/page", Answer{.body = "secret page"});
  Answer shortPage{.body = std::string(4000, 'p')};
  shortPage.dropAfter = 1000;
  server.serve("/short", shortPage);
  server.serve("/to-untrusted", support::redirect(302, secure.url("/page")));
  server.serve("/loop", support::redirect(302, server.url("/loop")));
  Answer hugeHead{.body = "never read"};
  for (int i = 0; i < 1024; ++i)
    hugeHead.header("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
  server.serve("/huge-head", hugeHead);
  const struct {
    std::string url;
    Cause cause;
    const char* chinese;
  } cases[] = {
      {server.url("/short"), Cause::endedEarly, "服务器提前结束了应答"},
      {secure.url("/page"), Cause::certificateNotTrusted, "服务器的证书不受信任"},
      {server.url("/to-untrusted"), Cause::certificateNotTrusted, "服务器的证书不受信任"},
      {server.url("/loop"), Cause::tooManyRedirects, "重定向次数过多（循环重定向）"},
      {server.url("/huge-head"), Cause::headersTooLarge, "服务器应答的头部过大"},
      {server.url("/missing"), Cause::httpStatus, "HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Status failure;
    const auto started = std::chrono::steady_clock::now();
    fetchText(c.url, nullptr, &failure);
    EXPECT_EQ(failure.cause(), c.cause) << failure.reason();
    EXPECT_EQ(failure.words(Language::chinese), c.chinese);
    // None of them waits for the request's time limit.
    EXPECT_LT(secondsSince(started), 30.0);
  }
}

}  // namespace
}  // namespace mvgrab::web
