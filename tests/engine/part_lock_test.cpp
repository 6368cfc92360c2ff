// Two writers of one ".part" (here two engines of one process, as the window and
// mvgrab-cli are two processes): whoever writes it holds its lock, and the second
// is refused with its own cause before it changes a byte of the file or keeps a
// state of it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "download_fixture.h"
#include "engine/target_file.h"

namespace mvgrab::engine {
namespace {

TEST_F(DownloadTest, ASecondWriterOfAPartFileIsRefusedAndTouchesNothing) {
  const std::int64_t size = 2 << 20;
  const FileBytes content = makeContent(size, 95);
  m_server.setFile("/shared.flv", content);
  m_server.setBehaviour("/shared.flv", {.bytesPerSecond = 256 << 10});
  const std::string target = path("shared.flv");
  const std::string part = target + ".part";
  const TaskDescription p = param(m_server.url("/shared.flv"), target, 2);

  Recorder first;
  Download writing;
  ASSERT_TRUE(writing.beginTask(p, first.observer()));
  ASSERT_TRUE(waitForBytes(writing, 256 << 10));
  EXPECT_TRUE(TargetFile::heldByAWriter(part));
  Bytes state;
  ASSERT_TRUE(into(writing.captureState(), state));

  struct Case {
    const char* name;
    bool resume;  // from the first writer's state, else afresh
  } cases[] = {{"afresh", false}, {"resumed from the writer's state", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder second;
    Download other;
    if (c.resume) {
      const Status resumed = other.resumeFromState(p, state, second.observer());
      EXPECT_EQ(resumed.cause(), Cause::partInUse) << resumed.reason();
    } else {
      ASSERT_TRUE(other.beginTask(p, second.observer()));
      ASSERT_TRUE(second.waitEnded(1));
      EXPECT_EQ(second.outcome(), taskFailed);
      EXPECT_EQ(other.failureCause().cause(), Cause::partInUse);
      EXPECT_EQ(other.failureCause().words(Language::chinese), "正在被另一个 MVGrab 下载");
      EXPECT_EQ(other.failureReason(), "being downloaded by another MVGrab");
      // No state of a file it never wrote: nothing to keep over the writer's record.
      EXPECT_FALSE(other.takeEndedTaskState());
    }
    struct stat info {};
    ASSERT_EQ(::stat(part.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 0) << "the writer's .part was truncated";
  }

  ASSERT_TRUE(first.waitEnded(1));
  EXPECT_EQ(first.outcome(), taskCompleted) << writing.failureReason();
  EXPECT_TRUE(readFile(target) == content);
  EXPECT_FALSE(fs::exists(part));
}

}  // namespace
}  // namespace mvgrab::engine
