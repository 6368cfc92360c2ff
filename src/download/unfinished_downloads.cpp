#include "download/unfinished_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "download/data_files.h"
#include "download/download_list.h"
#include "download/kept_states.h"
#include "download/state_file.h"
#include "engine/download.h"
#include "log/program_log.h"
#include "regex/regex_matcher.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {
// While a task writes, the tick (once a second) writes its state each time: a
// kill or a power cut fetches again at most about a second's worth.
constexpr auto kSnapshotInterval = std::chrono::milliseconds(900);

// The page as the list line carries it: no byte that ends a field or a line.
Text escapedPage(const Text& page) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  for (const char c : page) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '&' || c == '=' || byte < 0x20 || byte == 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

Text unescapedPage(const Text& field) {
  Text out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size() &&
        std::isxdigit(static_cast<unsigned char>(field[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(field[i + 2]))) {
      out += static_cast<char>(std::stoi(field.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

}  // namespace

namespace {

// The lone CR and the page field a row whose page and quality are known carries
// after its address; empty for one that does not know them.
Text pageField(const ListEntry& row) {
  if (row.pageAddress.empty() || row.quality < 0) return {};
  return "\rpage=" + escapedPage(row.pageAddress) + "&quality=" + std::to_string(row.quality);
}

// A cause's words or detail in a mark field: every byte but printable ASCII as
// "%XX", so a detail in the system's words (UTF-8) passes the list's code page whole.
Text escapedCauseText(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '&' || c == '=' || byte < 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

// The lone CR and the mark of a paused or failed row: "paused", or "failed" with its
// cause named by its English words, the inner cause's words and the detail. A
// waiting row has none, and its line reads as an earlier version wrote it.
Text markField(const ListEntry& row) {
  switch (row.mark) {
    case RowMark::waiting:
      return {};
    case RowMark::paused:
      return "\rmark=paused";
    case RowMark::failed: {
      const Status& cause = row.cause.status();
      return "\rmark=failed&cause=" + escapedCauseText(causes::wordsOf(cause.cause()).english) +
             "&inner=" + escapedCauseText(causes::wordsOf(cause.inner()).english) +
             "&detail=" + escapedCauseText(cause.detail());
    }
  }
  return {};
}

// The cause a failed row's mark names. Words no cause has any more (a later version
// worded it otherwise) come back as a failure in those words.
Status causeOfMark(const Text& words, const Text& innerWords, const Text& detail) {
  const Text english = unescapedPage(words);
  const Cause cause = causes::causeWithWords(english);
  if (cause == Cause::none) {
    return Status::failure(
        Cause::inItsOwnWords,
        english.empty() ? unescapedPage(detail) : causes::filled(english, unescapedPage(detail)));
  }
  const Cause inner = causes::causeWithWords(unescapedPage(innerWords));
  if (inner == Cause::none) return Status(cause, unescapedPage(detail));
  return Status::because(cause, Status(inner, unescapedPage(detail)));
}

}  // namespace

Bytes listFileBytes(const std::vector<ListEntry>& rows) {
  // Made straight into the bytes written, in one piece of memory: a long list is
  // never held twice over. A row's page field is made twice (to size the piece,
  // then to fill it) rather than kept for every row meanwhile.
  static constexpr std::string_view kName = "filename=", kAddress = "&fileurl=", kEnd = "\r\n";
  std::size_t size = 0;
  for (const ListEntry& row : rows) {
    size += kName.size() + row.title.size() + kAddress.size() + row.address.size() +
            pageField(row).size() + markField(row).size() + kEnd.size();
  }
  Bytes list;
  list.reserve(size);
  for (const ListEntry& row : rows) {
    const Text page = pageField(row);
    const Text mark = markField(row);
    for (std::string_view piece :
         {kName, std::string_view(row.title), kAddress, std::string_view(row.address),
          std::string_view(page), std::string_view(mark), kEnd}) {
      list.insert(list.end(), piece.begin(), piece.end());
    }
  }
  return list;
}

namespace {

// The list is matched a block of whole lines at a time: a match never spans a line
// ("." matches neither CR nor LF, and neither byte is part of a double-byte
// character), so the blocks find what the whole text would, while the matcher's
// copies of the text stay small however long the list is. A block ends after an
// LF, never at the lone CR before a row's page; a zero byte ends only its own line,
// so each block's text is that of the whole list's lines.
constexpr std::size_t kBlock = 256 * 1024;

// A row as a line of the list file gives it.
struct SavedLine {
  Text title, address, page;
  int quality = -1;     // -1 when the line has no page part
  bool marked = false;  // the line carries a mark (a list of this version)
  RowMark mark = RowMark::waiting;
  Status cause;  // of a failed row
};

// Calls `take(line)` for each row of `lines` (whole lines of the list file), in order.
template <typename Take>
void matchLines(RegexMatcher& matcher, std::span<const std::uint8_t> lines, Take& take) {
  // The earlier pattern, with the page part and then the mark, each after a lone
  // CR, when the line has them.
  matcher.create(
      "filename=(.+)&fileurl=(.+)(?:\\rpage=([^&\\r\\n]*)&quality=([0-9]{1,9}))?"
      "(?:\\rmark=(paused|failed)"
      "(?:&cause=([^&\\r\\n]*)&inner=([^&\\r\\n]*)&detail=([^&\\r\\n]*))?)?",
      listTextOf(lines));
  const int n = matcher.matchCount();
  for (int k = 1; k <= n; ++k) {
    SavedLine line;
    line.title = matcher.submatchText(k, 1);
    line.address = matcher.submatchText(k, 2);
    if (const Text quality = matcher.submatchText(k, 4); !quality.empty()) {
      line.page = unescapedPage(matcher.submatchText(k, 3));
      line.quality = std::stoi(quality);
    }
    const Text mark = matcher.submatchText(k, 5);
    line.marked = !mark.empty();
    if (mark == "paused") line.mark = RowMark::paused;
    if (mark == "failed") {
      line.mark = RowMark::failed;
      line.cause = causeOfMark(matcher.submatchText(k, 6), matcher.submatchText(k, 7),
                               matcher.submatchText(k, 8));
    }
    take(std::move(line));
  }
}

// The rows of the list file as the download list's records, read a piece at a
// time: a long list is held once, in its rows, each paused or failed as its mark
// says; `marked` tells whether the list carried marks at all. None when it cannot be
// read.
Status readSavedRows(const std::string& path, std::vector<DownloadRow>& rows, bool& marked) {
  // One row a line at most (a file of ours has one row a line): the lines are
  // counted first, from the file as the system caches it, so that room for the
  // rows is made once and they are never held twice while their vector grows.
  std::size_t lines = 1;
  const Status counted =
      readDataFileInPiecesOrSetAside(path, [&lines](std::span<const std::uint8_t> piece) {
        lines += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
      });
  if (!counted) return counted;
  rows.reserve(lines);
  marked = false;
  auto take = [&rows, &marked](SavedLine line) {
    DownloadRow& row = rows.emplace_back();
    row.title = std::move(line.title);
    row.address = std::move(line.address);
    row.pageAddress = std::move(line.page);
    row.quality = line.quality;
    marked = marked || line.marked;
    if (line.mark == RowMark::paused) row.status = RowStatus::paused;
    if (line.mark == RowMark::failed) {
      row.status = RowStatus::failed;
      row.cause = line.cause;
    }
  };
  RegexMatcher matcher;
  Bytes pending;  // read and not yet matched: a block's worth, or the start of a line
  const Status read =
      readDataFileInPiecesOrSetAside(path, [&](std::span<const std::uint8_t> piece) {
        pending.insert(pending.end(), piece.begin(), piece.end());
        if (pending.size() < kBlock) return;
        const auto lastLineEnd = std::find(pending.rbegin(), pending.rend(), '\n');
        if (lastLineEnd == pending.rend()) return;
        const auto whole = static_cast<std::size_t>(pending.rend() - lastLineEnd);
        matchLines(matcher, std::span<const std::uint8_t>(pending).first(whole), take);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
      });
  if (!read) {
    rows.clear();
    return read;
  }
  matchLines(matcher, pending, take);
  return {};
}

}  // namespace

std::vector<ListEntry> listEntriesOf(const Bytes& bytes) {
  std::vector<ListEntry> rows;
  auto take = [&rows](SavedLine line) {
    rows.push_back({std::move(line.title), std::move(line.address), std::move(line.page),
                    line.quality, line.mark, line.cause});
  };
  const std::span<const std::uint8_t> all(bytes);
  RegexMatcher matcher;
  for (std::size_t begin = 0; begin < all.size();) {
    std::size_t end = all.size();
    if (all.size() - begin > kBlock) {
      const auto lineEnd = std::find(all.begin() + begin + kBlock, all.end(), '\n');
      if (lineEnd != all.end()) end = static_cast<std::size_t>(lineEnd - all.begin()) + 1;
    }
    matchLines(matcher, all.subspan(begin, end - begin), take);
    begin = end;
  }
  return rows;
}

UnfinishedDownloads::UnfinishedDownloads(ControlOperations& controls, DownloadManager& manager,
                                         const Clock& clock)
    : m_controls(controls), m_manager(manager), m_clock(clock), m_writer(manager.paths()) {}

std::string UnfinishedDownloads::listFile() const { return m_manager.paths().listFile(); }

std::string UnfinishedDownloads::stateFile() const { return m_manager.paths().stateFile(); }

void UnfinishedDownloads::restore() {
  m_closed = false;  // a window was created
  m_manager.windowCreated();
  DownloadManager::Restored saved;
  bool marked = false;
  if (const Status read = readSavedRows(listFile(), saved.rows, marked); !read) {
    reportUnreadable(listFile(), read);
  }
  if (saved.rows.empty()) return;
  Result<Bytes> state = readDataFileOrSetAside(stateFile());
  if (!state) reportUnreadable(stateFile(), state.status());
  StateFileContent content = decodeStateFile(state.valueOr({}));
  // The list carries its rows' marks, written in one piece with its rows; the
  // state file, written after it, may still be the one of an earlier list, so its
  // paused rows (which only an earlier version wrote there) count only beside a
  // list without marks.
  saved.pausedRows = takePausedRows(content.keptStates);
  if (marked) saved.pausedRows.clear();
  saved.savedTaskState = std::move(content.savedTaskState);
  saved.keptStates = std::move(content.keptStates);
  m_manager.restore(std::move(saved));
  m_writtenList = m_manager.rows().listChanges();  // the list on disk is the one read
  m_controls.setStatusText(text::cp936("存在未完成的下载项目！"));
  m_controls.setCurrentPage(at(Page::downloads));
}

// The entry was moved aside for the user to look at (no later save deletes or
// replaces it); the program runs on as if it were missing.
void UnfinishedDownloads::reportUnreadable(const std::string& path, const Status& why) {
  log::write("download", why.reason());
  m_controls.messageBox(unreadableNotice(path, why), "MVGrab", MessageIcon::Exclamation);
}

void UnfinishedDownloads::saveOnExit() {
  if (m_closed) return;
  m_manager.stopCurrentTask();
  m_writer.writeNow(snapshot(true));
  // The window is going: its lists read as empty from now on, and a later save
  // would take that for an empty queue and delete the list.
  m_closed = true;
}

void UnfinishedDownloads::saveSnapshot() {
  if (m_closed) return;
  m_lastSnapshot = m_clock.now();
  m_writer.submit(snapshot(false));
}

void UnfinishedDownloads::saveSnapshotIfDue() {
  if (m_closed || m_clock.now() - m_lastSnapshot < kSnapshotInterval) return;
  m_lastSnapshot = m_clock.now();
  // The list goes with it only when its rows changed since it was last written.
  m_writer.submit(snapshot(false));
}

void UnfinishedDownloads::listDone() {
  if (m_closed) return;
  SnapshotWriter::Snapshot gone;
  gone.deleteList = true;
  m_writer.submit(std::move(gone));
}

void UnfinishedDownloads::deleteFiles(std::vector<std::string> files, std::function<void()> done) {
  m_writer.deleteFiles(std::move(files), std::move(done));
}

void UnfinishedDownloads::flush() { m_writer.flush(); }

void UnfinishedDownloads::close() {
  m_writer.flush();
  m_closed = true;
}

SnapshotWriter::Snapshot UnfinishedDownloads::snapshot(bool withList) {
  DownloadManager::Snapshot taken = m_manager.snapshot();
  SnapshotWriter::Snapshot out;
  // An unchanged list is not written again.
  const std::uint64_t changes = m_manager.rows().listChanges();
  const bool listChanged = m_writtenList != changes;
  if (m_manager.rows().count() == 0 && (withList || listChanged)) {
    out.deleteList = true;
    m_writtenList = changes;
    return out;
  }
  out.capture = std::move(taken.capture);
  out.capturedPath = std::move(taken.capturedPath);
  out.savedTaskState = std::move(taken.savedTaskState);
  out.keptStates = std::move(taken.keptStates);
  if (withList || listChanged) {
    out.list = [rows = std::move(taken.rows)] { return listFileBytes(*rows); };
    m_writtenList = changes;
  }
  return out;
}

}  // namespace mvgrab::download
