#pragma once
// Shared set-up of the mvgrab-cli program tests: the fake site (its hosts in the
// environment the child inherits), a private folder the program runs in with its
// own settings folder, and the files of the videos the site serves.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_process.h"
#include "support/fake_site.h"
#include "support/file_answer.h"

namespace mvgrab::cli {

using mvgrab::testing::CliProcess;
using mvgrab::testing::CliResult;
using mvgrab::testing::FakeSite;

inline std::string contentOf(std::size_t size, std::uint32_t seed) {
  const testing::FileBytes bytes = testing::makeContent(size, seed);
  return {bytes.begin(), bytes.end()};
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = "/tmp/mvgrab-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_folder = pattern;
    m_site.useForResolver();
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  // The program in the test's folder, with a settings folder of its own and an
  // archive of finished files of its own (the program's default lies beside the
  // built program, which every test shares).
  CliResult cli(std::vector<std::string> arguments,
                std::map<std::string, std::string> environment = {}) {
    environment.emplace("XDG_CONFIG_HOME", (m_folder / "config").string());
    // A home of its own: the default download folder lies under it.
    environment.emplace("HOME", (m_folder / "home").string());
    // The program's words in English unless a test asks for another locale.
    environment.emplace("LC_ALL", "C");
    bool archiveNamed = false;
    for (const std::string& argument : arguments) {
      archiveNamed = archiveNamed || argument.starts_with("--download-archive") ||
                     argument == "--no-download-archive" || argument == "--no-archive";
    }
    // The tests' own archive; tests of the other rules get one file several times,
    // which an archive would pass over after the first, so theirs is off.
    if (!archiveNamed && !arguments.empty() &&
        (arguments[0] == "get" || arguments[0] == "history")) {
      arguments.insert(arguments.begin() + 1, m_archive || arguments[0] == "history"
                                                  ? "--download-archive=" + archivePath()
                                                  : std::string("--no-download-archive"));
    }
    return testing::runCli(arguments, m_folder.string(), environment);
  }
  std::string archivePath() const { return (m_folder / "archive.sqlite3").string(); }
  // Whether mvgrab-cli get remembers and passes over what it fetched (its archive).
  bool m_archive = false;

  // Adds a video whose files hold `files` (key → bytes), remembering the bytes.
  void addVideo(const std::string& id, const std::string& title,
                const std::map<std::string, std::string>& files) {
    m_site.addVideo(id, title, files);
  }

  // The names of the entries of `folder` (a folder below the test's by default).
  std::set<std::string> entriesOf(const std::filesystem::path& folder) const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  FakeSite m_site;
  std::filesystem::path m_folder;
};

}  // namespace mvgrab::cli
