// Where a copy keeps its data and its downloads: portable beside a writable program
// folder, else the XDG data folder and the user's download folder; the unusable
// folders it reports; and where it finds its README.

#include "app/program_folders.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <filesystem>

#include "app/install_layout.h"
#include "app/program_folder.h"
#include "temporary_folders.h"

namespace mvgrab::testing {
namespace {

// A home folder, a program folder and a PATH that holds only the fake commands.
class ProgramFoldersTest : public ::testing::Test {
 protected:
  ProgramFoldersTest() {
    environment.set("HOME", home);
    environment.set("XDG_DATA_HOME", std::nullopt);
    environment.set("PATH", commands);
  }
  // An xdg-user-dir that prints `answer` and exits with `status`.
  void fakeUserDirCommand(const std::string& answer, int status = 0) {
    tree.file("bin/xdg-user-dir",
              QByteArray("#!/bin/sh\n[ \"$1\" = DOWNLOAD ] || exit 3\nprintf '%s\\n' '") +
                  answer.c_str() + "'\nexit " + QByteArray::number(status) + "\n",
              true);
  }

  TemporaryTree tree;
  ScopedEnvironment environment;
  const std::string home = tree.folder("home");
  const std::string program = tree.folder("program");
  const std::string commands = tree.folder("bin");
};

TEST_F(ProgramFoldersTest, AWritableProgramFolderKeepsBothBesideTheProgram) {
  ProgramFolders folders = chooseProgramFolders(program, true);
  EXPECT_TRUE(folders.portable);
  EXPECT_EQ(folders.dataFolder, program + "/data");
  EXPECT_EQ(folders.downloadFolder, program + "/mv");
}

TEST_F(ProgramFoldersTest, DataFolderOfAnInstalledCopy) {
  struct Case {
    const char* what;
    std::optional<std::string> xdgDataHome;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"XDG_DATA_HOME unset", std::nullopt, home + "/.local/share/mvgrab"},
      {"XDG_DATA_HOME empty", "", home + "/.local/share/mvgrab"},
      {"XDG_DATA_HOME absolute", tree.path("xdg"), tree.path("xdg") + "/mvgrab"},
      {"XDG_DATA_HOME relative (ignored)", "xdg", home + "/.local/share/mvgrab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    environment.set("XDG_DATA_HOME", c.xdgDataHome);
    ProgramFolders folders = chooseProgramFolders(program, false);
    EXPECT_FALSE(folders.portable);
    EXPECT_EQ(folders.dataFolder, c.expected);
  }
}

TEST_F(ProgramFoldersTest, DownloadFolderOfAnInstalledCopy) {
  const std::string videos = tree.folder("home/视频下载");
  struct Case {
    const char* what;
    std::optional<std::string> answer;  // nothing: no xdg-user-dir on PATH
    int status;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"xdg-user-dir names a folder", videos, 0, videos + "/MVGrab"},
      {"no xdg-user-dir", std::nullopt, 0, home + "/Downloads/MVGrab"},
      {"a folder that does not exist", home + "/gone", 0, home + "/Downloads/MVGrab"},
      {"the home folder (not set)", home, 0, home + "/Downloads/MVGrab"},
      {"a relative answer", "视频下载", 0, home + "/Downloads/MVGrab"},
      {"the command fails", videos, 1, home + "/Downloads/MVGrab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(tree.path("bin/xdg-user-dir"));
    if (c.answer) fakeUserDirCommand(*c.answer, c.status);
    EXPECT_EQ(chooseProgramFolders(program, false).downloadFolder, c.expected);
  }
}

// The one-argument form looks at the folder itself. As root every folder is
// writable, so the installed layout is what tells the two apart there.
TEST_F(ProgramFoldersTest, AnInstalledCopyNeverKeepsItsDataBesideTheProgram) {
  const std::string bin = tree.folder("usr/bin");
  tree.file("usr/share/doc/mvgrab/README.md", "# MVGrab\n");
  ProgramFolders installed = chooseProgramFolders(bin);
  EXPECT_FALSE(installed.portable);
  EXPECT_EQ(installed.dataFolder, home + "/.local/share/mvgrab");

  tree.file("program/README.md", "# MVGrab\n");
  EXPECT_TRUE(chooseProgramFolders(program).portable);
}

// mvgrab-cli finds the window's data folder (its archive of finished files) by the
// same rule, without asking for the download folder.
TEST_F(ProgramFoldersTest, TheDataFolderAloneFollowsTheSameRule) {
  const std::string bin = tree.folder("usr/bin");
  tree.file("usr/share/doc/mvgrab/README.md", "# MVGrab\n");
  tree.file("program/README.md", "# MVGrab\n");
  fakeUserDirCommand("/never/asked", 1);
  for (const std::string& folder : {bin, program}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(chooseDataFolder(folder), chooseProgramFolders(folder).dataFolder);
  }
  EXPECT_EQ(chooseDataFolder(bin), home + "/.local/share/mvgrab");
  EXPECT_EQ(chooseDataFolder(program), program + "/data");
}

TEST_F(ProgramFoldersTest, UnusableFoldersAreReported) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // entries made as plain files first
    std::string expected;
  };
  const std::string data = program + "/data", mv = program + "/mv";
  const std::vector<Case> cases = {
      {"both missing", {}, ""},
      {"data is a file", {"program/data"}, "数据文件夹不可用：" + data},
      {"mv is a file", {"program/mv"}, "下载文件夹不可用：" + mv},
      {"both are files",
       {"program/data", "program/mv"},
       "数据文件夹不可用：" + data + "\n下载文件夹不可用：" + mv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data);
    std::filesystem::remove_all(mv);
    for (const std::string& file : c.files) tree.file(file, "x");
    EXPECT_EQ(prepareProgramFolders(chooseProgramFolders(program, true)), c.expected);
    // A missing data folder is made (it holds the lock); the download folder is left
    // to the first download.
    if (c.files.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(data));
      EXPECT_FALSE(std::filesystem::exists(mv));
    }
  }
}

TEST_F(ProgramFoldersTest, MissingParentsOfTheDataFolderAreMade) {
  environment.set("XDG_DATA_HOME", tree.path("a/b/c"));
  ProgramFolders folders = chooseProgramFolders(program, false);
  EXPECT_EQ(prepareProgramFolders(folders), "");
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("a/b/c/mvgrab")));
}

TEST_F(ProgramFoldersTest, ChosenFoldersAreKeptForTheWholeProgram) {
  EXPECT_EQ(chosenProgramFolders().dataFolder, programFolder() + "/data");
  setChosenProgramFolders({"/d", "/m", false});
  ProgramFolders chosen = chosenProgramFolders();
  EXPECT_EQ(chosen.dataFolder, "/d");
  EXPECT_EQ(chosen.downloadFolder, "/m");
  EXPECT_FALSE(chosen.portable);
  setChosenProgramFolders(chooseProgramFolders(programFolder(), true));
}

TEST(InstallLayout, ReadmeBesideTheProgramElseInTheInstalledPrefix) {
  TemporaryTree tree;
  const std::string bin = tree.folder("usr/bin");
  const std::string installed = tree.path("usr/share/doc/mvgrab/README.md");
  EXPECT_EQ(readmeFile(bin), bin + "/README.md");  // neither: where a portable one belongs
  EXPECT_FALSE(isInstalledCopy(bin));
  tree.file("usr/share/doc/mvgrab/README.md", "# MVGrab\n");
  EXPECT_EQ(readmeFile(bin), installed);
  EXPECT_TRUE(isInstalledCopy(bin));
  tree.file("usr/bin/README.md", "# MVGrab\n");
  EXPECT_EQ(readmeFile(bin), bin + "/README.md");
  EXPECT_FALSE(isInstalledCopy(bin));
}

// The user guide lies where the README does.
TEST(InstallLayout, UserGuideBesideTheProgramElseInTheInstalledPrefix) {
  TemporaryTree tree;
  const std::string bin = tree.folder("usr/bin");
  EXPECT_EQ(userGuideFile(bin), bin + "/user_guide.md");
  tree.file("usr/share/doc/mvgrab/README.md", "# MVGrab\n");
  tree.file("usr/share/doc/mvgrab/user_guide.md", "# MVGrab 使用说明\n");
  EXPECT_EQ(userGuideFile(bin), tree.path("usr/share/doc/mvgrab/user_guide.md"));
  tree.file("usr/bin/README.md", "# MVGrab\n");
  EXPECT_EQ(userGuideFile(bin), bin + "/user_guide.md");
}

}  // namespace
}  // namespace mvgrab::testing
