/*
 * Turns file events into lines. On a terminal, started and progress redraw one open line in place,
 * and every other output first closes it through endLine. Off a terminal, only each file's start
 * and end are printed. finished, skipped, failed and notResolved add to counters that summary
 * reads at the end. beginFile sets the "[n/total]" prefix for the events that follow it.
 */
#include "cli/progress_printer.h"

#include "cli/cause_words.h"
#include "download/progress_texts.h"

namespace mvgrab::cli {
namespace {

constexpr int kBarWidth = 20;

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

ProgressPrinter::ProgressPrinter(std::FILE* out, std::FILE* errors, bool terminal, bool quiet,
                                 int columns, Language language)
    : m_out(out),
      m_errors(errors),
      m_terminal(terminal),
      m_quiet(quiet),
      m_columns(columns),
      m_language(language),
      m_texts(messagesIn(language)) {}

// Below 1024 bytes the exact count is shown. Otherwise it divides by 1024 until under 1024 or at
// GB. So 1536 gives "1.5 KB", 2 TiB stays in GB as "2048.00 GB", and GB alone gets two decimals.
std::string ProgressPrinter::sizeText(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  if (bytes < 1024) return number(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  while (value >= 1024 && unit < 2) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 2 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string ProgressPrinter::clipped(const std::string& line, int columns) {
  if (columns <= 0) return line;
  int used = 0;
  std::size_t i = 0;
  while (i < line.size()) {
    const auto lead = static_cast<unsigned char>(line[i]);
    // A character's bytes: 1 for ASCII, else as its lead byte says; from U+1100 on
    // (three bytes and more) it is taken as wide, which the CJK titles are.
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const int width = bytes >= 3 ? 2 : 1;
    // The >= keeps the line at least one column short of the width, so the terminal never wraps
    // it. With 10 columns at most 9 are used, and a wide character that would need the 9th and
    // 10th is dropped whole.
    if (used + width >= columns) break;
    used += width;
    i += bytes;
  }
  return line.substr(0, i);
}

std::string ProgressPrinter::timeLeft(std::int64_t left, std::int64_t bytesPerSecond,
                                      Language language) {
  if (bytesPerSecond <= 0 || left < 0) return {};
  // Rounds up: 65,000 bytes left at 1,000 B/s gives 65 seconds, printed "1:05". An hour or more
  // adds an hours field, so 3,725 s gives "1:02:05".
  const std::int64_t seconds = (left + bytesPerSecond - 1) / bytesPerSecond;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return formatted(messagesIn(language).timeLeft, {text});
}

std::string ProgressPrinter::bar(std::int64_t done, std::int64_t total, int width) {
  // A total of 0 or less draws an empty bar, and min caps the fill when done passes total. 45 of
  // 100 bytes at width 20 fills 9 marks.
  const auto filled =
      total <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(width, done * width / total));
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '-') + "]";
}

std::string ProgressPrinter::figures(std::int64_t done, std::int64_t total,
                                     std::int64_t bytesPerSecond, Language language) {
  const std::string speed = sizeText(bytesPerSecond) + "/s";
  // With no known total there is no bar, percent or time left, only the bytes so far and the
  // speed.
  if (total <= 0) return sizeText(done) + "  " + speed;
  std::string line = bar(done, total, kBarWidth) + " " + download::percentText(done, total) + "  " +
                     sizeText(done) + "/" + sizeText(total) + "  " + speed;
  const std::string left = timeLeft(total - done, bytesPerSecond, language);
  if (!left.empty()) line += "  " + left;
  return line;
}

std::string ProgressPrinter::position() const {
  if (m_count <= 0) return {};
  return "[" + number(m_index) + "/" + number(m_count) + "] ";
}

void ProgressPrinter::printLine(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void ProgressPrinter::endLine() {
  if (!m_lineOpen) return;
  std::fputc('\n', m_out);
  std::fflush(m_out);
  m_lineOpen = false;
}

void ProgressPrinter::beginFile(int index, int count) {
  m_index = index;
  m_count = count;
}

void ProgressPrinter::started(const std::string& name, bool resumed, std::int64_t done) {
  if (m_quiet) return;
  if (m_terminal) {
    // On a terminal the start is the first redraw of the progress line, with total and speed 0,
    // not a line of its own.
    progress(name, done, 0, 0);
    return;
  }
  printLine(m_out, position() + (resumed ? formatted(m_texts.resuming, {name, sizeText(done)})
                                         : formatted(m_texts.downloading, {name})));
}

void ProgressPrinter::progress(const std::string& name, std::int64_t done, std::int64_t total,
                               std::int64_t bytesPerSecond) {
  if (m_quiet || !m_terminal) return;
  // Back to the line's start, the new text, then the rest of the old line cleared.
  // The name gives way to the figures (ASCII but for the time left) when the line
  // is too long.
  const std::string lead = position();
  const std::string numbers = "  " + figures(done, total, bytesPerSecond, m_language);
  // The columns left for the name after the position and the figures. The name keeps at least one,
  // and the outer clipped still cuts the whole line to the width.
  const int nameColumns = static_cast<int>(m_columns - lead.size() - numbers.size());
  const std::string line =
      m_columns <= 0
          ? lead + name + numbers
          : clipped(lead + clipped(name, nameColumns < 1 ? 1 : nameColumns) + numbers, m_columns);
  // "\r" returns to column 0, and ESC [K erases whatever a longer earlier line left to the right.
  std::fprintf(m_out, "\r%s\x1b[K", line.c_str());
  std::fflush(m_out);
  m_lineOpen = true;
}

void ProgressPrinter::finished(const std::string& name, std::int64_t total) {
  ++m_finished;
  m_bytes += total;
  if (m_quiet) return;
  // Erases the open progress line so the finished line takes its place instead of following it.
  if (m_terminal && m_lineOpen) std::fputs("\r\x1b[K", m_out);
  m_lineOpen = false;
  printLine(m_out, position() + formatted(m_texts.finished, {name, sizeText(total)}));
}

void ProgressPrinter::skipped(const std::string& name) {
  ++m_skipped;
  if (m_quiet) return;
  endLine();
  printLine(m_out, position() + formatted(m_texts.alreadyThere, {name}));
}

void ProgressPrinter::failed(const std::string& name, const Status& cause) {
  failed(name, causeWords(cause, m_language));
}

void ProgressPrinter::failed(const std::string& name, const std::string& cause) {
  // Failures are counted and printed even when quiet, unlike the other events.
  ++m_failed;
  endLine();
  printLine(m_errors, "mvgrab-cli: " + position() + formatted(m_texts.failed, {name, cause}));
}

void ProgressPrinter::interrupted(const std::string& name, std::int64_t done, std::int64_t total) {
  endLine();
  if (m_quiet) return;
  printLine(m_errors,
            "mvgrab-cli: " + formatted(m_texts.stopped, {name, sizeText(done), sizeText(total)}));
}

void ProgressPrinter::note(const std::string& text) {
  if (m_quiet) return;
  endLine();
  printLine(m_errors, "mvgrab-cli: " + text);
}

void ProgressPrinter::notResolved(int videos, int withoutQuality, int pages) {
  // Adds to the counts, so several addresses can each report before summary.
  m_videosFailed += videos;
  m_withoutQuality += withoutQuality;
  m_pagesFailed += pages;
}

void ProgressPrinter::summary() {
  // Skipped appears only when nonzero, while finished, failed and the total size always appear.
  const int files = m_finished + m_skipped + m_failed;
  if (m_quiet || files + m_videosFailed + m_withoutQuality + m_pagesFailed == 0) return;
  endLine();
  std::string line =
      formatted(files == 1 ? m_texts.filesCountedOne : m_texts.filesCounted, {number(files)}) +
      formatted(m_texts.finishedCount, {number(m_finished)});
  if (m_skipped > 0)
    line += m_texts.listSeparator + formatted(m_texts.skippedCount, {number(m_skipped)});
  line += m_texts.listSeparator + formatted(m_texts.failedCount, {number(m_failed)}) +
          m_texts.listSeparator + formatted(m_texts.totalSize, {sizeText(m_bytes)});
  // What gave no file, each kind that happened.
  const struct {
    int count;
    const char* many;
    const char* one;
  } kinds[] = {{m_withoutQuality, m_texts.withoutQualityCount, m_texts.withoutQualityCountOne},
               {m_videosFailed, m_texts.videosFailedCount, m_texts.videosFailedCountOne},
               {m_pagesFailed, m_texts.pagesFailedCount, m_texts.pagesFailedCountOne}};
  // The first kind that happened follows the resolution separator, and later ones follow the list
  // separator. With 1 video without quality and 2 failed pages, the line gets the one-form, then
  // the many-form.
  const char* separator = m_texts.resolutionSeparator;
  for (const auto& kind : kinds) {
    if (kind.count == 0) continue;
    line += separator + formatted(kind.count == 1 ? kind.one : kind.many, {number(kind.count)});
    separator = m_texts.listSeparator;
  }
  printLine(m_out, line);
}

}  // namespace mvgrab::cli
