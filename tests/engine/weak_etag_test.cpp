// A server that gives a weak ETag for a file changed less than a second ago and the
// strong ETag of the same value afterwards, and will not take a fresh Last-Modified
// in If-Range meanwhile (it sends the whole file instead): the weak and the strong
// ETag of one value are the same file, so the download goes on instead of starting
// over until it gives up with "the file keeps changing on the server". An ETag of
// another value is still a change.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "download_fixture.h"

namespace mvgrab::engine {
namespace {

using testing::Answer;
using testing::RecordedRequest;

// The head without its "Range:" line: the request as a server that ignores it reads it.
RecordedRequest withoutRange(RecordedRequest request) {
  const std::size_t at = request.head.find("\r\nRange:");
  if (at != std::string::npos) {
    request.head.erase(at, request.head.find("\r\n", at + 2) - at);
  }
  return request;
}

class WeakETagTest : public DownloadTest {
 protected:
  // Serves `body` at `path` as version `version`; the first `youngAnswers` answers
  // carry the weak ETag and answer any If-Range with the whole file.
  void serveYoungFile(const std::string& path, const FileBytes& content, int version,
                      int youngAnswers) {
    m_answers = 0;
    m_server.handle(path, [this, body = std::string(content.begin(), content.end()), version,
                           youngAnswers](const RecordedRequest& request) {
      const bool young = m_answers++ < youngAnswers;
      testing::FileServing serving;
      serving.version = version;
      Answer answer = testing::fileAnswer(
          young && !request.headerValue("If-Range").empty() ? withoutRange(request) : request, body,
          serving);
      for (auto& [name, value] : answer.headers) {
        if (name == "ETag" && young) value = "W/" + value;
      }
      answer.bytesPerSecond = 2 << 20;
      return answer;
    });
  }

  std::atomic<int> m_answers{0};
};

TEST_F(WeakETagTest, AFreshDownloadOfAJustReplacedFileIsFetchedOnce) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 90);
  serveYoungFile("/young", content, 1, 40);
  Recorder recorder;
  Download download;
  ASSERT_TRUE(
      download.beginTask(param(m_server.url("/young"), path("young.flv"), 4), recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded(1));
  EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
  EXPECT_TRUE(readFile(path("young.flv")) == content);
  EXPECT_FALSE(recorder.logged(static_cast<int>(LogLevel::info), "starting the file again"));
  // Each connection's whole-file answer ends at its first bytes (what the server
  // counts as sent includes what its socket held): the file is not fetched twice.
  EXPECT_LE(m_server.bytesServed(), size + (size / 2));
}

TEST_F(WeakETagTest, AResumeGoesOnAcrossAWeakAndAStrongETagOfOneValueOnly) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 91);
  const FileBytes replaced = makeContent(size, 92);
  const struct {
    const char* name;
    int version;  // of the file the server has at the resume
    const FileBytes& served;
    bool startsOver;
  } cases[] = {
      {"W/\"x\" after \"x\": the same file", 1, content, false},
      {"W/\"y\" after \"x\": another file", 2, replaced, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string("/resumed") + std::to_string(c.version);
    const std::string target = path(name.substr(1) + ".flv");
    serveYoungFile(name, content, 1, 0);  // strong ETags from the start
    Recorder recorder;
    Download download;
    const TaskDescription p = param(m_server.url(name), target, 2);
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, 512 << 10));
    Bytes state;
    ASSERT_TRUE(into(download.haltTask(), state));
    ASSERT_TRUE(recorder.waitEnded(1));
    ASSERT_EQ(StateRecord::read(state).state.etag.rfind("W/", 0), std::string::npos);

    // The server now gives the weak ETag (of the same or another value) and answers
    // every If-Range with the whole file.
    serveYoungFile(name, c.served, c.version, 1000);
    m_server.resetCounts();
    ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_TRUE(readFile(target) == c.served);
    EXPECT_EQ(recorder.logged(static_cast<int>(LogLevel::info), "starting the file again"),
              c.startsOver);
  }
}

}  // namespace
}  // namespace mvgrab::engine
