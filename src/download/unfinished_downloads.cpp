#include "download/unfinished_downloads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/globals.h"
#include "engine/download.h"
#include "regex/regex_matcher.h"
#include "text/encoding.h"

namespace mvgrab::download {
namespace {
const Control kList = Control::超级列表框3;
constexpr auto kSnapshotInterval = std::chrono::seconds(3);
}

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
    if (n < 0) ok = false;
    else done += static_cast<std::size_t>(n);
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
  globals().isDownloading = 0;
  Text list = text::fromBytes(readWholeFile(listFile()));
  matcher.create("filename=(.+)&fileurl=(.+)", list);
  int n = matcher.matchCount();
  if (n == 0) return;
  globals().resumePending = 1;
  globals().savedTaskState.set(readWholeFile(stateFile()));
  for (int k = 1; k <= n; ++k) {
    int row = m_controls.appendRow(kList, matcher.submatchText(k, 1));
    m_controls.setCell(kList, row, 1, matcher.submatchText(k, 2));
    m_controls.processPendingEvents();
  }
  m_controls.setStatusText(text::cp936("存在未完成的下载项目！"));
  m_controls.setCurrentPage(2);
}

void UnfinishedDownloads::saveOnExit() {
  m_manager.stopCurrentTask();
  save(globals().savedTaskState.get());
}

void UnfinishedDownloads::saveSnapshot() {
  Bytes state;
  if (!globals().downloader || !globals().downloader->captureState(state)) {
    state = globals().savedTaskState.get();
  }
  save(state);
}

void UnfinishedDownloads::saveSnapshotIfDue() {
  {
    std::lock_guard lock(m_saveMutex);
    auto now = std::chrono::steady_clock::now();
    if (now - m_lastSnapshot < kSnapshotInterval) return;
    m_lastSnapshot = now;
  }
  saveSnapshot();
}

void UnfinishedDownloads::save(const Bytes& state) {
  std::lock_guard lock(m_saveMutex);
  int n = m_controls.itemCount(kList);
  if (n == 0) {
    ::unlink(listFile().c_str());
    return;
  }
  Text list;
  for (int row = 0; row < n; ++row) {
    if (isFinishedRow(m_controls, row)) continue;
    list += "filename=" + m_controls.cell(kList, row, 0) + "&fileurl=" +
            m_controls.cell(kList, row, 1) + "\r\n";
  }
  ::mkdir((m_manager.programFolder() + "/data").c_str(), 0755);
  writeFileAtomically(listFile(), text::toBytes(list));
  writeFileAtomically(stateFile(), state);
}

}  // namespace mvgrab::download
