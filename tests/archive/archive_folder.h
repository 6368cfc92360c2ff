/*
 * Each ArchiveFolder makes its own folder by mkdtemp under the system temporary directory, and
 * deletes it with everything in it when destroyed; writeFile puts exact bytes into a file there,
 * replacing any earlier content.
 */
#pragma once
// A fresh temporary folder for one test, removed with it.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace mvgrab::archive::testing {

class ArchiveFolder {
 public:
  ArchiveFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mvgrab-archive-XXXXXX").string();
    m_path = ::mkdtemp(pattern.data());
  }
  ~ArchiveFolder() {
    // Owner rights are added back first, because some tests take write access away; errors go to
    // an ignored error_code instead of exceptions.
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  ArchiveFolder(const ArchiveFolder&) = delete;
  ArchiveFolder& operator=(const ArchiveFolder&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace mvgrab::archive::testing
