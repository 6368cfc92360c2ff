#include "download/unfinished_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/download.h"
#include "regex/regex_matcher.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {
const Control kList = Control::超级列表框3;
constexpr auto kSnapshotInterval = std::chrono::seconds(3);
}  // namespace

Bytes readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFileAtomically(const std::string& path, const Bytes& bytes) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

UnfinishedDownloads::UnfinishedDownloads(ControlOperations& controls, DownloadManager& manager)
    : m_controls(controls), m_manager(manager) {}

std::string UnfinishedDownloads::listFile() const {
  return m_manager.programFolder() + "/data/download.dat";
}

std::string UnfinishedDownloads::stateFile() const {
  return m_manager.programFolder() + "/data/temp.dat";
}

void UnfinishedDownloads::restore() {
  RegexMatcher matcher;
  RunState& run = m_manager.run();
  run.isDownloading = 0;
  Text list = text::fromBytes(readWholeFile(listFile()));
  matcher.create("filename=(.+)&fileurl=(.+)", list);
  int n = matcher.matchCount();
  if (n == 0) return;
  run.resumePending = 1;
  run.savedTaskState = readWholeFile(stateFile());
  for (int k = 1; k <= n; ++k) {
    int row = m_controls.appendRow(kList, matcher.submatchText(k, 1));
    m_controls.setCell(kList, row, 1, matcher.submatchText(k, 2));
    m_controls.processPendingEvents();
  }
  m_controls.setStatusText(text::cp936("存在未完成的下载项目！"));
  m_controls.setCurrentPage(2);
}

void UnfinishedDownloads::saveOnExit() {
  if (m_closed) return;
  m_manager.stopCurrentTask();
  save(m_manager.run().savedTaskState);
  // The window is going: its lists read as empty from now on, and a later save
  // would take that for an empty queue and delete the list.
  m_closed = true;
}

void UnfinishedDownloads::saveSnapshot() {
  Bytes state;
  if (!m_manager.taskRunning() || !m_manager.downloader().captureState(state)) {
    state = m_manager.run().savedTaskState;
  }
  save(state);
}

void UnfinishedDownloads::saveSnapshotIfDue() {
  auto now = std::chrono::steady_clock::now();
  if (now - m_lastSnapshot < kSnapshotInterval) return;
  saveSnapshot();
}

void UnfinishedDownloads::save(const Bytes& state) {
  if (m_closed) return;
  m_lastSnapshot = std::chrono::steady_clock::now();
  int n = m_controls.itemCount(kList);
  if (n == 0) {
    ::unlink(listFile().c_str());
    return;
  }
  Text list;
  for (int row = 0; row < n; ++row) {
    if (isFinishedRow(m_controls, row)) continue;
    list += "filename=" + m_controls.cell(kList, row, 0) +
            "&fileurl=" + m_controls.cell(kList, row, 1) + "\r\n";
  }
  ::mkdir((m_manager.programFolder() + "/data").c_str(), 0755);
  writeFileAtomically(listFile(), text::toBytes(list));
  writeFileAtomically(stateFile(), state);
}

}  // namespace mvgrab::download
