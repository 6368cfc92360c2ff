// Servers that answer ranges wrongly: one that changed its file and ignores
// If-Range, one that refuses the first range with 416, an expired address that
// answers a resume with 416, one that compresses its answers, and a resume from a
// state cut into thousands of tiny ranges.

#include <gtest/gtest.h>

#include <string>

#include "download_fixture.h"

namespace mvgrab::engine {
namespace {

// The ranged answer's ETag or Last-Modified names another version than the one the
// written bytes came from: splicing it on would make a mixed file under the final
// name. The file is fetched again from its first byte instead.
TEST_F(DownloadTest, ARangedAnswerOfAnotherVersionStartsTheFileAgain) {
  const std::int64_t size = 2 << 20;
  for (const bool etags : {true, false}) {
    SCOPED_TRACE(etags ? "ETag" : "Last-Modified");
    const std::string name = etags ? "/versioned" : "/dated";
    m_server.setFile(name, makeContent(size, 70));
    m_server.setBehaviour(name, {.bytesPerSecond = 1 << 20});
    Recorder recorder;
    Download download;
    const std::string target = path(name.substr(1) + ".flv");
    const TaskDescription p = param(m_server.url(name), target, 2);
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, 256 << 10));
    Bytes state;
    ASSERT_TRUE(into(download.haltTask(), state));
    ASSERT_TRUE(recorder.waitEnded(1));
    if (!etags) {
      // A Last-Modified validator: the state keeps what the first answer had.
      TaskState saved = StateRecord::read(state).state;
      ASSERT_EQ(saved.validator.front(), '"');
      saved.etag.clear();
      saved.lastModified = saved.validator = "Thu, 01 Jan 2015 00:00:00 GMT";
      state = StateRecord::write(saved);
    }

    // Same size, other bytes; the server sends its ranges whatever If-Range says.
    const FileBytes changed = makeContent(size, 71);
    m_server.setFile(name, changed);
    m_server.setBehaviour(name, {.ignoreIfRange = true});
    ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_TRUE(readFile(target) == changed) << "bytes of two versions were spliced";
  }
}

// A server that refuses every Range with 416 is asked once more without one.
TEST_F(DownloadTest, A416ToTheFirstRangeIsAskedAgainWithoutRange) {
  const FileBytes content = makeContent(300 << 10, 72);
  const std::string body(content.begin(), content.end());
  m_server.handle("/no-ranges", [body](const testing::RecordedRequest& request) {
    testing::Answer answer;
    if (!request.headerValue("Range").empty()) {
      answer.status = 416;
      answer.header("Content-Range", "bytes */*");
      return answer;
    }
    answer.header("Content-Type", "video/x-flv");
    answer.body = body;
    return answer;
  });
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(connections);
    m_server.resetCounts();
    Recorder recorder;
    Download download;
    const std::string target = path("no-ranges" + std::to_string(connections) + ".flv");
    ASSERT_TRUE(download.beginTask(param(m_server.url("/no-ranges"), target, connections),
                                   recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(1));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_EQ(readFile(target), content);
    const auto requests = m_server.requests();
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(requestsWith(requests, "Range:"), 1);
  }
}

// An address that stopped working (a signed address that expired on a CDN) may
// answer a resumed range with 416 and a page of its own, without a Content-Range
// that names the file: that is not the file's answer, and no later try changes it.
// The task fails at once with the status line, so the run can resolve its page
// again, and its state is the one it resumed from: the same ranges and
// validators, the ".part" untouched, nothing started again from the first byte.
TEST_F(DownloadTest, A416ThatNamesNotTheFileFailsAResumeAtOnceWithItsStateKept) {
  const std::int64_t size = 2 << 20;
  int n = 0;
  for (const char* type : {"text/html", "text/plain", "video/x-flv"}) {
    SCOPED_TRACE(type);
    const std::string name = "/expiring" + std::to_string(++n);
    m_server.setFile(name, makeContent(size, 80 + n));
    m_server.setBehaviour(name, {.bytesPerSecond = 1 << 20});
    Recorder recorder;
    Download download;
    const std::string target = path("expiring" + std::to_string(n) + ".flv");
    TaskDescription p = param(m_server.url(name), target, 2);
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, 256 << 10));
    Bytes state;
    ASSERT_TRUE(into(download.haltTask(), state));
    ASSERT_TRUE(recorder.waitEnded(1));
    const FileBytes partial = readFile(target + ".part");
    const TaskState halted = StateRecord::read(state).state;

    m_server.setBehaviour(name, {.status = 416, .statusContentType = type});
    m_server.resetCounts();
    // Tries made again would go on far past the wait below.
    p.giveUpAfterMs = 60000;
    ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2)) << "the 416 was tried again";
    EXPECT_EQ(recorder.outcome(), taskFailed);
    EXPECT_EQ(download.failureCause().cause(), Cause::unexpectedAnswer) << download.failureReason();
    EXPECT_NE(download.failureReason().find(" 416"), std::string::npos) << download.failureReason();
    EXPECT_LE(m_server.requestCount(), halted.ranges.size()) << "one request per range";
    EXPECT_EQ(readFile(target + ".part"), partial);
    EXPECT_FALSE(fs::exists(target));

    Bytes kept;
    ASSERT_TRUE(into(download.takeEndedTaskState(), kept));
    const TaskState after = StateRecord::read(kept).state;
    EXPECT_EQ(after.validator, halted.validator);
    EXPECT_EQ(after.fileSize, halted.fileSize);
    std::int64_t doneBefore = 0;
    for (const RangeRecord& r : halted.ranges) doneBefore += r.done;
    // A finished range beside one that goes on is kept less its last byte.
    EXPECT_GE(doneBytesOnDisk(kept, makeContent(size, 80 + n), partial),
              doneBefore - static_cast<std::int64_t>(halted.ranges.size()));
  }
}

// A state of 65 536 ranges of 32 bytes (damaged or made on purpose) used to be
// fetched one request per range: a 2 MiB row stood at 42% after two minutes. Its
// ranges are merged when it is loaded.
TEST_F(DownloadTest, AStateOfTinyRangesIsMergedOnResume) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 73);
  m_server.setFile("/tiny", content);
  m_server.setBehaviour("/tiny", {.bytesPerSecond = 1 << 20});
  Recorder recorder;
  Download download;
  const std::string target = path("tiny.flv");
  const TaskDescription p = param(m_server.url("/tiny"), target, 4);
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  ASSERT_TRUE(waitForBytes(download, 64 << 10));
  Bytes state;
  ASSERT_TRUE(into(download.haltTask(), state));
  ASSERT_TRUE(recorder.waitEnded(1));

  TaskState tiny = StateRecord::read(state).state;
  tiny.ranges.clear();
  for (std::int64_t start = 0; start < size; start += 32) tiny.ranges.push_back({start, 32, 16});
  writeFile(target + ".part", content);  // every counted byte is there
  m_server.resetCounts();
  ASSERT_TRUE(download.resumeFromState(p, StateRecord::write(tiny), recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded(2));
  EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
  EXPECT_EQ(readFile(target), content);
  EXPECT_LE(m_server.requestCount(), 300u);
}

// A file answer with a coded body (gzip on a 200, as a server that compresses
// everything gives it) is never written as the file: its bytes are not the
// server's file, and a decoded stream has no size to split, resume or check.
TEST_F(DownloadTest, ACompressedAnswerFailsTheTaskAndIsNeverTheFile) {
  const std::string body(300 << 10, 'g');
  const struct {
    const char* name;
    int status;
    const char* encoding;
    bool completes;
  } cases[] = {
      {"gzip on a 200", 200, "gzip", false}, {"gzip on a 206", 206, "gzip", false},
      {"br on a 200", 200, "br", false},     {"two codings", 200, "gzip, identity", false},
      {"identity", 200, "identity", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "/coded" + std::to_string(++n);
    m_server.handle(name, [&c, &body](const testing::RecordedRequest&) {
      testing::Answer a;
      a.status = c.status;
      a.body = body;
      a.header("Content-Type", "video/x-flv").header("Content-Encoding", c.encoding);
      if (c.status == 206) {
        a.header("Content-Range",
                 "bytes 0-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
      }
      return a;
    });
    m_server.resetCounts();
    Recorder recorder;
    Download download;
    const std::string target = path("coded" + std::to_string(n) + ".flv");
    ASSERT_TRUE(download.beginTask(param(m_server.url(name), target, 2), recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    for (const auto& request : m_server.requests()) {
      EXPECT_TRUE(request.headerValues("Accept-Encoding").empty()) << request.head;
    }
    if (c.completes) {
      EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
      continue;
    }
    EXPECT_EQ(recorder.outcome(), taskFailed);
    EXPECT_EQ(download.failureReason(), "compressed answer");
    EXPECT_EQ(download.failureCause().words(Language::chinese), "服务器返回了压缩数据");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_LE(m_server.requestCount(), 2u) << "a coded answer is not tried again";
  }
}

}  // namespace
}  // namespace mvgrab::engine
