#pragma once
// A thin hold on SQLite's C interface: a prepared statement whose values are only
// ever bound (no SQL is built from a text that came from outside), finalized with
// its scope.

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace mvgrab::archive {

class SqliteStatement {
 public:
  // Prepares `sql` on `db`; ok() says whether it could.
  SqliteStatement(sqlite3* db, std::string_view sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  bool ok() const { return m_statement != nullptr; }
  // Values for the parameters ?1, ?2 ... (1-based).
  SqliteStatement& bind(int index, std::string_view text);
  SqliteStatement& bind(int index, std::int64_t number);
  // One step: SQLITE_ROW, SQLITE_DONE or an error code.
  int step();
  // Runs the statement to its end; SQLITE_DONE when it went through.
  int run();
  void reset();

  std::string text(int column) const;
  std::int64_t number(int column) const;

 private:
  sqlite3_stmt* m_statement = nullptr;
};

// Runs SQL that carries no value from outside (the schema, pragmas, BEGIN/COMMIT);
// the SQLite result code.
int runSql(sqlite3* db, const char* sql);

}  // namespace mvgrab::archive
