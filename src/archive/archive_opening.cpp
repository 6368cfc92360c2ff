#include "archive/archive_opening.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "archive/sqlite_statement.h"

namespace mvgrab::archive {
namespace {

// Long enough for any other writer's one-row transaction on a busy disk.
constexpr int kBusyTimeoutMs = 15000;

// Each step brings a database of user_version N-1 to N; the last is kSchemaVersion.
const char* const kMigrations[kSchemaVersion] = {
    // 0 -> 1: one row per finished file.
    "CREATE TABLE IF NOT EXISTS finished ("
    " id INTEGER PRIMARY KEY,"
    " video_id TEXT NOT NULL, quality TEXT NOT NULL, quality_number INTEGER NOT NULL DEFAULT -1,"
    " title TEXT NOT NULL,"
    " path TEXT NOT NULL, size INTEGER NOT NULL,"
    " etag TEXT NOT NULL DEFAULT '', last_modified TEXT NOT NULL DEFAULT '',"
    " page TEXT NOT NULL DEFAULT '', address TEXT NOT NULL DEFAULT '',"
    " digest TEXT NOT NULL, finished_at INTEGER NOT NULL, front_end TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS finished_by_video ON finished(video_id, quality);"
    "CREATE INDEX IF NOT EXISTS finished_by_path ON finished(path);",
};

// Why a database could not be used; nothing when it is ours and ready.
struct Refusal {
  std::string why;    // UTF-8, for the notice
  bool busy = false;  // held by another program past the timeout: left where it is
};

// The refusal for the last error on `db` (a statement that could not even be
// prepared leaves its code there too).
Refusal refusalOf(sqlite3* db) {
  switch (sqlite3_errcode(db)) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return {"被另一个程序占用", true};
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return {"不是数据库文件"};
    case SQLITE_READONLY:
      return {"只读"};
    default:
      return {sqlite3_errmsg(db)};
  }
}

std::optional<Refusal> migrate(sqlite3* db) {
  if (runSql(db, "BEGIN IMMEDIATE") != SQLITE_OK) return refusalOf(db);
  SqliteStatement version(db, "PRAGMA user_version");
  if (version.step() != SQLITE_ROW) {
    const Refusal refusal = refusalOf(db);
    runSql(db, "ROLLBACK");
    return refusal;
  }
  const std::int64_t found = version.number(0);
  version.reset();
  if (found > kSchemaVersion) {
    runSql(db, "ROLLBACK");
    return Refusal{"由更新版本的 MVGrab 写成"};
  }
  for (std::int64_t step = found; step < kSchemaVersion; ++step) {
    if (runSql(db, kMigrations[step]) != SQLITE_OK) {
      const std::string why = sqlite3_errmsg(db);
      runSql(db, "ROLLBACK");
      return Refusal{why};
    }
  }
  // The pragma takes no bound value; the number is our own constant.
  const std::string setVersion = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
  if (found != kSchemaVersion && runSql(db, setVersion.c_str()) != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    runSql(db, "ROLLBACK");
    return Refusal{why};
  }
  if (runSql(db, "COMMIT") != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(db);
    runSql(db, "ROLLBACK");
    return Refusal{why};
  }
  return std::nullopt;
}

// Opens `path` as our database; the refusal when it cannot be used (db is then closed).
std::optional<Refusal> tryOpen(const std::string& path, sqlite3*& db) {
  db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Refusal refusal{db != nullptr ? sqlite3_errmsg(db) : "无法打开"};
    sqlite3_close(db);
    db = nullptr;
    return refusal;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  std::optional<Refusal> refusal;
  if (sqlite3_db_readonly(db, "main") == 1) {
    refusal = Refusal{"只读"};
  } else {
    SqliteStatement wal(db, "PRAGMA journal_mode = WAL");
    if (wal.step() != SQLITE_ROW) {
      refusal = refusalOf(db);
    } else if (wal.text(0) != "wal") {
      refusal = Refusal{"无法使用 WAL 日志"};
    }
  }
  // A committed row survives the end of the process at once; a power cut may take
  // the last rows, never the database.
  if (!refusal) runSql(db, "PRAGMA synchronous = NORMAL");
  if (!refusal) refusal = migrate(db);
  if (refusal) {
    sqlite3_close(db);
    db = nullptr;
  }
  return refusal;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Something standing under the name that SQLite must not open: a folder, a FIFO
// (whose read would never return), a device.
std::optional<Refusal> notARegularFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;  // missing: made anew
  if (S_ISREG(info.st_mode)) return std::nullopt;
  return Refusal{"不是普通文件"};
}

std::string quoted(const std::string& text) { return "“" + text + "”"; }

}  // namespace

std::string asideNameFor(const std::string& path) {
  std::string aside = path + ".unusable";
  for (int n = 2; exists(aside) && n < 1000; ++n) aside = path + ".unusable." + std::to_string(n);
  return aside;
}

OpenedDatabase openArchiveDatabase(const std::string& path) {
  OpenedDatabase opened;
  // The data folder may not be made yet when the archive opens with the program; a
  // folder that cannot be made is said by the refusal below.
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::create_directories(folder, ignored);
  std::optional<Refusal> refusal = notARegularFile(path);
  if (!refusal) refusal = tryOpen(path, opened.db);
  if (!refusal) return opened;

  if (!refusal->busy) {
    const std::string aside = asideNameFor(path);
    if (std::rename(path.c_str(), aside.c_str()) == 0) {
      // Its journal files belong to it, not to the new database.
      std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
      std::rename((path + "-shm").c_str(), (aside + "-shm").c_str());
      opened.notice = "下载记录 " + quoted(path) + " 无法使用（" + refusal->why + "），已移到 " +
                      quoted(aside) + "，另建了一个新的。";
      std::optional<Refusal> again = tryOpen(path, opened.db);
      if (!again) return opened;
      refusal = again;
    }
  }
  opened.notice = "下载记录 " + quoted(path) + " 无法使用（" + refusal->why +
                  "），本次下载的文件不会记入其中。";
  sqlite3_open_v2(":memory:", &opened.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  migrate(opened.db);
  opened.inMemory = true;
  return opened;
}

}  // namespace mvgrab::archive
