#pragma once
// The whole program in the test process: app::runProgram with the real hooks and
// wiring, every real subsystem, in a temporary program folder, against a fake site
// on 127.0.0.1. A scenario drives the window once it is up; the window is closed
// when the scenario returns, however it returns.

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/program_folder.h"
#include "e2e/program_driver.h"
#include "support/fake_site.h"
#include "support/test_http_server.h"

namespace mvgrab::e2e {

using namespace std::chrono_literals;
using testing::FakeSite;

struct MessageBoxCall {
  std::string text, title;  // UTF-8
  MessageIcon icon;
};

inline std::string asString(const testing::FileBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Bytes of a sample file, different for every seed.
inline std::string sampleFile(std::size_t size, std::uint32_t seed) {
  return asString(testing::makeContent(size, seed));
}

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Handles events until `condition` holds or `timeout` has passed; true when it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return QTest::qWaitFor(condition, static_cast<int>(timeout.count()));
}

// The status bar's text, UTF-8.
inline std::string statusOf(const app::MainWindow& window) {
  return window.form().statusPart->text().toStdString();
}

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvgrab-e2e-XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
    setProgramFolder(m_folder);
    // The resolver's scratch folder goes inside too, so the test leaves nothing behind.
    m_temporaryFolder = ::getenv("TMPDIR") ? ::getenv("TMPDIR") : "";
    std::filesystem::create_directory(m_folder / "tmp");
    ::setenv("TMPDIR", (m_folder / "tmp").c_str(), 1);
    site.useForResolver();
  }
  ~ProgramTest() override {
    if (m_temporaryFolder.empty()) {
      ::unsetenv("TMPDIR");
    } else {
      ::setenv("TMPDIR", m_temporaryFolder.c_str(), 1);
    }
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(m_folder, ignored);
  }

  // One run of the program as a fresh process would make it: start-up, the window
  // and its created handling, `scenario`, then the close and the global clean-up.
  void runProgram(const std::function<void(app::MainWindow&)>& scenario) {
    // Message boxes are recorded from the created handling on (the restore may show one).
    auto recordMessageBoxes = [this] {
      if (app::MainWindow* window = programWindow()) {
        window->setMessageBoxPresenter(
            [this](const QString& text, const QString& title, MessageIcon icon) {
              messages.push_back({text.toStdString(), title.toStdString(), icon});
            });
      }
    };
    app::runProgram(app::programHooks(), actionsThen(
                                             [scenario] {
                                               app::MainWindow* window = programWindow();
                                               if (window == nullptr) {
                                                 ADD_FAILURE()
                                                     << "no window after the created handling";
                                                 return;
                                               }
                                               QPointer<app::MainWindow> open = window;
                                               scenario(*window);
                                               if (open) open->close();
                                             },
                                             recordMessageBoxes));
  }

  const std::filesystem::path& folder() const { return m_folder; }
  // The file a row with this (UTF-8) title is downloaded into.
  std::filesystem::path downloaded(const std::string& title) const {
    return m_folder / "mv" / (title + ".flv");
  }

  FakeSite site;
  std::vector<MessageBoxCall> messages;

 private:
  std::filesystem::path m_folder;
  std::string m_temporaryFolder;  // TMPDIR before the test
};

}  // namespace mvgrab::e2e
