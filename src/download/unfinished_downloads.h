#pragma once
// Unfinished downloads across restarts: the list file data/download.dat (one line
// "filename=<title>&fileurl=<address>" CR LF per unfinished row, code page 936) and
// the state file data/temp.dat (the stopped task's state bytes, whole).
//
// Used on the window's thread only, like the download list it saves.

#include <chrono>
#include <string>

#include "base/clock.h"
#include "control/control_operations.h"
#include "download/data_files.h"
#include "download/download_manager.h"

namespace mvgrab::download {

class UnfinishedDownloads {
 public:
  UnfinishedDownloads(ControlOperations& controls, DownloadManager& manager,
                      const Clock& clock = steadyClock());

  // When the window has been created: restores the saved rows into the download list
  // and marks the next start as a resume.
  void restore();
  // When the window is about to be destroyed: stops the running task (keeping its
  // state) and saves the unfinished rows and the state.
  void saveOnExit();
  // Saves the list with the running task's state as it stands, taken without
  // stopping it, so a crash, a kill or a power cut loses neither the queue nor the
  // partial download. Called when rows are added or removed.
  void saveSnapshot();
  // saveSnapshot, unless one was written less than an interval ago; called by the
  // progress tick.
  void saveSnapshotIfDue();

  // Nothing is written any more (program end).
  void close() { m_closed = true; }

  std::string listFile() const;
  std::string stateFile() const;

 private:
  void save(const Bytes& state);
  void reportUnreadable(const std::string& path, const Status& why);

  ControlOperations& m_controls;
  DownloadManager& m_manager;
  const Clock& m_clock;
  Clock::TimePoint m_lastSnapshot;
  bool m_closed = false;  // saved on exit: nothing is written any more
};

}  // namespace mvgrab::download
