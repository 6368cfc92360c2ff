#include "engine/byte_samples.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/test_http_server.h"

namespace mvgrab::engine {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::Behaviour;
using testing::FileBytes;
using testing::makeContent;
using testing::TestHttpServer;
using namespace std::chrono_literals;

class ByteSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mvgrab-samples-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string write(const std::string& name, const FileBytes& bytes) const {
    const std::string path = m_dir + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  TaskDescription how(const std::string& url) const {
    TaskDescription d;
    d.address = url;
    d.connectTimeoutMs = 2000;
    d.receiveTimeoutMs = 2000;
    return d;
  }

  TestHttpServer m_server;
  std::string m_dir;
};

TEST_F(ByteSamplesTest, ComparesSizeAndSamplesWithTheServersFile) {
  const std::int64_t big = 3 << 20;
  const FileBytes content = makeContent(big, 5);
  const FileBytes small = makeContent(100000, 6);
  m_server.setFile("/big", content);
  m_server.setFile("/small", small);
  m_server.setFile("/plain", content);
  m_server.setBehaviour("/plain", Behaviour{.honourRange = false});
  m_server.serve("/gzip", Answer{.status = 206, .body = std::string(64 << 10, 'x')}
                              .header("Content-Range", "bytes 0-65535/" + std::to_string(big))
                              .header("Content-Encoding", "gzip"));
  FileBytes torn = content;
  std::fill(torn.begin() + big / 2 - big / 16, torn.begin() + big / 2 + big / 16, 0);
  FileBytes tornSmall = small;
  std::fill(tornSmall.begin() + 50000, tornSmall.begin() + 50100, 0);
  FileBytes lastByte = content;
  lastByte.back() ^= 1;
  FileBytes longer = content;
  longer.push_back(0);
  const struct {
    const char* name;
    const char* path;
    FileBytes local;
    bool matches;
  } cases[] = {
      {"identical", "/big", content, true},
      {"identical small file", "/small", small, true},
      {"same size, other bytes", "/big", makeContent(big, 7), false},
      {"zero-filled", "/big", FileBytes(big), false},
      {"torn: a stretch in the middle zeroed", "/big", torn, false},
      {"torn small file", "/small", tornSmall, false},
      {"last byte differs", "/big", lastByte, false},
      {"one byte longer", "/big", longer, false},
      {"one byte shorter", "/big", FileBytes(content.begin(), content.end() - 1), false},
      {"empty", "/big", FileBytes(), false},
      {"server ignores Range", "/plain", content, false},
      {"compressed answer", "/gzip", FileBytes(big, 'x'), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = write("f" + std::to_string(++n), c.local);
    m_server.resetCounts();
    const Result<bool> result = matchesServer(how(m_server.url(c.path)), local);
    ASSERT_TRUE(result) << result.reason();
    EXPECT_EQ(*result, c.matches);
    EXPECT_LE(m_server.requestCount(), 10u);
    for (const auto& request : m_server.requests()) {
      // Asked as a task of the description asks: its user agent and Referer, ranges only.
      EXPECT_EQ(request.headerValues("User-Agent").size(), 1u);
      EXPECT_EQ(request.headerValues("Referer").size(), 1u);
      EXPECT_FALSE(request.headerValue("Range").empty());
      EXPECT_TRUE(request.headerValues("Accept-Encoding").empty());
    }
  }
  // The identical large file was proven by its first and last 64 KiB and six between.
  m_server.resetCounts();
  ASSERT_TRUE(matchesServer(how(m_server.url("/big")), write("again", content)).valueOr(false));
  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests.front().headerValue("Range"), "bytes=0-65535");
  EXPECT_EQ(requests.back().headerValue("Range"),
            "bytes=" + std::to_string(big - 65536) + "-" + std::to_string(big - 1));
  for (const auto& request : requests) {
    // Each sample is 64 KiB (the bytes the server counts may still include the end
    // of an earlier case's answer, so the ranges asked for are what is checked).
    const std::string range = request.headerValue("Range");
    const auto dash = range.find('-');
    ASSERT_NE(dash, std::string::npos);
    EXPECT_EQ(std::stoll(range.substr(dash + 1)) - std::stoll(range.substr(6)) + 1, 65536) << range;
  }
}

// A file placed at full size and then only partly written (another program's
// interrupted download) holds zero-filled runs where its samples may not fall:
// every run of 4 KiB or more is asked of the server. What sampling still cannot
// see is a byte that differs outside the samples and the zero runs.
TEST_F(ByteSamplesTest, EveryZeroFilledRunIsComparedWithTheServersBytes) {
  const std::int64_t big = 3 << 20;
  const std::int64_t middle = big / 2;  // between the samples at 3/7 and 4/7 of the file
  const FileBytes content = makeContent(big, 11);
  FileBytes withRun = content;  // the server's own file holds a zero run
  std::fill(withRun.begin() + middle, withRun.begin() + middle + 64000, 0);
  m_server.setFile("/film", content);
  m_server.setFile("/zeros", withRun);
  FileBytes hole = content;
  std::fill(hole.begin() + middle, hole.begin() + middle + 64000, 0);
  FileBytes flipped = content;
  flipped[static_cast<std::size_t>(middle)] ^= 1;
  // More runs than a comparison asks for, on the server too: the file proves nothing.
  FileBytes manyRuns = content;
  for (std::int64_t i = 0; i < 65; ++i) {
    const auto at = static_cast<std::size_t>(100000 + i * 20000);
    std::fill(manyRuns.begin() + at, manyRuns.begin() + at + 4096, 0);
  }
  m_server.setFile("/many", manyRuns);
  FileBytes shortRun = content;  // shorter than 4 KiB: only samples see it
  std::fill(shortRun.begin() + middle, shortRun.begin() + middle + 4095, 0);
  const struct {
    const char* name;
    const char* path;
    FileBytes local;
    bool matches;
    bool runAsked;  // the server was asked for the bytes of the run at the middle
  } cases[] = {
      {"a 64,000-byte zero hole between the samples", "/film", hole, false, true},
      {"the server's file has the same zero run", "/zeros", withRun, true, true},
      {"more zero runs than are asked for", "/many", manyRuns, false, false},
      // What the proof cannot see: the archive's digest of a finished file can.
      {"one flipped byte between the samples", "/film", flipped, true, false},
      {"a zero run under 4 KiB between the samples", "/film", shortRun, true, false},
  };
  const std::string runRange =
      "bytes=" + std::to_string(middle) + "-" + std::to_string(middle + 64000 - 1);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = write("z" + std::to_string(++n), c.local);
    m_server.resetCounts();
    const Result<bool> result = matchesServer(how(m_server.url(c.path)), local);
    ASSERT_TRUE(result) << result.reason();
    EXPECT_EQ(*result, c.matches);
    bool asked = false;
    for (const auto& request : m_server.requests()) {
      asked = asked || request.headerValue("Range") == runRange;
    }
    EXPECT_EQ(asked, c.runAsked);
    EXPECT_LE(m_server.requestCount(), 8u + 64u);
  }
}

TEST_F(ByteSamplesTest, AnEmptyFileMatchesAnEmptyFileOnTheServer) {
  m_server.setFile("/empty", FileBytes());
  m_server.setFile("/one", FileBytes(1, 'a'));
  EXPECT_TRUE(matchesServer(how(m_server.url("/empty")), write("e", {})).valueOr(false));
  const Result<bool> other = matchesServer(how(m_server.url("/one")), write("e2", {}));
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
}

TEST_F(ByteSamplesTest, FailsWhenNothingCanBeAsked) {
  const FileBytes content = makeContent(1 << 20, 9);
  const std::string local = write("f", content);
  m_server.serve("/missing", Answer{.status = 404, .body = "no"});
  m_server.serve("/broken", Answer{.status = 503, .body = "busy"});
  const struct {
    const char* name;
    std::string url;
    std::string path;
  } cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(testing::unusedPort()) + "/f",
       local},
      {"HTTP 404", m_server.url("/missing"), local},
      {"HTTP 503", m_server.url("/broken"), local},
      {"no local file", m_server.url("/missing"), m_dir + "/none"},
      {"not an http address", "ftp://127.0.0.1/f", local},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<bool> result = matchesServer(how(c.url), c.path);
    EXPECT_FALSE(result);
  }
}

TEST_F(ByteSamplesTest, ACancelEndsTheCheckPromptlyAsAFailure) {
  const FileBytes content = makeContent(1 << 20, 10);
  const std::string local = write("f", content);
  // The server holds its answer back far longer than the check may take.
  m_server.serve("/held", Answer{.status = 206, .body = "x", .delay = 20s});
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    // Cancels once the request has reached the server.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (m_server.requestCount() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    cancel = true;
  });
  TaskDescription d = how(m_server.url("/held"));
  d.receiveTimeoutMs = 30000;
  const auto started = std::chrono::steady_clock::now();
  const Result<bool> result = matchesServer(d, local, &cancel);
  canceller.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(result.cause(), Cause::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  // Set before the call: no request is made.
  m_server.resetCounts();
  const Result<bool> early = matchesServer(d, local, &cancel);
  EXPECT_EQ(early.cause(), Cause::cancelled);
  EXPECT_EQ(m_server.requestCount(), 0u);
}

}  // namespace
}  // namespace mvgrab::engine
