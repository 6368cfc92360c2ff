#pragma once
// Opening the archive's database so that no file standing under its name can keep
// the program from starting or downloading: a file that is not a database, that
// cannot be written, that a newer MVGrab made, or that is no regular file at all
// (a folder, a FIFO) is moved aside ("<name>.unusable") with a notice and a new
// database is made; when even that fails, the archive lives in memory for this run.
//
// The database is opened in WAL mode with a busy timeout, so the window and any
// number of mvgrab-cli write it at once, and its schema (user_version) is migrated
// forward inside one write transaction, so two programs starting together never
// both migrate.

#include <sqlite3.h>

#include <string>

namespace mvgrab::archive {

// The schema this program writes; a database of a higher user_version is a newer
// program's and is moved aside, never written.
inline constexpr int kSchemaVersion = 1;

struct OpenedDatabase {
  sqlite3* db = nullptr;  // never null: at worst a database in memory
  std::string notice;     // UTF-8, for the user; empty when all went well
  bool inMemory = false;
};

// Opens (making or migrating) the database at `path`, and the folders above it when
// they are missing; the caller closes `db`.
OpenedDatabase openArchiveDatabase(const std::string& path);

// The name a database found unusable is moved to: "<path>.unusable", or
// ".unusable.2" ... when that is taken.
std::string asideNameFor(const std::string& path);

}  // namespace mvgrab::archive
