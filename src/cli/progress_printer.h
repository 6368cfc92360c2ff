#pragma once
// What mvgrab-cli says about each file. On a terminal one line per file is redrawn
// in place (percent, done/size, speed, time left); otherwise one line when a file
// starts and one when it ends, with no control character. Quiet: failures only.
// Failures always go to the error stream.

#include <cstdint>
#include <cstdio>
#include <string>

namespace mvgrab::cli {

class ProgressPrinter {
 public:
  // `columns`: the terminal's width, which a redrawn line never reaches (a line
  // that wrapped could not be redrawn in place); 0 when unknown.
  ProgressPrinter(std::FILE* out, std::FILE* errors, bool terminal, bool quiet, int columns = 0);

  // `done` is what an earlier run left (0 for a new file).
  void started(const std::string& name, bool resumed, std::int64_t done);
  // Redraws the file's line on a terminal; nothing otherwise.
  void progress(const std::string& name, std::int64_t done, std::int64_t total,
                std::int64_t bytesPerSecond);
  // `name` is the name the file has taken (another one after a clash).
  void finished(const std::string& name, std::int64_t total);
  void skipped(const std::string& name);
  // `cause` in the program's words (UTF-8).
  void failed(const std::string& name, const std::string& cause);
  void interrupted(const std::string& name, std::int64_t done, std::int64_t total);
  // A remark on the error stream, unless quiet (a resume that was refused, ...).
  void note(const std::string& text);

  // "1:05 left" for the bytes still to come at this speed; empty when unknown.
  static std::string timeLeft(std::int64_t left, std::int64_t bytesPerSecond);
  // "45%  1.8MB/4MB  2048KB/S  0:02 left"
  static std::string figures(std::int64_t done, std::int64_t total, std::int64_t bytesPerSecond);
  // The longest start of the UTF-8 `line` that takes fewer than `columns` columns,
  // East Asian characters counting two; the whole line when `columns` is 0.
  static std::string clipped(const std::string& line, int columns);

 private:
  // Ends a line being redrawn, so the next text starts on a line of its own.
  void endLine();

  std::FILE* m_out;
  std::FILE* m_errors;
  bool m_terminal;
  bool m_quiet;
  int m_columns;
  bool m_lineOpen = false;  // a progress line is on the terminal without its line end
};

}  // namespace mvgrab::cli
