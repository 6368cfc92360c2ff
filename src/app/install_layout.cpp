/*
 * Finds the README and user guide for a portable or an installed copy. A copy counts as installed
 * only when no README lies beside the program and one lies in ../share/doc/mvgrab; only then are
 * the paths built through ../share/doc/mvgrab and normalised, so "/opt/x/bin/../share" becomes
 * "/opt/x/share".
 */
#include "app/install_layout.h"

#include <filesystem>
#include <system_error>

namespace mvgrab {
namespace {

// A failing check, such as a missing folder or no permission, reads as no file and throws nothing.
bool isFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

std::string besideTheProgram(const std::string& programFolder) {
  return programFolder + "/README.md";
}

std::string inTheInstalledPrefix(const std::string& programFolder) {
  return programFolder + "/../share/doc/mvgrab/README.md";
}

}  // namespace

std::string readmeFile(const std::string& programFolder) {
  if (!isInstalledCopy(programFolder)) return besideTheProgram(programFolder);
  return std::filesystem::path(inTheInstalledPrefix(programFolder)).lexically_normal().string();
}

std::string userGuideFile(const std::string& programFolder) {
  if (!isInstalledCopy(programFolder)) return programFolder + "/user_guide.md";
  return std::filesystem::path(programFolder + "/../share/doc/mvgrab/user_guide.md")
      .lexically_normal()
      .string();
}

bool isInstalledCopy(const std::string& programFolder) {
  return !isFile(besideTheProgram(programFolder)) && isFile(inTheInstalledPrefix(programFolder));
}

}  // namespace mvgrab
