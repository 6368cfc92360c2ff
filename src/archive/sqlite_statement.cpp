/*
 * Wraps a prepared statement so that a failed prepare leaves it null. Every later bind and reset
 * then does nothing, and step returns SQLITE_MISUSE instead of touching a null handle. Callers
 * chain binds, then step or run.
 */
#include "archive/sqlite_statement.h"

namespace mvgrab::archive {

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr) !=
      SQLITE_OK) {
    // Finalizing and clearing guarantees ok() is false after any failed prepare.
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
  }
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(m_statement); }

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed bytes need not outlive this call.
  if (m_statement != nullptr)
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::int64_t number) {
  if (m_statement != nullptr) sqlite3_bind_int64(m_statement, index, number);
  return *this;
}

int SqliteStatement::step() {
  return m_statement != nullptr ? sqlite3_step(m_statement) : SQLITE_MISUSE;
}

int SqliteStatement::run() {
  int code = step();
  while (code == SQLITE_ROW) code = step();
  return code;
}

void SqliteStatement::reset() {
  if (m_statement != nullptr) sqlite3_reset(m_statement);
}

std::string SqliteStatement::text(int column) const {
  const auto* bytes = sqlite3_column_text(m_statement, column);
  // An SQL NULL reads as an empty string; the length is taken after column_text, so it counts the
  // bytes that call produced.
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes),
          static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column))};
}

std::int64_t SqliteStatement::number(int column) const {
  return sqlite3_column_int64(m_statement, column);
}

int runSql(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

}  // namespace mvgrab::archive
