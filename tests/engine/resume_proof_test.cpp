// A resume goes on only onto bytes shown to be the server's: its requests are made
// as the task's description says, whatever a record beside the ".part" holds, and
// each resumed range first fetches the bytes before its resume point and compares
// them with the ".part".

#include <gtest/gtest.h>

#include <iostream>

#include "download_fixture.h"
#include "engine/state_record.h"
#include "state_v1_writer.h"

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

}  // namespace
}  // namespace mvgrab::engine
