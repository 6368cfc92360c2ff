// A resume goes on only onto bytes shown to be the server's: its requests are made
// as the task's description says, whatever a record beside the ".part" holds, and
// each resumed range first fetches the bytes before its resume point and compares
// them with the ".part".

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <mutex>

#include "download_fixture.h"
#include "engine/state_record.h"
#include "state_v1_writer.h"
#include "support/file_answer.h"

namespace mvgrab::engine {
namespace {

// A record dropped beside a ".part" must not be able to send its own headers.
TEST_F(DownloadTest, AResumeSendsTheDescriptionsHeadersNeverTheRecordsOwn) {
  const std::int64_t size = 256 << 10;
  const FileBytes content = makeContent(size, 71);
  m_server.setFile("/h", content);
  const std::string target = path("h.flv");
  FileBytes part(content.begin(), content.begin() + size / 2);
  part.resize(size);
  writeFile(target + ".part", part);
  TaskState crafted;
  crafted.address = m_server.url("/h");
  crafted.fileName = "h.flv";
  crafted.fileSize = size;
  crafted.fileCreated = true;
  crafted.contentType = "video/x-flv";
  crafted.ranges = {{0, size, size / 2}};
  const Bytes state =
      writeVersion2(crafted, {"Host: evil.example", "Cookie: x=1", "User-Agent: Crafted/1.0"});

  Recorder recorder;
  Download download;
  TaskDescription p = param(m_server.url("/h"), target, 1);
  p.referer = "http://127.0.0.1/page.html";
  ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
  ASSERT_TRUE(recorder.waitEnded());
  EXPECT_EQ(recorder.outcome(), taskCompleted);
  EXPECT_EQ(readFile(target), content);
  const auto requests = m_server.requests();
  ASSERT_FALSE(requests.empty());
  const std::string host = "127.0.0.1:" + std::to_string(m_server.port());
  for (const auto& request : requests) {
    SCOPED_TRACE(request.head);
    EXPECT_EQ(request.headerValues("Host"), std::vector<std::string>{host});
    EXPECT_EQ(request.headerValues("Referer"), std::vector<std::string>{p.referer});
    ASSERT_EQ(request.headerValues("User-Agent").size(), 1u);
    EXPECT_NE(request.headerValue("User-Agent"), "Crafted/1.0");
    EXPECT_TRUE(request.headerValues("Cookie").empty());
    EXPECT_EQ(request.head.find("evil"), std::string::npos);
  }
}

// A version-3 record is this row's only when it names the row's full path: a
// ".part" of the same name in another folder is never written into.
TEST_F(DownloadTest, AVersionThreeStateIsTakenOnlyForItsOwnFullPath) {
  const std::int64_t size = 256 << 10;
  m_server.setFile("/p", makeContent(size, 74));
  fs::create_directories(path("other"));
  writeFile(path("p.flv.part"), FileBytes(size));
  writeFile(path("other/p.flv.part"), FileBytes(size));
  TaskState saved;
  saved.address = m_server.url("/p");
  saved.targetPath = path("other/p.flv");
  saved.partPath = saved.targetPath + ".part";
  saved.fileSize = size;
  saved.fileCreated = true;
  saved.ranges = {{0, size, 0}};
  Recorder recorder;
  Download download;
  EXPECT_FALSE(download.resumeFromState(param(saved.address, path("p.flv"), 1),
                                        StateRecord::write(saved), recorder.observer()));
  EXPECT_FALSE(download.holdsTask());
  EXPECT_EQ(m_server.requestCount(), 0u);
  // Its own path: taken, and the record keeps the page and quality of the description.
  TaskDescription own = param(saved.address, saved.targetPath, 1);
  own.pageAddress = "http://127.0.0.1/mv/1.html";
  own.quality = 3;
  m_server.setBehaviour("/p", Behaviour{.bytesPerSecond = 64 << 10});
  ASSERT_TRUE(download.resumeFromState(own, StateRecord::write(saved), recorder.observer()));
  Bytes state;
  ASSERT_TRUE(into(download.haltTask(), state));
  const StateReading reading = StateRecord::read(state);
  ASSERT_EQ(reading.error, StateError::none);
  EXPECT_EQ(reading.version, 3);
  EXPECT_EQ(reading.state.targetPath, saved.targetPath);
  EXPECT_EQ(reading.state.partPath, saved.partPath);
  EXPECT_EQ(reading.state.pageAddress, own.pageAddress);
  EXPECT_EQ(reading.state.quality, 3);
}

// A task given a relative target path records the full path its file has, and a
// resume given the same relative path takes that record.
TEST_F(DownloadTest, ARelativeTargetPathIsRecordedAsItsFullPath) {
  const std::int64_t size = 1 << 20;
  const FileBytes content = makeContent(size, 77);
  m_server.setFile("/rel", content);
  m_server.setBehaviour("/rel", Behaviour{.bytesPerSecond = 1 << 20});
  const fs::path before = fs::current_path();
  fs::current_path(m_dir);
  Recorder recorder;
  Download download;
  const TaskDescription p = param(m_server.url("/rel"), "rel.flv", 1);
  ASSERT_TRUE(download.beginTask(p, recorder.observer()));
  EXPECT_TRUE(waitForBytes(download, 128 << 10));
  Bytes state;
  EXPECT_TRUE(into(download.haltTask(), state));
  const StateReading reading = StateRecord::read(state);
  EXPECT_EQ(reading.error, StateError::none);
  EXPECT_EQ(reading.state.targetPath, path("rel.flv"));
  EXPECT_EQ(reading.state.partPath, path("rel.flv.part"));
  m_server.setBehaviour("/rel", {});
  EXPECT_TRUE(download.resumeFromState(p, state, recorder.observer()));
  EXPECT_TRUE(recorder.waitEnded(2));
  fs::current_path(before);
  EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
  EXPECT_TRUE(readFile(path("rel.flv")) == content);
}

// A state that says almost every byte is written, over a ".part" of zeros: the
// bytes before the resume point are not the server's, so the file is fetched
// again from its first byte rather than finished as a near-all-zero file.
TEST_F(DownloadTest, AResumeOntoBytesThatAreNotTheServersStartsTheFileAgain) {
  const std::int64_t size = 1 << 20;
  const FileBytes content = makeContent(size, 75);
  m_server.setFile("/z", content);
  const struct {
    const char* name;
    int connections;
    std::vector<RangeRecord> ranges;
    std::int64_t serversBytes = 0;  // the ".part" holds the server's bytes up to here, then zeros
  } cases[] = {
      {"one range, all but 1000 bytes", 1, {{0, size, size - 1000}}},
      {"four ranges, each all but 250 bytes",
       4,
       {{0, size / 4, size / 4 - 250},
        {size / 4, size / 4, size / 4 - 250},
        {size / 2, size / 4, size / 4 - 250},
        {3 * size / 4, size / 4, size / 4 - 250}}},
      // A finished range beside one that goes on is asked for its last byte, so
      // that its bytes too are compared before the file is finished.
      {"a finished last range of zeros beside an unfinished one of the server's bytes",
       2,
       {{0, size / 2, size / 2 - 1000}, {size / 2, size / 2, size / 2}},
       size / 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = path("z" + std::to_string(++n) + ".flv");
    FileBytes part(content.begin(), content.begin() + c.serversBytes);
    part.resize(size);
    writeFile(target + ".part", part);
    TaskState saved;
    saved.address = m_server.url("/z");
    saved.targetPath = target;
    saved.partPath = target + ".part";
    saved.fileSize = size;
    saved.fileCreated = true;
    saved.contentType = "video/x-flv";
    saved.ranges = c.ranges;
    Recorder recorder;
    Download download;
    ASSERT_TRUE(download.resumeFromState(param(saved.address, target, c.connections),
                                         StateRecord::write(saved), recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded());
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_TRUE(readFile(target) == content) << "the file is not the server's";
    EXPECT_TRUE(recorder.logged(static_cast<int>(LogLevel::info), "starting the file again"));
  }
}

// Serves `content` with the same ETag and Last-Modified whatever it holds: a
// server whose file was replaced by other bytes of the same size within the same
// second (or that keeps its validators), so that no validator tells the change.
class SameValidatorsFile {
 public:
  explicit SameValidatorsFile(FileBytes content) : m_content(std::move(content)) {}
  void replace(FileBytes content) {
    std::lock_guard lock(m_mutex);
    m_content = std::move(content);
  }
  testing::Answer answer(const testing::RecordedRequest& request, std::int64_t bytesPerSecond) {
    std::string body;
    {
      std::lock_guard lock(m_mutex);
      body.assign(m_content.begin(), m_content.end());
    }
    testing::Answer a = testing::fileAnswer(request, body, testing::FileServing{});
    a.bytesPerSecond = bytesPerSecond;
    return a;
  }

 private:
  std::mutex m_mutex;
  FileBytes m_content;
};

TEST_F(DownloadTest, AFileReplacedUnderTheSameValidatorsIsNeverSpliced) {
  const std::int64_t size = 2 << 20;
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(connections);
    const FileBytes before = makeContent(size, 76 + connections);
    const FileBytes after = makeContent(size, 90 + connections);
    auto file = std::make_shared<SameValidatorsFile>(before);
    std::atomic<std::int64_t> pace{1 << 20};
    const std::string name = "/same" + std::to_string(connections);
    m_server.handle(name, [file, &pace](const testing::RecordedRequest& request) {
      return file->answer(request, pace.load());
    });
    Recorder recorder;
    Download download;
    const std::string target = path("same" + std::to_string(connections) + ".flv");
    const TaskDescription p = param(m_server.url(name), target, connections);
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, size / 2));
    Bytes state;
    ASSERT_TRUE(into(download.haltTask(), state));
    ASSERT_TRUE(recorder.waitEnded(1));

    file->replace(after);
    pace = 0;
    ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_TRUE(readFile(target) == after) << "bytes of two versions were spliced";
  }
}

// The cost of the proof on a resume of an unchanged file: each resumed range asks
// for at most 64 KiB it already has.
TEST_F(DownloadTest, AResumeOfAnUnchangedFileFetchesLittleAgain) {
  const std::int64_t size = 4 << 20;
  for (const int connections : {1, 4}) {
    SCOPED_TRACE(connections);
    const FileBytes content = makeContent(size, 80 + connections);
    const std::string name = "/unchanged" + std::to_string(connections);
    m_server.setFile(name, content);
    m_server.setBehaviour(name, Behaviour{.bytesPerSecond = 2 << 20});
    Recorder recorder;
    Download download;
    const std::string target = path(name.substr(1) + ".flv");
    const TaskDescription p = param(m_server.url(name), target, connections);
    ASSERT_TRUE(download.beginTask(p, recorder.observer()));
    ASSERT_TRUE(waitForBytes(download, size / 3));
    Bytes state;
    ASSERT_TRUE(into(download.haltTask(), state));
    ASSERT_TRUE(recorder.waitEnded(1));
    const StateReading reading = StateRecord::read(state);
    ASSERT_EQ(reading.error, StateError::none);
    std::int64_t done = 0;
    int resumed = 0;
    for (const RangeRecord& r : reading.state.ranges) {
      done += r.done;
      resumed += r.done > 0 ? 1 : 0;  // a finished range goes on from its last byte
    }

    m_server.setBehaviour(name, Behaviour{.bytesPerSecond = 4 << 20});
    m_server.resetCounts();
    ASSERT_TRUE(download.resumeFromState(p, state, recorder.observer()));
    ASSERT_TRUE(recorder.waitEnded(2));
    EXPECT_EQ(recorder.outcome(), taskCompleted) << download.failureReason();
    EXPECT_TRUE(readFile(target) == content);
    EXPECT_FALSE(recorder.logged(static_cast<int>(LogLevel::info), "starting the file again"));
    // Bytes asked for that the file held already, by the Range lines sent.
    std::int64_t askedAgain = 0;
    for (const auto& request : m_server.requests()) {
      const std::string range = request.headerValue("Range");
      ASSERT_EQ(range.rfind("bytes=", 0), 0u) << request.head;
      const std::int64_t from = std::stoll(range.substr(6));
      const std::string to = range.substr(range.find('-') + 1);
      const std::int64_t end = to.empty() ? size : std::stoll(to) + 1;
      for (const RangeRecord& r : reading.state.ranges) {
        askedAgain +=
            std::max<std::int64_t>(0, std::min(end, r.start + r.done) - std::max(from, r.start));
      }
    }
    const std::int64_t served = m_server.bytesServed() - (size - done);
    std::cout << "[ resume overlap ] " << connections << " connection(s): " << resumed
              << " resumed range(s), " << done << " bytes kept, " << askedAgain
              << " bytes asked for again, " << served << " bytes served beyond what was missing\n";
    EXPECT_LE(askedAgain, std::int64_t{resumed} * (64 << 10))
        << "more than 64 KiB before each resume point asked for again";
    EXPECT_GE(served, askedAgain);
  }
}

}  // namespace
}  // namespace mvgrab::engine
