// The page "已完成" opened over an archive of many finished files: the archive is
// filled first (in one transaction, outside the measurement), then the page is made
// and shown (offscreen) until its first frame is drawn.
// Prints the time from making the page to its first drawn frame, the resident memory
// (VmRSS) just before and after it, and the time the filter takes to show its first
// rows for a word that matches one row in a thousand.
// Usage: finished-rows [rows]. Rows default to 100 000.

#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTableView>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/finished_model.h"
#include "app/finished_page.h"
#include "archive/download_archive.h"

namespace {

using namespace mvgrab;

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// `rows` finished files of plausible lengths, written straight into the table.
void fill(const std::string& database, int rows) {
  { archive::DownloadArchive made(database); }  // the schema
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO finished (video_id, quality, quality_number, title, path, size, "
      "page, address, digest, finished_at, front_end) VALUES (?1, '超清', 1, ?2, ?3, "
      "?4, ?5, ?6, '0123456789abcdef0123456789abcdef', ?7, 'window')",
      -1, &insert, nullptr);
  for (int n = 0; n < rows; ++n) {
    const std::string id = std::to_string(3000000 + n);
    const std::string title = "[超清]某位歌手的一首很长的歌的名字 第" + std::to_string(n) + "首" +
                              (n % 1000 == 0 ? " 千分之一" : "");
    const std::string path = "/home/someone/Downloads/MVGrab/" + title + ".flv";
    const std::string page = "http://v.mvsite.example/video/" + id;
    const std::string address = "http://hc.mvsite.example/uploads/" + id + "_hc.flv?sc=abcdef&br=1";
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 4, 50'000'000 + n);
    sqlite3_bind_text(insert, 5, page.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 6, address.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 7, 1'700'000'000 + n);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char* argv[]) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  QApplication application(argc, argv);
  std::string pattern = (std::filesystem::temp_directory_path() / "finished-rows-XXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());
  const std::string database = folder + "/archive.sqlite3";
  fill(database, rows);
  {
    // Fonts and styles loaded once, as the window has them before the page opens.
    app::FinishedPage warm(nullptr);
    warm.show();
    QApplication::processEvents();
  }

  const long before = residentKiB();
  QElapsedTimer timer;
  timer.start();
  auto archive = std::make_shared<archive::DownloadArchive>(database);
  app::FinishedPage page(nullptr);
  page.resize(512, 340);
  page.setArchive(archive);
  page.show();
  page.repaint();
  QApplication::processEvents();
  const double openSeconds = timer.nsecsElapsed() / 1e9;
  const long after = residentKiB();

  timer.restart();
  page.filterBox()->setText(QStringLiteral("千分之一"));
  page.list()->repaint();
  const double filterSeconds = timer.nsecsElapsed() / 1e9;

  std::printf(
      "rows %d: page open %.3f s, resident %.1f MiB before, %.1f MiB after (+%.1f MiB); "
      "shown %d rows; filter matching %d rows %.3f s\n",
      rows, openSeconds, before / 1024.0, after / 1024.0, (after - before) / 1024.0,
      static_cast<int>(page.model()->rowCount()), rows / 1000, filterSeconds);
  std::filesystem::remove_all(folder);
  return 0;
}
