#include "cli/progress_printer.h"

#include "download/progress_texts.h"

namespace mvgrab::cli {
namespace {

std::string sizeOf(std::int64_t bytes) { return download::sizeText(bytes); }

}  // namespace

ProgressPrinter::ProgressPrinter(std::FILE* out, std::FILE* errors, bool terminal, bool quiet)
    : m_out(out), m_errors(errors), m_terminal(terminal), m_quiet(quiet) {}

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
  std::fprintf(m_out, "\r%s  %s\x1b[K", name.c_str(), figures(done, total, bytesPerSecond).c_str());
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
