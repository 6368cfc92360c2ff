#include "log/program_log.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// MVGRAB_LOG naming a FIFO used to block the first thread that logged (the
// window's) until a reader came; naming a file of another user appended our
// addresses to it. Only a regular file of this user is taken.
TEST(ProgramLog, OnlyARegularFileOfThisUserIsTaken) {
  char pattern[] = "/tmp/mvgrab-log-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string fifo = folder + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string others = folder + "/others.txt";
  std::ofstream(others) << "theirs\n";
  const bool canGiveAway = ::chown(others.c_str(), 65534, 65534) == 0;

  // In a child process: an open that blocks must fail the test, not hang it.
  const pid_t child = ::fork();
  if (child == 0) {
    useFileForTesting(fifo);
    const bool fifoRefused = !enabled();
    bool othersRefused = true;
    if (canGiveAway) {
      useFileForTesting(others);
      othersRefused = !enabled();
      write("web", "GET http://example/secret");
    }
    useFileForTesting(folder + "/mine.txt");
    const bool mineTaken = enabled();
    ::_exit(fifoRefused && othersRefused && mineTaken ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  for (int i = 0; i < 1000 && ::waitpid(child, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ADD_FAILURE() << "opening the log blocked";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(readAll(others), "theirs\n");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace mvgrab::log
