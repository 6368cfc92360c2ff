#include "cli/progress_printer.h"

#include "download/progress_texts.h"

namespace mvgrab::cli {
namespace {

std::string sizeOf(std::int64_t bytes) { return download::sizeText(bytes); }

}  // namespace

ProgressPrinter::ProgressPrinter(std::FILE* out, std::FILE* errors, bool terminal, bool quiet,
                                 int columns)
    : m_out(out), m_errors(errors), m_terminal(terminal), m_quiet(quiet), m_columns(columns) {}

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
    if (used + width >= columns) break;
    used += width;
    i += bytes;
  }
  return line.substr(0, i);
}

std::string ProgressPrinter::timeLeft(std::int64_t left, std::int64_t bytesPerSecond) {
  if (bytesPerSecond <= 0 || left < 0) return {};
  const std::int64_t seconds = (left + bytesPerSecond - 1) / bytesPerSecond;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld left",
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string ProgressPrinter::figures(std::int64_t done, std::int64_t total,
                                     std::int64_t bytesPerSecond) {
  if (total <= 0) return sizeOf(done) + "  " + download::speedText(bytesPerSecond);
  std::string line = download::percentText(done, total) + "  " + sizeOf(done) + "/" +
                     sizeOf(total) + "  " + download::speedText(bytesPerSecond);
  const std::string left = timeLeft(total - done, bytesPerSecond);
  if (!left.empty()) line += "  " + left;
  return line;
}

void ProgressPrinter::endLine() {
  if (!m_lineOpen) return;
  std::fputc('\n', m_out);
  std::fflush(m_out);
  m_lineOpen = false;
}

void ProgressPrinter::started(const std::string& name, bool resumed, std::int64_t done) {
  if (m_quiet) return;
  if (m_terminal) {
    progress(name, done, 0, 0);
    return;
  }
  if (resumed) {
    std::fprintf(m_out, "resuming %s from %s\n", name.c_str(), sizeOf(done).c_str());
  } else {
    std::fprintf(m_out, "downloading %s\n", name.c_str());
  }
  std::fflush(m_out);
}

void ProgressPrinter::progress(const std::string& name, std::int64_t done, std::int64_t total,
                               std::int64_t bytesPerSecond) {
  if (m_quiet || !m_terminal) return;
  // Back to the line's start, the new text, then the rest of the old line cleared.
  // The name gives way to the figures (ASCII, a column a byte) when the line is too long.
  const std::string numbers = "  " + figures(done, total, bytesPerSecond);
  const int nameColumns = static_cast<int>(m_columns - numbers.size());
  const std::string line =
      m_columns <= 0
          ? name + numbers
          : clipped(clipped(name, nameColumns < 1 ? 1 : nameColumns) + numbers, m_columns);
  std::fprintf(m_out, "\r%s\x1b[K", line.c_str());
  std::fflush(m_out);
  m_lineOpen = true;
}

void ProgressPrinter::finished(const std::string& name, std::int64_t total) {
  if (m_quiet) return;
  if (m_terminal && m_lineOpen) std::fputs("\r\x1b[K", m_out);
  m_lineOpen = false;
  std::fprintf(m_out, "finished %s %s\n", name.c_str(), sizeOf(total).c_str());
  std::fflush(m_out);
}

void ProgressPrinter::skipped(const std::string& name) {
  if (m_quiet) return;
  endLine();
  std::fprintf(m_out, "%s: already downloaded\n", name.c_str());
  std::fflush(m_out);
}

void ProgressPrinter::failed(const std::string& name, const std::string& cause) {
  endLine();
  std::fprintf(m_errors, "mvgrab-cli: failed %s: %s\n", name.c_str(), cause.c_str());
  std::fflush(m_errors);
}

void ProgressPrinter::interrupted(const std::string& name, std::int64_t done, std::int64_t total) {
  endLine();
  if (m_quiet) return;
  std::fprintf(m_errors, "mvgrab-cli: stopped %s at %s/%s; run the same command again to resume\n",
               name.c_str(), sizeOf(done).c_str(), sizeOf(total).c_str());
  std::fflush(m_errors);
}

void ProgressPrinter::note(const std::string& text) {
  if (m_quiet) return;
  endLine();
  std::fprintf(m_errors, "mvgrab-cli: %s\n", text.c_str());
  std::fflush(m_errors);
}

}  // namespace mvgrab::cli
