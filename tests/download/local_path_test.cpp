#include "download/local_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "download/data_files.h"
#include "download/file_job.h"
#include "engine/source_address.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {

TEST(LocalPath, SafeFileNames) {
  struct Case {
    const char* name;
    Text title;
    std::string expected;
  } cases[] = {
      {"plain Chinese title kept", text::cp936("[高清]月亮代表我的心"), "[高清]月亮代表我的心"},
      {"Korean kept", text::cp936("[超清]소녀시대"), "[超清]소녀시대"},
      {"slashes cannot leave mv/", "../../etc/passwd", ".._.._etc_passwd"},
      {"refused characters replaced", "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"control bytes replaced",
       Text("a\tb\x01"
            "c"),
       "a_b_c"},
      // Direction controls would show a name other than the one on disk ("gpj.exe"
      // reading as "exe.jpg"); line and paragraph separators would break a listing.
      {"direction controls replaced",
       text::utf8ToCp936(
           "a\u202Egpj.exe\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069b"),
       "a_gpj.exe__________b"},
      {"line and paragraph separators replaced", text::utf8ToCp936("a\u2028b\u2029c"), "a_b_c"},
      {"neighbours of the controls kept", text::utf8ToCp936("\u2027\u202F\u2065\u206A"),
       "\u2027\u202F\u2065\u206A"},
      {"dot names", ".", "_."},
      {"dot dot", "..", "_.."},
      {"empty title", "", "_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(safeFileName(c.title), c.expected);
  }
}

TEST(LocalPath, LongTitlesFitTheNameLimitOnCharacterBoundaries) {
  Text title;
  for (int i = 0; i < 200; ++i) title += text::cp936("长");  // 3 bytes each in UTF-8
  std::string name = safeFileName(title);
  EXPECT_LE(name.size() + 8, 255u);
  EXPECT_EQ(name.size() % 3, 0u);
  EXPECT_EQ(localPathOfTitle("/p/mv", "t"), "/p/mv/t.flv");
}

// A title of 247 bytes or more used to make a name with no room for ".flv.part":
// the download failed for good with "File name too long". Every name the file
// takes on its way (the ".part", the final name, a clash's numbered or renamed
// name) must be creatable.
TEST(LocalPath, ALongTitleLeavesRoomForEveryNameTheFileTakes) {
  char pattern[] = "/tmp/mvgrab-names-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  for (const std::size_t length : {246u, 247u, 250u, 255u, 400u}) {
    SCOPED_TRACE(length);
    const std::string finalPath = localPathOfTitle(folder, Text(length, 'a'));
    const std::string stem = finalPath.substr(0, finalPath.size() - 4);
    for (const std::string& path :
         {finalPath, finalPath + ".part", finalPath + ".flv", stem + " (99).flv"}) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      EXPECT_GE(fd, 0) << path.substr(folder.size()) << ": " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
      ::unlink(path.c_str());
    }
  }
  ::rmdir(folder.c_str());
}

// A title near the name limit (about 78 Chinese characters and more) used to leave
// no room for the record "<file>.part.state" and the temporary name it is written
// through: the record was never written and a stop or kill lost the whole file.
// Every name the file takes, under its own name and under the clash rule's, is made
// here the way the download makes it.
TEST(LocalPath, EveryNameBesideAFileFitsWhateverTheTitle) {
  char pattern[] = "/tmp/mvgrab-names-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  Text chinese;
  for (int i = 0; i < 100; ++i) chinese += text::cp936("长");
  struct Case {
    const char* name;
    Text title;
  } cases[] = {
      {"short", text::cp936("[高清]晴天")},
      {"100 Chinese characters", chinese},
      {"255 bytes of ASCII", Text(255, 'a')},
  };
  const Bytes record = {1, 2, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string own = fullPathOf(localPathOfTitle(folder, c.title));
    const std::string clash = decideTarget(own, [&own](const std::string& p) { return p == own; });
    ASSERT_EQ(clash, own + ".flv");
    for (const std::string& target : {own, clash}) {
      for (const std::string& path : {target, partPathOf(target)}) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_GE(fd, 0) << path.substr(folder.size()) << ": " << std::strerror(errno);
        if (fd >= 0) ::close(fd);
      }
      // The record goes through its temporary name beside it.
      const Status written = writeFileAtomically(recordPathOf(target), record);
      EXPECT_TRUE(written.ok()) << written.reason();
      EXPECT_EQ(readWholeFile(recordPathOf(target)), record);
      for (const std::string& path : {target, partPathOf(target), recordPathOf(target)}) {
        ::unlink(path.c_str());
      }
    }
    EXPECT_LE(engine::fileNameOf(clash).size() + std::string_view(".part.state.XXXXXX").size(),
              255u);
  }
  ::rmdir(folder.c_str());
}

TEST(LocalPath, FileAddressIsPercentEncoded) {
  EXPECT_EQ(fileAddress("/a b/[x].flv"), "file:///a%20b/%5Bx%5D.flv");
  EXPECT_EQ(fileAddress("/中"), "file:///%E4%B8%AD");
}

}  // namespace
}  // namespace mvgrab::download
