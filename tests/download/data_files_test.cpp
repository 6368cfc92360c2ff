// The files of data/: refused when too large, moved aside when unreadable (never
// replaced), synced folder after a replace, and leftover temporaries removed.

#include "download/data_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fault_shim.h"

namespace mvgrab::download {
namespace {

namespace fs = std::filesystem;

class DataFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mvgrab-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_folder = pattern;
  }
  void TearDown() override { fs::remove_all(m_folder); }
  std::string path(const std::string& name) const { return m_folder + "/" + name; }

  std::string m_folder;
};

// A data file past 256 MiB used to be read whole into memory.
TEST_F(DataFilesTest, AFileLargerThan256MiBIsRefusedUnread) {
  const std::string list = path("download.dat");
  std::ofstream(list) << "filename=a&fileurl=u\r\n";
  fs::resize_file(list, (std::uintmax_t{256} << 20) + 1);  // sparse: nothing is written
  const Result<Bytes> read = readDataFile(list);
  ASSERT_FALSE(read);
  EXPECT_NE(read.reason().find("256 MiB"), std::string::npos);
  fs::resize_file(list, std::uintmax_t{256} << 20);
  EXPECT_TRUE(readDataFile(list));
}

// An entry that cannot be read goes to "<name>.unreadable", the next one beside it:
// none is ever deleted or written over.
TEST_F(DataFilesTest, AnUnreadableEntryIsMovedAsideNeverOverAnother) {
  const std::string list = path("download.dat");
  for (const std::string aside : {".unreadable", ".unreadable.2"}) {
    SCOPED_TRACE(aside);
    fs::create_directory(list);
    fs::create_directory(list + "/inside" + aside);
    const Result<Bytes> read = readDataFileOrSetAside(list);
    ASSERT_FALSE(read);
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(fs::exists(list + aside + "/inside" + aside));
    EXPECT_NE(unreadableNotice(list, read.status()).find(list + aside), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(list + ".unreadable/inside.unreadable"));
  // A missing entry is no failure and nothing is moved.
  EXPECT_TRUE(readDataFileOrSetAside(list));
}

// writeFileAtomically used to leave its rename to the kernel's good time.
TEST_F(DataFilesTest, AReplaceSyncsItsFolder) {
  const int before = mvgrab_shim_folder_syncs();
  ASSERT_TRUE(writeFileAtomically(path("download.dat"), {1, 2}));
  EXPECT_GT(mvgrab_shim_folder_syncs(), before);
}

// What a kill in the middle of a write leaves is removed at the next start; what is
// not ours stays.
TEST_F(DataFilesTest, LeftoverTemporariesAreRemoved) {
  const char* ours[] = {"download.dat.Ab12Cd", "temp.dat.x9Y8z7"};
  const char* others[] = {"download.dat", "temp.dat",           "download.dat.unreadable",
                          "notes.Ab12Cd", "download.dat.Ab12C", "mvgrab.conf"};
  for (const char* name : ours) std::ofstream(path(name)) << "x";
  for (const char* name : others) std::ofstream(path(name)) << "x";
  fs::create_directory(path("temp.dat.folder"));
  removeLeftoverTemporaries(m_folder);
  for (const char* name : ours) EXPECT_FALSE(fs::exists(path(name))) << name;
  for (const char* name : others) EXPECT_TRUE(fs::exists(path(name))) << name;
  EXPECT_TRUE(fs::exists(path("temp.dat.folder")));
}

}  // namespace
}  // namespace mvgrab::download
