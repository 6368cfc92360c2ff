#pragma once
// What mvgrab-cli says about each file, in the language of messages.h. On a
// terminal one line per file is redrawn in place ("[n/total]", the name, a bar,
// percent, done/size, speed, time left); otherwise one line when a file starts and
// one when it ends, with no control character. After the last file, a summary of
// what became of them. Quiet: failures only. Failures always go to the error stream.

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/result.h"
#include "cli/messages.h"

namespace mvgrab::cli {

class ProgressPrinter {
 public:
  // `columns`: the terminal's width, which a redrawn line never reaches (a line
  // that wrapped could not be redrawn in place); 0 when unknown.
  ProgressPrinter(std::FILE* out, std::FILE* errors, bool terminal, bool quiet, int columns = 0,
                  Language language = messageLanguage());

  // The file that comes next is the `index`th (from 1) of `count`: "[index/count]"
  // leads its lines.
  void beginFile(int index, int count);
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
  // `cause` in the language of the messages.
  void failed(const std::string& name, const Status& cause);
  void interrupted(const std::string& name, std::int64_t done, std::int64_t total);
  // A remark on the error stream, unless quiet (a resume that was refused, ...).
  void note(const std::string& text);
  // Counts what the addresses gave no file for: videos that could not be resolved,
  // videos without the quality asked for, pages without a video.
  void notResolved(int videos, int withoutQuality, int pages);
  // "5 files: 4 finished, 1 failed, 52.3 MB in all", then what gave no file ("; 1 video
  // without the chosen quality"), unless quiet or nothing came at all.
  void summary();

  // "1000 B", "1.5 KB", "52.3 MB", "1.25 GB": the unit by the size's magnitude.
  static std::string sizeText(std::int64_t bytes);
  // "1:05 left" for the bytes still to come at this speed; empty when unknown.
  static std::string timeLeft(std::int64_t left, std::int64_t bytesPerSecond,
                              Language language = Language::english);
  // "[#####-----]": `width` marks inside the brackets, filled as done is to total.
  static std::string bar(std::int64_t done, std::int64_t total, int width);
  // "[#####-----]  45%  1.8 MB/4.0 MB  2.0 MB/s  0:02 left"
  static std::string figures(std::int64_t done, std::int64_t total, std::int64_t bytesPerSecond,
                             Language language = Language::english);
  // The longest start of the UTF-8 `line` that takes fewer than `columns` columns,
  // East Asian characters counting two; the whole line when `columns` is 0.
  static std::string clipped(const std::string& line, int columns);

 private:
  // Ends a line being redrawn, so the next text starts on a line of its own.
  void endLine();
  // "[2/5] " while a position is known.
  std::string position() const;
  void printLine(std::FILE* stream, const std::string& text);

  std::FILE* m_out;
  std::FILE* m_errors;
  bool m_terminal;
  bool m_quiet;
  int m_columns;
  Language m_language;
  const Messages& m_texts;
  bool m_lineOpen = false;  // a progress line is on the terminal without its line end
  int m_index = 0, m_count = 0;
  int m_finished = 0, m_skipped = 0, m_failed = 0;
  int m_videosFailed = 0, m_withoutQuality = 0, m_pagesFailed = 0;
  std::int64_t m_bytes = 0;  // of the finished files
};

}  // namespace mvgrab::cli
