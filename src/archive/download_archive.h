#pragma once
// The archive of finished files: one row per file this program (the window or
// mvgrab-cli) finished, kept in one SQLite database that any number of them write
// at once. It answers three questions without asking the server:
//  - was this video, in this quality, fetched before (wherever its file is now)?
//  - is the file standing under a name ours, byte for byte (its size and digest)?
//  - what was fetched, newest first, filtered by title or address?
// Texts are UTF-8. Every value reaches SQLite as a bound parameter.
//
// One object holds one connection; its calls may come from any thread (SQLite's
// serialized mode). The window reads and writes it off its own thread.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mvgrab::archive {

enum class FrontEnd { window, cli };

// What is known of a file when it is finished.
struct FinishedFile {
  std::string videoId;     // the MV's id on the site
  std::string quality;     // the quality's name as shown ("超清", "高清", "普清")
  int qualityNumber = -1;  // which of the page's files (resolver's qualityNumberOf); -1: unknown
  std::string title;       // the row's title
  std::string path;        // where the file stands (made absolute when recorded)
  std::int64_t size = 0;
  std::string etag;  // the server's validators of the file, as it sent them
  std::string lastModified;
  std::string page;             // the MV page's address
  std::string address;          // the file's address
  std::string digest;           // XXH3-128 (file_digest.h); empty: read back when recorded
  std::int64_t finishedAt = 0;  // seconds since 1970 (UTC); 0: when recorded
  FrontEnd frontEnd = FrontEnd::window;
};

struct ArchivedFile {
  std::int64_t id = 0;  // higher is newer
  FinishedFile file;
};

// Whether a file standing under a name is one this program finished there.
enum class Ownership {
  proven,   // a row of the archive holds this name, this size and this digest
  notOurs,  // a row holds the name, but the file's size or bytes differ
  unknown,  // no row holds the name, or no file stands there, or it could not be read
};

class DownloadArchive {
 public:
  // Opens the database at `path` (archive_opening.h): never fails; notice() says
  // what was done when the file found there could not be used.
  explicit DownloadArchive(const std::string& path);
  ~DownloadArchive();
  DownloadArchive(const DownloadArchive&) = delete;
  DownloadArchive& operator=(const DownloadArchive&) = delete;

  const std::string& notice() const { return m_notice; }
  // True when the file could not be used at all and rows last only this run.
  bool inMemory() const { return m_inMemory; }

  // One row for `file`; its digest is read back from the file when not given (the
  // caller's worker thread waits on the disk for it). False when the row could not
  // be written (the file unreadable for its digest, the database failing).
  bool recordFinished(FinishedFile file);

  // Whether the video `videoId` was fetched in `quality`, whatever became of its file.
  bool holds(const std::string& videoId, const std::string& quality) const;

  // Whether the file at `path` is one this program finished there. Reads the file
  // whole when a row holds its name and size; `stop` ends the read (unknown).
  Ownership provesOurs(const std::string& path, const std::atomic<bool>* stop = nullptr) const;

  // Up to `limit` rows older than `beforeId` (0: from the newest), newest first,
  // whose title, path, page or file address contains `filter` (ASCII letters of
  // either case; empty: every row).
  std::vector<ArchivedFile> newestFirst(const std::string& filter, std::int64_t beforeId,
                                        int limit) const;
  std::optional<ArchivedFile> row(std::int64_t id) const;
  std::int64_t count() const;
  bool remove(std::int64_t id);

 private:
  sqlite3* m_db = nullptr;
  std::string m_notice;
  bool m_inMemory = false;
};

// `path` made absolute and normal, as the archive keeps paths.
std::string archivedPathOf(const std::string& path);

const char* frontEndName(FrontEnd frontEnd);  // "window", "cli"

}  // namespace mvgrab::archive
