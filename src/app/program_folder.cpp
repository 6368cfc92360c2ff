/*
 * Works out the program folder on first use and keeps it in a mutex-guarded function-local static,
 * which setProgramFolder may overwrite.
 */
#include "app/program_folder.h"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace mvgrab {
namespace {

std::string folderOfProgramFile() {
  std::error_code error;
  std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::filesystem::current_path(error).string();
  std::string path = file.string();
  // For "/usr/bin/mvgrab" this gives "/usr/bin"; a file directly under "/" gives an empty string,
  // which enterProgramFolder turns into "/".
  return path.substr(0, path.rfind('/'));
}

struct Folder {
  std::mutex mutex;
  std::string path = folderOfProgramFile();
};

Folder& folder() {
  static Folder instance;
  return instance;
}

}  // namespace

std::string programFolder() {
  std::lock_guard lock(folder().mutex);
  return folder().path;
}

bool enterProgramFolder() {
  std::string path = programFolder();
  return ::chdir(path.empty() ? "/" : path.c_str()) == 0;
}

void setProgramFolder(std::string path) {
  std::lock_guard lock(folder().mutex);
  folder().path = std::move(path);
}

}  // namespace mvgrab
