// Whatever stands under the archive's name, the program opens an archive, says what
// it did, and goes on recording.

#include "archive/archive_opening.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "archive/download_archive.h"
#include "archive_folder.h"

namespace mvgrab::archive {
namespace {

using testing::ArchiveFolder;
using testing::writeFile;

// The tests below expect recordFinished to accept this row although its path does not exist; the
// digest is given, as 32 hex digits.
FinishedFile someFile(const std::string& id) {
  FinishedFile file;
  file.videoId = id;
  file.quality = "高清";
  file.title = "[高清]" + id;
  file.path = "/nowhere/" + id + ".flv";
  file.size = 1;
  file.digest = "0123456789abcdef0123456789abcdef";
  return file;
}

// A database of this program, as an earlier run left it.
void makeDatabase(const std::string& path, const char* extraSql = nullptr) {
  // The archive stays open while extraSql runs over a second connection, and it closes only when
  // the function returns.
  DownloadArchive archive(path);
  ASSERT_TRUE(archive.recordFinished(someFile("old")));
  if (extraSql != nullptr) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, extraSql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
}

// Runs `body` in a child process as the unprivileged user "nobody" (root may write
// any file, so a read-only one is read-only only to another user); the child's exit
// status, 0 when every check in it held.
int asNobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    // A child that cannot drop to that user exits with 90 instead of running the body with the
    // test's own rights.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal gives 99, so it never passes as 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(ArchiveOpening, WhateverStandsUnderItsNameTheArchiveOpensAndRecords) {
  // Each case leaves something at the path before the archive opens; noticeSays is a piece the
  // notice must contain, movedAside tells whether path.unusable appears, and keepsOldRows tells
  // whether the row "old" written by makeDatabase is still held.
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> leave;
    const char* noticeSays;  // empty: no notice
    bool movedAside;
    bool keepsOldRows;
  };
  const Case cases[] = {
      {"nothing", [](const std::string&) {}, "", false, false},
      {"a database of ours", [](const std::string& path) { makeDatabase(path); }, "", false, true},
      {"an empty file", [](const std::string& path) { writeFile(path, ""); }, "", false, false},
      {"garbage",
       [](const std::string& path) { writeFile(path, std::string(8192, '\x5a') + "not sqlite"); },
       "不是数据库文件", true, false},
      {"a database of a newer MVGrab",
       [](const std::string& path) { makeDatabase(path, "PRAGMA user_version = 99"); },
       "由更新版本的 MVGrab 写成", true, false},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "不是普通文件", true, false},
      {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
       "不是普通文件", true, false},
      {"a schema-less database of version 0",
       [](const std::string& path) {
         // This is made with sqlite directly: a valid database with no table of the archive's. It
         // is expected to be taken over in place, without a notice.
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
         sqlite3_exec(db, "CREATE TABLE other (x)", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       },
       "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveFolder folder;
    const std::string path = folder / "archive.sqlite3";
    // An ASSERT that fails inside leave returns only from the lambda, so the case still goes on to
    // open the archive.
    c.leave(path);
    {
      // This scope closes the archive before the aside file and a second opening are checked.
      DownloadArchive archive(path);
      if (*c.noticeSays == '\0') {
        EXPECT_EQ(archive.notice(), "");
      } else {
        EXPECT_NE(archive.notice().find(c.noticeSays), std::string::npos) << archive.notice();
        EXPECT_NE(archive.notice().find(path + ".unusable"), std::string::npos);
      }
      // The folder stays writable, so even a FIFO or a folder at the path ends with an archive on
      // disk.
      EXPECT_FALSE(archive.inMemory());
      EXPECT_EQ(archive.holds("old", "高清"), c.keepsOldRows);
      EXPECT_TRUE(archive.recordFinished(someFile("new")));
    }
    EXPECT_EQ(std::filesystem::exists(path + ".unusable"), c.movedAside);
    // The new rows last: the next start finds them without a notice.
    DownloadArchive again(path);
    EXPECT_EQ(again.notice(), "");
    EXPECT_TRUE(again.holds("new", "高清"));
  }
}

TEST(ArchiveOpening, AReadOnlyDatabaseIsMovedAsideAndANewOneMade) {
  ArchiveFolder folder;
  const std::string path = folder / "archive.sqlite3";
  makeDatabase(path);
  // The folder is opened to all users, so the child, running as another user, can move the
  // database aside and create a new one; the database's own permission bits allow only reading.
  std::filesystem::permissions(folder.path(), std::filesystem::perms::all);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  // Each failed check returns its own code, since the parent sees only the exit status.
  const int status = asNobody([&] {
    DownloadArchive archive(path);
    if (archive.notice().find("只读") == std::string::npos) return 1;
    if (archive.inMemory()) return 2;
    if (!archive.recordFinished(someFile("new"))) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(std::filesystem::exists(path + ".unusable"));
  DownloadArchive again(path);
  EXPECT_TRUE(again.holds("new", "高清"));
}

TEST(ArchiveOpening, WithNoWritableFolderTheArchiveLivesInMemoryForTheRun) {
  ArchiveFolder folder;
  const std::string path = folder / "archive.sqlite3";
  writeFile(path, "garbage, and the folder may not change");
  // The folder has no write bit for group and others, so as another user the garbage can be
  // neither moved aside nor replaced, though the file itself is writable.
  std::filesystem::permissions(
      folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
  std::filesystem::permissions(path, std::filesystem::perms::all);
  const int status = asNobody([&] {
    DownloadArchive archive(path);
    if (archive.notice().find("本次下载的文件不会记入其中") == std::string::npos) return 1;
    if (!archive.inMemory()) return 2;
    if (!archive.recordFinished(someFile("new"))) return 3;  // downloads go on
    if (!archive.holds("new", "高清")) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// The program opens its archive before its data folder is made.
TEST(ArchiveOpening, MissingFoldersAboveTheDatabaseAreMade) {
  ArchiveFolder folder;
  // Neither data nor more exists when the archive opens.
  const std::string path = folder / "data/more/archive.sqlite3";
  DownloadArchive archive(path);
  EXPECT_EQ(archive.notice(), "");
  EXPECT_FALSE(archive.inMemory());
  EXPECT_TRUE(archive.recordFinished(someFile("new")));
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(ArchiveOpening, AnAsideNameNeverReplacesAnEarlierOne) {
  ArchiveFolder folder;
  const std::string path = folder / "archive.sqlite3";
  writeFile(path + ".unusable", "earlier");
  // The earlier aside name is taken, so the next one gets the suffix .2; asideNameFor is checked
  // before opening would use that name.
  EXPECT_EQ(asideNameFor(path), path + ".unusable.2");
  writeFile(path, "garbage");
  DownloadArchive archive(path);
  EXPECT_NE(archive.notice().find(path + ".unusable.2"), std::string::npos);
  // The earlier file keeps its single line, which shows the move did not write over it.
  std::ifstream earlier(path + ".unusable");
  std::string kept;
  std::getline(earlier, kept);
  EXPECT_EQ(kept, "earlier");
}

}  // namespace
}  // namespace mvgrab::archive
