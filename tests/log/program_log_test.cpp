#include "log/program_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace mvgrab::log {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ProgramLog, WritesWholeLinesOnlyWhenAskedFor) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "mvgrab-log-test.txt").string();
  std::filesystem::remove(path);
  useFileForTesting("");
  EXPECT_FALSE(enabled());
  write("engine", "dropped");
  EXPECT_FALSE(std::filesystem::exists(path));

  useFileForTesting(path);
  ASSERT_TRUE(enabled());
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 50; ++i) write("web", "line\r\n" + std::to_string(t));
    });
  }
  for (auto& w : writers) w.join();
  useFileForTesting("");

  const std::string text = readAll(path);
  std::size_t lines = 0;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 200u);
  EXPECT_NE(text.find(" web: line  0\n"), std::string::npos);  // breaks become spaces
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace mvgrab::log
