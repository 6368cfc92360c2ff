#pragma once
// A download manager over the in-memory controls, in a fresh temporary program folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download/disk_errands.h"
#include "download/download_run.h"
#include "support/fake_controls.h"

namespace mvgrab::download::testing {

class RecordingSystemActions : public SystemActions {
 public:
  PowerOffAnswer shutDown(const Text& note) override {
    ++shutDowns;
    countdownNote = note;
    if (cancelShutDown) return PowerOffAnswer::cancelled;
    return powerOffFails ? PowerOffAnswer::failed : PowerOffAnswer::requested;
  }
  void endProgram() override { ++programEnds; }
  void notifyRunCompleted(const Text& summary, const Text& body) override {
    notified = summary;
    notifiedBody = body;
    ++notifications;
    if (whenCompleted) whenCompleted();
  }
  void runDownloading(bool downloading) override { downloadingSaid.push_back(downloading); }
  std::function<void()> whenCompleted;  // runs at the completion, before its choices
  bool cancelShutDown = false;          // the user cancels the countdown
  bool powerOffFails = false;           // the system refuses to power off
  Text notified;                        // the notification's summary
  Text notifiedBody;                    // and its body
  Text countdownNote;                   // what the countdown box says beside the count
  int shutDowns = 0;
  int programEnds = 0;
  int notifications = 0;
  std::vector<bool> downloadingSaid;  // runDownloading's calls in turn
};

class DownloadFixture : public ::testing::Test {
 protected:
  DownloadFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mvgrab-test-XXXXXX").string();
    m_folder = ::mkdtemp(pattern.data());
    startManager();
  }
  ~DownloadFixture() override {
    stopManager();
    std::filesystem::remove_all(m_folder);
  }

  // The download subsystem as the program creates it at start-up...
  void startManager() {
    downloads = std::make_unique<DownloadRun>(controls, system, ProgramPaths::beside(m_folder));
    manager = &downloads->manager();
    queue = &downloads->queue();
    unfinished = &downloads->unfinished();
  }
  // ...and ends it at program end.
  void stopManager() {
    if (!downloads) return;
    downloads->cleanup();
    manager = nullptr;
    queue = nullptr;
    unfinished = nullptr;
    downloads.reset();
    controls.runPosted();  // reports still on their way find the manager gone
  }
  // A new start of the program on the same folder: the window's list and status
  // start empty.
  void restartManager() {
    stopManager();
    controls.deleteAllRows(Control::超级列表框3);
    controls.setStatusText({});
    startManager();
  }
  // The run's figures, read only: tests reach a state through the actions.
  const RunState& run() const { return manager->run(); }
  // What every task takes beyond its row and the settings: tests shorten the
  // engine's retries.
  engine::TaskDescription& taskDefaults() { return manager->m_taskDefaults; }
  // The engine's task the next row would get with the settings as they are.
  engine::TaskDescription nextTask() const {
    return manager->taskFor({}, {}, manager->m_settings.connectionsNew);
  }
  // Whether an engine of the current row's file run holds a task.
  struct EngineView {
    const DownloadManager* manager;
    bool holdsTask() const { return manager->m_file && manager->m_file->taskHeld(); }
  };
  EngineView downloader() const { return {manager}; }
  // Comparisons of a file on disk with the server's whose threads have not ended.
  int proofsRunning() const { return FileRun::workersRunning(); }
  // The clock the one-renewal-a-minute bound reads.
  void renewalClock(const Clock& clock) { manager->m_renewalBudget.setClock(clock); }
  // How an expired address's page is resolved again (resolver::resolveFileAgain).
  void renewalResolve(Resolve resolve) { manager->m_resolve = std::move(resolve); }
  // Waits until the disk work asked for so far is done: the writer's and the file
  // runs' (deletes, records, engines let go).
  void flushDisk() {
    unfinished->flush();
    manager->m_disk->flush();
  }
  bool isFinished(int row) { return manager->rows().is(row, RowStatus::finished); }
  bool isFailed(int row) { return manager->rows().is(row, RowStatus::failed); }

  // Runs the window's thread (what other threads posted) until `done` holds; false
  // on time-out.
  bool runPostedUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      controls.waitAndRunPosted(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Runs the window's thread with its tick (every pass while the timer runs) until
  // `done` holds; false on time-out.
  bool tickUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      controls.runPosted();
      if (done()) return true;
      if (controls.timerPeriod() > 0) manager->progressTick();
      controls.waitAndRunPosted(std::chrono::milliseconds(20));
    }
    return done();
  }

  const std::string& folder() const { return m_folder; }
  // The records of 超级列表框1 and 超级列表框2 the queue actions read.
  resolver::ResultLists& results() { return downloads->results(); }
  // Appends a result row, as a resolution hands it to the window's thread.
  void addResult(Control list, const Text& quality, const Text& title, const Text& address,
                 const resolver::FileSource& source = {}) {
    results().append(list, {{quality, title, address, source}});
  }
  // Appends a download-list row: finished when `progress` is "100%", else waiting
  // with `progress` shown.
  void addRow(const Text& title, const Text& address, const Text& progress = {}) {
    int row = manager->addRow(title, address);
    if (progress == "100%") {
      manager->m_rows.setFinished(row);
    } else {
      controls.setCell(Control::超级列表框3, row, 3, progress);
    }
  }

  mvgrab::testing::FakeControls controls;
  RecordingSystemActions system;
  // The subsystem as the window's wiring uses it, and its parts.
  std::unique_ptr<DownloadRun> downloads;
  DownloadManager* manager = nullptr;
  DownloadQueue* queue = nullptr;
  UnfinishedDownloads* unfinished = nullptr;

 private:
  std::string m_folder;
};

}  // namespace mvgrab::download::testing
