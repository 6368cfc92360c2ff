/*
 * Keeps a record of finished downloads in an SQLite table, through a connection made by
 * openArchiveDatabase in the constructor and closed in the destructor. Rows are added by
 * recordFinished and read back as ArchivedFile by holds, provesOurs, newestFirst, row and count;
 * remove deletes them. Each call prepares its own statement. Paths are always stored and looked up
 * through archivedPathOf, so a relative and an absolute name for the same file meet on one row.
 */
#include "archive/download_archive.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "archive/archive_opening.h"
#include "archive/file_digest.h"
#include "archive/sqlite_statement.h"

namespace mvgrab::archive {
namespace {

// The order here fixes the column indices that archivedFileOf reads, 0 to 13, with quality_number
// last.
constexpr const char* kColumns =
    "id, video_id, quality, title, path, size, etag, last_modified, page, address, digest, "
    "finished_at, front_end, quality_number";

ArchivedFile archivedFileOf(const SqliteStatement& row) {
  ArchivedFile archived;
  archived.id = row.number(0);
  FinishedFile& file = archived.file;
  file.videoId = row.text(1);
  file.quality = row.text(2);
  file.title = row.text(3);
  file.path = row.text(4);
  file.size = row.number(5);
  file.etag = row.text(6);
  file.lastModified = row.text(7);
  file.page = row.text(8);
  file.address = row.text(9);
  file.digest = row.text(10);
  file.finishedAt = row.number(11);
  // Any front_end text other than "cli" reads as the window.
  file.frontEnd = row.text(12) == "cli" ? FrontEnd::cli : FrontEnd::window;
  file.qualityNumber = static_cast<int>(row.number(13));
  return archived;
}

// `filter` as a LIKE pattern matching it anywhere, its own % _ and \ taken literally.
std::string containsPattern(const std::string& filter) {
  // For example, "50%_off" becomes "%50\%\_off%", which pairs with ESCAPE '\' in newestFirst.
  std::string pattern = "%";
  for (const char c : filter) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

}  // namespace

// Symlinks are not resolved, only "." and ".." are collapsed: "dl/../a.mp4" run from /home/u
// becomes "/home/u/a.mp4". If absolute() fails, the name is kept as given.
std::string archivedPathOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return path;
  return absolute.lexically_normal().string();
}

const char* frontEndName(FrontEnd frontEnd) {
  switch (frontEnd) {
    case FrontEnd::window:
      return "window";
    case FrontEnd::cli:
      return "cli";
  }
  // Reached only for a value outside the enum's members.
  return "window";
}

// Construction does not throw on an unusable database. The notice says what happened, and
// m_inMemory marks a run whose records end with the process.
DownloadArchive::DownloadArchive(const std::string& path) {
  OpenedDatabase opened = openArchiveDatabase(path);
  m_db = opened.db;
  m_notice = std::move(opened.notice);
  m_inMemory = opened.inMemory;
}

DownloadArchive::~DownloadArchive() { sqlite3_close(m_db); }

// An empty digest is computed by reading the whole file, which can take long on a large file. If
// the file cannot be read, no row is written and the result is false.
bool DownloadArchive::recordFinished(FinishedFile file) {
  file.path = archivedPathOf(file.path);
  if (file.digest.empty()) {
    std::optional<std::string> digest = digestOfFile(file.path);
    if (!digest) return false;
    file.digest = std::move(*digest);
  }
  // A finishedAt of 0 means unset and is replaced by the current time in seconds.
  if (file.finishedAt == 0) file.finishedAt = static_cast<std::int64_t>(std::time(nullptr));
  SqliteStatement insert(
      m_db,
      "INSERT INTO finished (video_id, quality, title, path, size, etag, last_modified, page, "
      "address, digest, finished_at, front_end, quality_number) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, "
      "?8, ?9, ?10, ?11, ?12, ?13)");
  insert.bind(1, file.videoId)
      .bind(2, file.quality)
      .bind(3, file.title)
      .bind(4, file.path)
      .bind(5, file.size)
      .bind(6, file.etag)
      .bind(7, file.lastModified)
      .bind(8, file.page)
      .bind(9, file.address)
      .bind(10, file.digest)
      .bind(11, file.finishedAt)
      .bind(12, std::string(frontEndName(file.frontEnd)))
      .bind(13, std::int64_t{file.qualityNumber});
  // Nothing stops a second row for the same path or video; provesOurs copes with several rows per
  // path.
  return insert.run() == SQLITE_DONE;
}

// Both the video id and the quality must match exactly.
bool DownloadArchive::holds(const std::string& videoId, const std::string& quality) const {
  SqliteStatement query(m_db,
                        "SELECT 1 FROM finished WHERE video_id = ?1 AND quality = ?2 LIMIT 1");
  query.bind(1, videoId).bind(2, quality);
  return query.step() == SQLITE_ROW;
}

// `stop` is passed to digestOfFile. unknown covers no row for the path, a failed stat, and a
// digest that could not be got.
Ownership DownloadArchive::provesOurs(const std::string& path,
                                      const std::atomic<bool>* stop) const {
  const std::string name = archivedPathOf(path);
  SqliteStatement query(m_db, "SELECT size, digest FROM finished WHERE path = ?1");
  query.bind(1, name);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  while (query.step() == SQLITE_ROW) rows.emplace_back(query.number(0), query.text(1));
  if (rows.empty()) return Ownership::unknown;

  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) return Ownership::unknown;
  if (!S_ISREG(info.st_mode)) return Ownership::notOurs;
  bool sizeHeld = false;
  // Sizes are compared first, so a file whose size matches no row is ruled out without being read.
  for (const auto& [size, digest] : rows) sizeHeld = sizeHeld || size == info.st_size;
  if (!sizeHeld) return Ownership::notOurs;
  // Only a file of an archived size is read, and only once.
  const std::optional<std::string> digest = digestOfFile(name, stop);
  if (!digest) return Ownership::unknown;
  // The size and the digest must come from the same row.
  for (const auto& [size, archived] : rows) {
    if (size == info.st_size && archived == *digest) return Ownership::proven;
  }
  return Ownership::notOurs;
}

// The caller pages by id. A beforeId of 0 or less starts at the newest row; passing the last id of
// a page fetches the next. For example, after a page of ids 90 down to 71, beforeId 71 returns 70
// and below.
std::vector<ArchivedFile> DownloadArchive::newestFirst(const std::string& filter,
                                                       std::int64_t beforeId, int limit) const {
  std::string sql = std::string("SELECT ") + kColumns + " FROM finished WHERE id < ?1";
  if (!filter.empty()) {
    sql +=
        " AND (title LIKE ?2 ESCAPE '\\' OR path LIKE ?2 ESCAPE '\\' OR page LIKE ?2 ESCAPE '\\'"
        " OR address LIKE ?2 ESCAPE '\\')";
  }
  sql += " ORDER BY id DESC LIMIT ?3";
  SqliteStatement query(m_db, sql);
  query.bind(1, beforeId > 0 ? beforeId : INT64_MAX).bind(3, std::int64_t{limit});
  // ?2 appears in the SQL only when there is a filter, so it is bound only then.
  if (!filter.empty()) query.bind(2, containsPattern(filter));
  std::vector<ArchivedFile> rows;
  while (query.step() == SQLITE_ROW) rows.push_back(archivedFileOf(query));
  return rows;
}

std::optional<ArchivedFile> DownloadArchive::row(std::int64_t id) const {
  SqliteStatement query(m_db, std::string("SELECT ") + kColumns + " FROM finished WHERE id = ?1");
  query.bind(1, id);
  if (query.step() != SQLITE_ROW) return std::nullopt;
  return archivedFileOf(query);
}

std::int64_t DownloadArchive::count() const {
  SqliteStatement query(m_db, "SELECT count(*) FROM finished");
  // A failed query counts as 0.
  return query.step() == SQLITE_ROW ? query.number(0) : 0;
}

bool DownloadArchive::remove(std::int64_t id) {
  SqliteStatement erase(m_db, "DELETE FROM finished WHERE id = ?1");
  erase.bind(1, id);
  // Deleting an id that does not exist still finishes with SQLITE_DONE, so it returns true.
  return erase.run() == SQLITE_DONE;
}

}  // namespace mvgrab::archive
