// probeFileSize against the test server: the size from a ranged or a whole answer,
// and the cause when there is none.

#include "engine/size_probe.h"

#include <gtest/gtest.h>

#include "support/test_http_server.h"

namespace mvgrab::engine {
namespace {

using testing::Behaviour;
using testing::TestHttpServer;

// The first probe is checked for the request a task makes; then each case runs with counts reset,
// where a size means success and -1 means a failure whose reason must match word for word.
TEST(SizeProbeTest, TheSizeOfTheFileOrWhyItIsNotKnown) {
  TestHttpServer server;
  const testing::FileBytes content = testing::makeContent(300 * 1024 + 3, 5);
  server.setFile("/ranged.flv", content);
  server.setFile("/whole.flv", content);
  // This server sends the whole file and ignores Range, yet the probe still finds the size.
  server.setBehaviour("/whole.flv", {.honourRange = false});
  server.setFile("/gone.flv", content);
  server.setBehaviour("/gone.flv", {.status = 404});
  server.serve("/moved", testing::redirect(302, server.url("/ranged.flv")));
  // An answer with a body but no Content-Length.
  testing::Answer noLength{.body = "abc", .contentLength = false};
  server.serve("/unsized", noLength);
  // Asked as a task asks: its user agent and Referer, the first byte only.
  ASSERT_TRUE(probeFileSize({.address = server.url("/ranged.flv")}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].headerValue("User-Agent"), "MVGrab/1.5");
  EXPECT_EQ(requests[0].headerValue("Referer"), server.url("/"));
  // Only byte 0 is asked for, so at most one body byte is served.
  EXPECT_EQ(requests[0].headerValue("Range"), "bytes=0-0");
  EXPECT_LE(server.bytesServed(), 1);

  struct Case {
    std::string name, address;
    std::int64_t size;  // -1: a failure
    std::string reason;
  };
  const auto size = static_cast<std::int64_t>(content.size());
  const Case cases[] = {
      {"a ranged answer", server.url("/ranged.flv"), size, ""},
      {"a server that ignores ranges", server.url("/whole.flv"), size, ""},
      {"after a redirect", server.url("/moved"), size, ""},
      {"a missing file", server.url("/gone.flv"), -1, "HTTP 404"},
      {"an answer without a length", server.url("/unsized"), -1,
       "the server does not say the size"},
      {"a refused connection", "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/f",
       -1, "connection refused"},
      {"no web address", "ftp://127.0.0.1/f", -1, "invalid address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts restart for each case.
    server.resetCounts();
    // The probe is given only an address, like the first probe above.
    const Result<std::int64_t> probed = probeFileSize({.address = c.address});
    if (c.size >= 0) {
      ASSERT_TRUE(probed) << probed.reason();
      EXPECT_EQ(*probed, c.size);
    } else {
      ASSERT_FALSE(probed);
      EXPECT_EQ(probed.reason(), c.reason);
    }
  }
}

}  // namespace
}  // namespace mvgrab::engine
