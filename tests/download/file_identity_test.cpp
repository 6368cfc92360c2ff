// What a row's file is, decided on proof: a file standing under the row's name is
// taken as the row's only when its bytes are the server's, a record only when it
// names this file and address. Whatever stood there, the row never ends with a
// file whose bytes are not the server's, and a file that was not the row's is left
// exactly as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "download/data_files.h"
#include "download/unfinished_downloads.h"
#include "download_fixture.h"
#include "engine/download.h"
#include "engine/state_record.h"
#include "engine/state_v1_writer.h"
#include "support/test_http_server.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

using namespace std::chrono_literals;
using mvgrab::testing::FileBytes;
using text::cp936;
namespace fs = std::filesystem;

constexpr std::size_t kSize = 2 << 20;

FileBytes bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const FileBytes& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class FileIdentityTest : public testing::DownloadFixture {
 protected:
  std::string address() const { return server.url("/t.flv"); }
  std::string titlePath() const { return folder() + "/mv/t.flv"; }

  bool runCompleted() { return controls.status() == cp936("下载项目已完成！"); }

  // The row's task stopped in the window at 40% of the file, its state saved as at
  // the program's end.
  void stopInTheWindowAt40Percent() {
    manager->addRow(cp936("t"), address());
    manager->startDownloading();
    ASSERT_TRUE(
        tickUntil([&] { return run().doneBytes > static_cast<std::int64_t>(kSize) * 2 / 5; }));
    manager->stopDownloading();
    unfinished->saveOnExit();
  }

  // What mvgrab-cli leaves when interrupted at 40%: the ".part" and its record
  // beside it, written by the engine as the program does.
  void leavePartialAsTheCliDoes() {
    engine::Download download;
    engine::TaskDescription how;
    how.address = address();
    how.targetPath = titlePath();
    fs::create_directories(folder() + "/mv");
    struct Quiet : engine::TaskObserver {};
    ASSERT_TRUE(download.beginTask(how, std::make_shared<Quiet>()));
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (download.bytesDone() < static_cast<std::int64_t>(kSize) * 2 / 5 &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    Result<Bytes> state = download.haltTask();
    ASSERT_TRUE(state);
    ASSERT_TRUE(writeFileAtomically(titlePath() + ".part.state", *state));
  }

  mvgrab::testing::TestHttpServer server;
};

TEST_F(FileIdentityTest, ARowEndsWithTheServersBytesAndLeavesOtherFilesAsTheyWere) {
  const FileBytes content = mvgrab::testing::makeContent(kSize, 41);
  struct Case {
    const char* name;
    // Puts files and records in place; gives the path of a file that is not the
    // row's and must stay as it is (empty: none).
    std::function<std::string()> arrange;
    bool alreadyThere;       // the row ends as 已存在, its file the one standing there
    std::size_t mostServed;  // bytes the server may send once the row starts
  } cases[] = {
      {"a file of the same size with other bytes under the title's name",
       [this] {
         writeBytes(titlePath(), mvgrab::testing::makeContent(kSize, 99));
         return titlePath();
       },
       false, kSize * 2},
      {"a zero-filled file of the same size",
       [this] {
         writeBytes(titlePath(), FileBytes(kSize, 0));
         return titlePath();
       },
       false, kSize * 2},
      {"the very file, downloaded before",
       [this, &content] {
         writeBytes(titlePath(), content);
         return titlePath();
       },
       // The samples (8 of 64 KiB) and what the row's task got while they came.
       true, kSize * 3 / 4},
      {"a file of another size",
       [this] {
         writeBytes(titlePath(), mvgrab::testing::makeContent(kSize / 2, 98));
         return titlePath();
       },
       false, kSize * 2},
      {"another folder's partial file, its state naming that folder (the folder changed)",
       [this] {
         stopInTheWindowAt40Percent();
         restartManager();
         DownloadSettings moved;
         moved.folder = folder() + "/moved";
         manager->applySettings(moved);
         unfinished->restore();
         return titlePath() + ".part";
       },
       false, kSize * 2},
      {"a partial file and its record left by mvgrab-cli: the window goes on from it",
       [this] {
         leavePartialAsTheCliDoes();
         return std::string();
       },
       false, kSize * 7 / 10},
      {"a version-1 partial file under the final name, of the full size",
       [this, &content] {
         FileBytes half(content.begin(), content.begin() + kSize / 2);
         half.resize(kSize, 0);
         writeBytes(titlePath(), half);
         engine::TaskState v1;
         v1.address = address();
         v1.targetPath = titlePath();
         v1.fileSize = kSize;
         v1.fileCreated = true;
         v1.ranges = {{0, kSize / 2, kSize / 2}, {kSize / 2, kSize / 2, 0}};
         // As an earlier version saved it: the row, and the stopped task's state.
         DownloadManager::Restored saved;
         saved.rows = {{cp936("t"), address()}};
         saved.savedTaskState = engine::writeVersion1(v1);
         manager->restore(std::move(saved));
         return std::string();
       },
       false, kSize * 6 / 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restartManager();
    fs::remove_all(folder() + "/mv");
    fs::remove_all(folder() + "/moved");
    server.setFile("/t.flv", content);
    mvgrab::testing::Behaviour slow;
    slow.bytesPerSecond = 2 << 20;
    server.setBehaviour("/t.flv", slow);

    const std::string standing = c.arrange();
    const FileBytes before = standing.empty() ? FileBytes() : bytesOf(standing);
    if (manager->rows().count() == 0) manager->addRow(cp936("t"), address());
    server.resetCounts();
    manager->startDownloading();
    ASSERT_TRUE(tickUntil([&] { return runCompleted(); }));

    EXPECT_TRUE(isFinished(0));
    EXPECT_EQ(controls.cellToolTip(Control::超级列表框3, 0, 3) == cp936("已存在"), c.alreadyThere);
    const std::string file = manager->fileOfRow(0);
    EXPECT_TRUE(bytesOf(file) == content) << file << " does not hold the server's bytes";
    if (!standing.empty()) {
      EXPECT_TRUE(bytesOf(standing) == before) << standing << " was changed";
      EXPECT_EQ(file == standing, c.alreadyThere) << file;
    }
    EXPECT_LE(server.bytesServed(), static_cast<std::int64_t>(c.mostServed));
    // Nothing the row began is left behind beside its file.
    EXPECT_FALSE(fs::exists(file + ".part"));
    EXPECT_FALSE(fs::exists(file + ".part.state"));
    EXPECT_FALSE(fs::exists(file + ".flv.part"));
  }
}

}  // namespace
}  // namespace mvgrab::download
