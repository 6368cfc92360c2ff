#pragma once
// Shared set-up of the resolver tests: a fake site the host settings point at, an
// in-memory window with the preference "超清" whose result lists draw from the
// fixture's records, the values in use of the fixture's context, and a private
// temporary folder (TMPDIR) so the scratch folder of each test is its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/resolution_context.h"
#include "resolver/result_lists.h"
#include "support/fake_controls.h"
#include "support/fake_site.h"
#include "text/encoding.h"
#include "web/web_request.h"

namespace mvgrab::resolver {

using mvgrab::testing::FakeControls;
using mvgrab::testing::FakeSite;

// A result row's three columns.
using ResultRow = std::vector<Text>;

inline Text cp(std::string_view utf8) { return text::cp936(utf8); }

// A record that shows `quality` in column 0 and nothing else: a row left from before.
inline ResultRecord recordShowing(const Text& quality) {
  ResultRecord record;
  record.quality = quality;
  return record;
}

class ResolverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::once_flag webInit;
    std::call_once(webInit, [] { web::initWebAccess(); });
    std::string pattern = originalTemporaryFolder() + "/mvgrab-resolver-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_temporaryFolder = pattern;
    ::setenv("TMPDIR", m_temporaryFolder.c_str(), 1);
    site.useForResolver();
    controls.setText(Control::组合框1, cp("超清"));
  }

  void TearDown() override {
    web::setTransferSettings({});
    ::setenv("TMPDIR", originalTemporaryFolder().c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(m_temporaryFolder, ignored);
  }

  // The first three columns of every row of a result list.
  static std::vector<ResultRow> resultRows(FakeControls& window, Control list) {
    std::vector<ResultRow> rows;
    for (const auto& row : window.rows(list)) rows.push_back({row[0], row[1], row[2]});
    return rows;
  }
  std::vector<ResultRow> resultRows(Control list) { return resultRows(controls, list); }

  // The row that a quality of a video of the fake site should give.
  ResultRow expectedRow(std::string_view quality, std::string_view title, const std::string& id,
                        const std::string& key) {
    return {cp(quality), cp("[" + std::string(quality) + "]" + std::string(title)),
            site.fileUrl(id, key)};
  }

  const std::string& temporaryFolder() const { return m_temporaryFolder; }

  FakeSite site;
  FakeControls controls;
  ResultLists results{controls};
  ValuesInUse values;
  // No batch-download action, never stopped, rows written on the calling thread
  // (the window's), into `results`.
  ResolutionContext context{controls, {}, nullptr, &values, nullptr, nullptr, &results};

 private:
  // The folder the test process was started with, taken before any test changes it.
  static const std::string& originalTemporaryFolder() {
    static const std::string folder = [] {
      const char* value = ::getenv("TMPDIR");
      return std::string(value != nullptr && *value != '\0' ? value : "/tmp");
    }();
    return folder;
  }

  std::string m_temporaryFolder;
};

}  // namespace mvgrab::resolver
