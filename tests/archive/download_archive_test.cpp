// The archive's rules: what counts as fetched, what proves a file of ours, and the
// rows it lists.

#include "archive/download_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/file_digest.h"
#include "archive_folder.h"

namespace mvgrab::archive {
namespace {

using testing::ArchiveFolder;
using testing::writeFile;

// Views the string's bytes without copying. The span lives only as long as text, so a temporary
// from substr is passed within the same full expression.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(FileDigest, IsXxh3Of128BitsOverTheWholeFile) {
  // The reference value of XXH3-128 for no bytes.
  EXPECT_EQ(digestOfBytes({}), "99aa06d3014798d86001c324468d497f");
  ArchiveFolder folder;
  // Three MiB and 17 bytes, an odd length that no power-of-two block size divides. Each byte is
  // i*131 mod 251, so the pattern repeats only every 251 bytes.
  std::string content(3 * (1 << 20) + 17, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
  writeFile(folder / "a.flv", content);
  EXPECT_EQ(digestOfFile(folder / "a.flv"), digestOfBytes(bytesOf(content)));
  // Given as written, piece by piece, it is the same digest.
  DigestStream stream;
  // Pieces of 70000 bytes do not divide the length: 3145745 bytes make 44 full pieces and a last
  // one of 65745.
  for (std::size_t at = 0; at < content.size(); at += 70000)
    stream.add(bytesOf(content.substr(at, 70000)));
  EXPECT_EQ(stream.hex(), digestOfBytes(bytesOf(content)));
}

TEST(FileDigest, NothingForWhatIsNoReadableRegularFile) {
  ArchiveFolder folder;
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(digestOfFile(folder / "fifo"), std::nullopt);  // and returns: no writer is waited for
  EXPECT_EQ(digestOfFile(folder / "missing"), std::nullopt);
  EXPECT_EQ(digestOfFile(folder.path()), std::nullopt);
  // A stop flag that is already set makes digestOfFile give nothing, even for a readable file.
  std::atomic<bool> stop{true};
  writeFile(folder / "a.flv", "bytes");
  EXPECT_EQ(digestOfFile(folder / "a.flv", &stop), std::nullopt);
}

// A video fetched and recorded as a front end records it at its end.
FinishedFile fetched(const std::string& path, const std::string& content) {
  // No digest is set, so recordFinished must compute it from the file at path; size is the
  // content's length.
  FinishedFile file;
  file.videoId = "3851127";
  file.quality = "超清";
  file.title = "[超清]海阔天空";
  file.path = path;
  file.size = static_cast<std::int64_t>(content.size());
  file.page = "http://v.mvsite.example/video/3851127";
  file.address = "http://files.mvsite.example/3851127_hc.flv?t=1";
  file.etag = "\"abc\"";
  return file;
}

// What a front end does with a video of a resolved list, and with a file standing
// under its name: skipped (fetched before), already there (proven ours without a
// request) or fetched.
TEST(DownloadArchive, RulesForAVideoAndTheFileUnderItsName) {
  const std::string content(200000, 'm');
  // Each change is made after recording, to whatever stands at the recorded path.
  enum class Change { none, moved, deleted, otherSize, sameSizeOtherBytes, oneByteInTheMiddle };
  struct Case {
    const char* name;
    Change change;
    bool recorded;
    bool skippedInAList;  // holds(): the video counts as fetched
    Ownership atItsName;  // provesOurs() of the name it was finished under
  };
  // holds() answers from the row alone, so every recorded case counts as fetched whatever became
  // of the file. provesOurs gives proven only for untouched bytes, notOurs when other bytes stand
  // at the recorded path, and unknown when nothing stands there or nothing was recorded.
  const Case cases[] = {
      {"archived, untouched", Change::none, true, true, Ownership::proven},
      {"archived, then moved", Change::moved, true, true, Ownership::unknown},
      {"archived, then deleted", Change::deleted, true, true, Ownership::unknown},
      {"archived, another file of another size there", Change::otherSize, true, true,
       Ownership::notOurs},
      {"archived, same size other bytes there", Change::sameSizeOtherBytes, true, true,
       Ownership::notOurs},
      {"archived, one byte changed in the middle", Change::oneByteInTheMiddle, true, true,
       Ownership::notOurs},
      {"never archived", Change::none, false, false, Ownership::unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveFolder folder;
    DownloadArchive archive(folder / "archive.sqlite3");
    EXPECT_EQ(archive.notice(), "");
    const std::string path = folder / "[超清]海阔天空.flv";
    // The file is written before recording, because recordFinished reads it to make the digest.
    writeFile(path, content);
    if (c.recorded) {
      ASSERT_TRUE(archive.recordFinished(fetched(path, content)));
    }
    switch (c.change) {
      case Change::none:
        break;
      case Change::moved:
        std::filesystem::rename(path, folder / "elsewhere.flv");
        break;
      case Change::deleted:
        std::filesystem::remove(path);
        break;
      case Change::otherSize:
        // One byte longer, so the size alone tells it apart.
        writeFile(path, content + "x");
        break;
      case Change::sameSizeOtherBytes:
        // The same 200000 bytes long, so only the content tells it apart.
        writeFile(path, std::string(content.size(), 'n'));
        break;
      case Change::oneByteInTheMiddle: {
        std::string changed = content;
        // Byte 100000 turns from m into M, while the size and both ends stay as recorded.
        changed[changed.size() / 2] = 'M';
        writeFile(path, changed);
        break;
      }
    }
    EXPECT_EQ(archive.holds("3851127", "超清"), c.skippedInAList);
    EXPECT_FALSE(archive.holds("3851127", "高清"));  // another quality is another file
    EXPECT_EQ(archive.provesOurs(path), c.atItsName);
    // A moved file is not proven at its new name: only where this program put it.
    if (c.change == Change::moved) {
      EXPECT_EQ(archive.provesOurs(folder / "elsewhere.flv"), Ownership::unknown);
    }
  }
}

TEST(DownloadArchive, ARelativeNameIsTheSameFileAsItsAbsoluteOne) {
  ArchiveFolder folder;
  DownloadArchive archive(folder / "archive.sqlite3");
  writeFile(folder / "a.flv", "abc");
  const auto here = std::filesystem::current_path();
  // The working directory differs only during the call. Because sub does not exist, a.flv can be
  // read only once the name is resolved against that directory and normalised.
  std::filesystem::current_path(folder.path());
  EXPECT_TRUE(archive.recordFinished(fetched("./sub/../a.flv", "abc")));
  std::filesystem::current_path(here);
  EXPECT_EQ(archive.provesOurs(folder / "a.flv"), Ownership::proven);
  // Cursor 0 starts at the newest row, and the stored path is the absolute, normalised one.
  EXPECT_EQ(archive.newestFirst("", 0, 10).at(0).file.path, folder / "a.flv");
}

TEST(DownloadArchive, AFileThatCannotBeReadIsNotRecorded) {
  ArchiveFolder folder;
  DownloadArchive archive(folder / "archive.sqlite3");
  EXPECT_FALSE(archive.recordFinished(fetched(folder / "missing.flv", "abc")));
  // A refused row leaves the count at 0.
  EXPECT_EQ(archive.count(), 0);
}

TEST(DownloadArchive, ListsNewestFirstFilteredAndInPages) {
  ArchiveFolder folder;
  DownloadArchive archive(folder / "archive.sqlite3");
  // The third title holds %, _ and a backslash, so the filters below can tell literal matching
  // from wildcards.
  const char* titles[] = {"[超清]海阔天空", "[高清]光辉岁月", "[普清]100%_纯\\音乐",
                          "[超清]真的爱你"};
  int n = 0;
  for (const char* title : titles) {
    // These paths do not exist, yet with the digest set each row is recorded, as the assert
    // requires. n numbers the path before videoId takes n+1, so /music/1 goes with videoId 2 and
    // address 2.flv.
    FinishedFile file = fetched("/music/" + std::to_string(n) + ".flv", "");
    file.title = title;
    file.videoId = std::to_string(++n);
    file.digest = "0123456789abcdef0123456789abcdef";
    file.address = "http://files.mvsite.example/" + file.videoId + ".flv";
    ASSERT_TRUE(archive.recordFinished(file));
  }
  auto titlesOf = [](const std::vector<ArchivedFile>& rows) {
    std::vector<std::string> shown;
    for (const ArchivedFile& row : rows) shown.push_back(row.file.title);
    return shown;
  };
  struct Case {
    const char* filter;
    std::vector<std::string> titles;
  };
  const Case cases[] = {
      {"", {titles[3], titles[2], titles[1], titles[0]}},
      {"超清", {titles[3], titles[0]}},
      {"files.mvsite.example/2.flv", {titles[1]}},  // the file's address
      {"/music/2", {titles[2]}},                    // the path
      {"%", {titles[2]}},                           // taken as it is, not as a wildcard
      {"_", {titles[2]}},
      {"\\", {titles[2]}},
      {"HTTP://FILES", {titles[3], titles[2], titles[1], titles[0]}},
      {"没有", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(titlesOf(archive.newestFirst(c.filter, 0, 100)), c.titles);
  }
  // Page after page, each starting below the last row shown.
  const std::vector<ArchivedFile> first = archive.newestFirst("", 0, 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(titlesOf(archive.newestFirst("", first.back().id, 3)),
            std::vector<std::string>{titles[0]});
  EXPECT_EQ(archive.count(), 4);
  // Removing the newest row leaves the others readable by id.
  EXPECT_TRUE(archive.remove(first.front().id));
  EXPECT_EQ(archive.count(), 3);
  EXPECT_EQ(archive.row(first.front().id), std::nullopt);
  EXPECT_EQ(archive.row(first.back().id)->file.title, titles[1]);
}

TEST(DownloadArchive, KeepsEveryFieldAsGiven) {
  ArchiveFolder folder;
  DownloadArchive archive(folder / "archive.sqlite3");
  writeFile(folder / "a.flv", "abc");
  FinishedFile file = fetched(folder / "a.flv", "abc");
  file.lastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
  // finishedAt and the other fields are stored as given, not filled in at recording.
  file.finishedAt = 1700000000;
  file.frontEnd = FrontEnd::cli;
  file.qualityNumber = 1;
  ASSERT_TRUE(archive.recordFinished(file));
  const FinishedFile kept = archive.newestFirst("", 0, 1).at(0).file;
  EXPECT_EQ(kept.videoId, file.videoId);
  EXPECT_EQ(kept.quality, file.quality);
  EXPECT_EQ(kept.title, file.title);
  EXPECT_EQ(kept.path, file.path);
  EXPECT_EQ(kept.size, 3);
  EXPECT_EQ(kept.etag, file.etag);
  EXPECT_EQ(kept.lastModified, file.lastModified);
  EXPECT_EQ(kept.page, file.page);
  EXPECT_EQ(kept.address, file.address);
  // The digest, which fetched leaves unset, is computed from the file's three bytes.
  EXPECT_EQ(kept.digest, digestOfBytes(bytesOf("abc")));
  EXPECT_EQ(kept.finishedAt, 1700000000);
  EXPECT_EQ(kept.frontEnd, FrontEnd::cli);
  EXPECT_EQ(kept.qualityNumber, 1);
}

}  // namespace
}  // namespace mvgrab::archive
