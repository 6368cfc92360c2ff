// A server fault is named for what it is: an answer shorter than its
// Content-Length, a certificate refused at the first hop or behind a redirect, a
// redirect loop, an answer head of a megabyte. Those that no later try can mend
// fail at once, after one request.

#include <gtest/gtest.h>

#include <string>

#include "download_fixture.h"

namespace mvgrab::engine {
namespace {

// A head of about 1 MiB: a thousand header lines of a kilobyte each.
testing::Answer answerWithAHugeHead() {
  testing::Answer answer;
  answer.body = "never read";
  for (int i = 0; i < 1024; ++i)
    answer.header("X-Filler-" + std::to_string(i), std::string(1000, 'f'));
  return answer;
}

TEST_F(DownloadTest, EachServerFaultIsNamedForWhatItIs) {
  TestHttpServer secure(TestHttpServer::Scheme::Https);
  ASSERT_TRUE(secure.ready());
  const FileBytes content = makeContent(200 << 10, 90);
  secure.setFile("/film.flv", content);
  // Every answer announces the whole file and closes after half of it.
  const std::string whole(content.begin(), content.end());
  m_server.handle("/short", [whole](const testing::RecordedRequest&) {
    testing::Answer answer;
    answer.body = whole;
    answer.dropAfter = whole.size() / 2;
    return answer;
  });
  m_server.serve("/to-untrusted", testing::redirect(301, secure.url("/film.flv")));
  m_server.serve("/loop", testing::redirect(302, m_server.url("/loop")));
  m_server.serve("/huge-head", answerWithAHugeHead());

  struct Case {
    std::string name;
    std::string address;
    Cause cause;
    std::string english, chinese;
    int tries;  // requests (and refused handshakes) when no later try can mend it; 0: any
  };
  const Case cases[] = {
      {"an answer shorter than its Content-Length", m_server.url("/short"), Cause::endedEarly,
       "the answer ended early", "服务器提前结束了应答", 0},
      {"a certificate refused at the first hop", secure.url("/film.flv"),
       Cause::certificateNotTrusted, "the server's certificate is not trusted",
       "服务器的证书不受信任", 1},
      {"a certificate refused behind a 301", m_server.url("/to-untrusted"),
       Cause::certificateNotTrusted, "the server's certificate is not trusted",
       "服务器的证书不受信任", 2},
      {"a redirect loop", m_server.url("/loop"), Cause::tooManyRedirects,
       "too many redirects (a redirect loop)", "重定向次数过多（循环重定向）", 11},
      {"a head of a megabyte", m_server.url("/huge-head"), Cause::headersTooLarge,
       "the server's answer has too large a header", "服务器应答的头部过大", 1},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_server.resetCounts();
    const std::size_t handshakesBefore = secure.connectionCount();
    Recorder recorder;
    Download download;
    const TaskDescription p =
        param(c.address, path("cause" + std::to_string(++number) + ".flv"), 1);
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(1));
    EXPECT_EQ(recorder.outcome(), taskFailed);
    const Status cause = download.failureCause();
    EXPECT_EQ(cause.cause(), c.cause) << cause.reason();
    EXPECT_EQ(cause.words(Language::english), c.english);
    EXPECT_EQ(cause.words(Language::chinese), c.chinese);
    if (c.tries > 0) {
      // The first try only (a redirect chain's hops, the refused handshake): none again.
      EXPECT_EQ(m_server.requestCount() + (secure.connectionCount() - handshakesBefore),
                static_cast<std::size_t>(c.tries));
    }
  }
}

}  // namespace
}  // namespace mvgrab::engine
