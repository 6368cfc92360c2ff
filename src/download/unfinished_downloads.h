#pragma once
// Unfinished downloads across restarts: the list file data/download.dat (one line
// "filename=<title>&fileurl=<address>" CR LF per unfinished row, code page 936, with
// its page and its mark when it has them) and the state file data/temp.dat (the
// stopped task's state bytes and the kept states of other rows: state_file.h; an
// earlier version kept which rows were paused there too, still read beside a list
// of that version).
//
// Used on the window's thread, like the download list it saves; the files are
// written by a SnapshotWriter on its own thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "control/control_operations.h"
#include "download/data_files.h"
#include "download/download_manager.h"
#include "download/snapshot_writer.h"

namespace mvgrab::download {

// The list file's bytes: one line per row, "filename=<title>&fileurl=<address>",
// then, when the row's page is known, a lone CR and "page=<page>&quality=<n>" (the
// page with "%", "&", "=" and control bytes as "%XX"), then, for a paused or failed
// row, a lone CR and its mark: "mark=paused", or "mark=failed&cause=<words>&inner=
// <words>&detail=<detail>" (the cause by its English words, every byte but
// printable ASCII as "%XX"), then CR LF. The marks go in the same atomic write as
// the rows, so rows and marks never disagree after a kill. Reading by the pattern
// "filename=(.+)&fileurl=(.+)", where "." matches no CR, ends the address at the
// lone CR and skips the rest as a line that does not match, so an earlier version
// reads the same rows.
Bytes listFileBytes(const std::vector<ListEntry>& rows);
// The rows of a list file: title and address as always, the page and quality and
// the mark when the line carries them.
std::vector<ListEntry> listEntriesOf(const Bytes& bytes);

class UnfinishedDownloads {
 public:
  UnfinishedDownloads(ControlOperations& controls, DownloadManager& manager,
                      const Clock& clock = steadyClock());

  // When the window has been created: restores the saved rows into the download list
  // and marks the next start as a resume.
  void restore();
  // When the window is about to be destroyed: stops the running task (keeping its
  // state) and saves the unfinished rows and the state, before it returns.
  void saveOnExit();
  // Saves the running task's state as it stands, taken without stopping it, with
  // the list when its rows changed, so a crash, a kill or a power cut loses neither
  // the queue nor the partial download. Called when rows are added or removed, a
  // row ends, is paused or goes on, and on a stop. The writing is done on the
  // writer's thread.
  void saveSnapshot();
  // The running task's state, unless one was saved less than an interval ago;
  // called by the progress tick. The list is written again only when its rows
  // changed since it was last written.
  void saveSnapshotIfDue();
  // Every row finished: the list file is deleted, after what was asked before.
  void listDone();
  // Deletes the files of a removed row on the writer's thread, after the saves
  // asked for before; `done` is called there once they are gone (even after the
  // close: a removed row's files never stay).
  void deleteFiles(std::vector<std::string> files, std::function<void()> done);
  // Returns once every save asked for so far is on disk.
  void flush();
  // Nothing is written any more (program end), once what was asked for is written.
  void close();

  std::string listFile() const;
  std::string stateFile() const;

 private:
  SnapshotWriter::Snapshot snapshot(bool withList);
  void reportUnreadable(const std::string& path, const Status& why);

  ControlOperations& m_controls;
  DownloadManager& m_manager;
  const Clock& m_clock;
  Clock::TimePoint m_lastSnapshot;
  // The rows' count of list changes when the list was last given to the writer
  // (which writes it again at the next snapshot when the write failed); none before.
  std::optional<std::uint64_t> m_writtenList;
  bool m_closed = false;    // saved on exit: nothing is written any more
  SnapshotWriter m_writer;  // last: its thread ends before the rest goes
};

}  // namespace mvgrab::download
