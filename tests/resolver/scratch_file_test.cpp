/*
 * Checks where the scratch file lives and how it is guarded. scratchFilePath builds a per-process
 * name inside a per-user folder under TMPDIR, and writeScratchFile, readScratchFile and
 * readScratchSpan must refuse to write, or read nothing, when that folder or the file has been
 * replaced by something else. Each test works inside the fixture's temporary folder. The refusal
 * cases also run resolveVideo, to show that a path that cannot be made ends in a failed resolution
 * with no rows.
 */
#include "resolver/scratch_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "resolver/video_resolution.h"
#include "resolver_fixture.h"

namespace mvgrab::resolver {
namespace {

namespace fs = std::filesystem;

// Reads a file's bytes exactly as stored, so a planted target can be compared byte for byte. A
// path that cannot be opened gives an empty string.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file through a temporary stream, which is flushed and closed at the end
// of the statement.
void writeWhole(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ScratchFileTest : public ResolverFixture {
 protected:
  // Gives the folder the tests expect scratchFilePath to use: the temporary folder, then
  // "/mvgrab-", then the effective user id. For example, uid 1000 gives <tmp>/mvgrab-1000.
  std::string privateFolder() const {
    return temporaryFolder() + "/mvgrab-" + std::to_string(::geteuid());
  }
};

TEST_F(ScratchFileTest, PrivateFolderIsMadeForThisUserOnly) {
  // Both spellings of TMPDIR must give the same string, so a trailing slash must not produce a
  // doubled slash in the path.
  for (const bool trailingSlash : {false, true}) {
    SCOPED_TRACE(trailingSlash ? "TMPDIR ends in a slash" : "TMPDIR without a slash");
    ::setenv("TMPDIR", (temporaryFolder() + (trailingSlash ? "/" : "")).c_str(), 1);
    // The file name carries the process id. For example, pid 4321 gives <folder>/temp-4321.dat.
    EXPECT_EQ(scratchFilePath(), privateFolder() + "/temp-" + std::to_string(::getpid()) + ".dat");
    struct stat info {};
    // lstat is used, not stat, so a link standing in for the folder fails the directory check
    // instead of being followed.
    ASSERT_EQ(::lstat(privateFolder().c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 also keeps the set-id and sticky bits, so the folder must be exactly owner
    // read, write and enter.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

// Two copies of the program used to share one scratch file per user and read back
// each other's answers: another video's address in a row.
TEST_F(ScratchFileTest, EachProcessHasAScratchFileOfItsOwn) {
  ::setenv("TMPDIR", temporaryFolder().c_str(), 1);
  const Text mine = scratchFilePath();
  ASSERT_FALSE(mine.empty());
  ASSERT_TRUE(writeScratchFile(mine, text::toBytes("mine")));
  // The child has a different pid, so its scratchFilePath names a different file in the same
  // private folder.
  const pid_t child = ::fork();
  if (child == 0) {
    // Another copy of the program writes its answer.
    const bool written = writeScratchFile(scratchFilePath(), text::toBytes("theirs"));
    ::_exit(written ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  // Waiting for the child guarantees its write has finished before the parent reads its own file
  // back.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(readScratchFile(mine), text::toBytes("mine"));
}

TEST_F(ScratchFileTest, UnsafeFolderIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> plant;
  };
  // Each case puts something other than a fresh private folder at the expected folder path before
  // scratchFilePath runs.
  std::vector<Case> cases = {
      {"a link to a folder of ours",
       [this](const std::string& folder) {
         const std::string elsewhere = temporaryFolder() + "/elsewhere";
         fs::create_directory(elsewhere);
         fs::permissions(elsewhere, fs::perms::owner_all);
         // The link target belongs to this user and has owner-only rights, so the link itself is
         // the only unsafe part of this case.
         fs::create_directory_symlink(elsewhere, folder);
       }},
      {"a folder open to others",
       [](const std::string& folder) {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
       }},
      {"a plain file", [](const std::string& folder) { writeWhole(folder, "x"); }},
  };
  if (::geteuid() == 0) {  // only the superuser can hand a folder to another user
    cases.push_back({"a folder of another user", [](const std::string& folder) {
                       fs::create_directory(folder);
                       fs::permissions(folder, fs::perms::owner_all);
                       ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
                     }});
  }
  site.addVideo("u1", "Unsafe", {{"hc", "hc"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the folder path and the link target are cleared, so each case starts without the
    // previous case's leftovers.
    fs::remove_all(temporaryFolder() + "/elsewhere");
    fs::remove_all(privateFolder());
    c.plant(privateFolder());
    // An empty path is how scratchFilePath signals refusal.
    EXPECT_EQ(scratchFilePath(), "");
    // The answer cannot be stored safely, so the video is not resolved from it.
    results.clear(Control::超级列表框1);
    resolveVideo(context, "u1", 1);
    EXPECT_EQ(controls.itemCount(Control::超级列表框1), 0);
    EXPECT_EQ(controls.status(), cp("解析失败 地址无效！"));
  }
}

TEST_F(ScratchFileTest, PlantedLinkIsNeitherWrittenThroughNorRead) {
  const Text path = scratchFilePath();
  ASSERT_FALSE(path.empty());
  const std::string victim = temporaryFolder() + "/victim";
  const std::string planted = "{\"url\":\"//hc.planted.example/x.flv&\"}";
  writeWhole(victim, planted);
  // The scratch path is replaced by a link to a file holding an answer that would otherwise yield
  // an hc address.
  fs::create_symlink(victim, path);

  // The write must not follow the link, so the victim file keeps its planted bytes.
  EXPECT_FALSE(writeScratchFile(path, Bytes{'n', 'e', 'w'}));
  EXPECT_TRUE(readScratchFile(path).empty());
  EXPECT_EQ(extractQualityUrl(path, "hc"), "");

  site.addVideo("l1", "Linked", {{"hd", "hd"}});
  resolveVideo(context, "l1", 1);
  EXPECT_EQ(controls.itemCount(Control::超级列表框1), 0);
  EXPECT_EQ(controls.status(), cp("解析失败 地址无效！"));
  // Neither the failed write nor the resolution changed the victim or removed the link.
  EXPECT_EQ(readWhole(victim), planted);
  EXPECT_TRUE(fs::is_symlink(path));
}

TEST_F(ScratchFileTest, WriteReplacesTheWholeFile) {
  const Text path = scratchFilePath();
  // 100 bytes are written first and then 3, so the second write must truncate the file, not only
  // overwrite its front.
  ASSERT_TRUE(writeScratchFile(path, Bytes(100, 'a')));
  ASSERT_TRUE(writeScratchFile(path, Bytes{'b', 0, 'c'}));
  EXPECT_EQ(readScratchFile(path), (Bytes{'b', 0, 'c'}));
  // Reading from offset 1 and asking for 5 bytes returns only the 2 that remain, the zero byte
  // included.
  EXPECT_EQ(readScratchSpan(path, 1, 5), (Bytes{0, 'c'}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // 0600: only the owner may read and write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace mvgrab::resolver
