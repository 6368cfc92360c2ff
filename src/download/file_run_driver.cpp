// mvgrab-cli's driver of one file's run: FileRun on the program's own loop.

#include <algorithm>
#include <chrono>
#include <optional>

#include "download/disk_errands.h"
#include "download/file_run.h"
#include "download/own_loop.h"

namespace mvgrab::download {
namespace {

using std::chrono::steady_clock;
constexpr auto kTick = std::chrono::seconds(1);
// How often the loop looks at the interruption between the run's answers.
constexpr auto kInterruptionPoll = std::chrono::milliseconds(100);

// The run's reports, as the front end's view takes them.
class ViewedRun : public FileRunListener {
 public:
  explicit ViewedRun(FileRunView& view) : m_view(view) {}

  void began(const std::string&, bool resumed, std::int64_t done,
             const std::string& refused) override {
    if (!refused.empty()) m_view.recordRefused(refused);
    m_view.started(resumed, done);
  }
  void addressRenewed(const Text& address) override { m_view.addressRenewed(address); }
  void recordNotKept(const std::string& why) override { m_view.recordNotKept(why); }
  void ended(const FileOutcome& outcome) override { m_outcome = outcome; }

  const std::optional<FileOutcome>& outcome() const { return m_outcome; }

 private:
  FileRunView& m_view;
  std::optional<FileOutcome> m_outcome;
};

}  // namespace

FileOutcome runFile(engine::TaskDescription how, FileRunView& view,
                    const std::atomic<bool>& interruption, const Resolve& resolve) {
  const std::string address = how.address;
  OwnLoop loop;
  ViewedRun viewed(view);
  {
    // Destroyed last: what the run left on it (its state, the engine's release) is
    // done before the program goes on.
    DiskErrands disk(loop.executor());
    FileRunSetup setup;
    setup.how = std::move(how);
    setup.resolve = resolve;
    setup.makeFolder = false;  // the program made it, or says why it could not
    FileRun run(std::move(setup), loop.executor(), disk, viewed);
    run.start();
    bool stopAsked = false;
    std::int64_t keptDone = -1;
    auto nextTick = steady_clock::now() + kTick;
    while (!viewed.outcome()) {
      loop.runUntil(
          std::min<steady_clock::time_point>(nextTick, steady_clock::now() + kInterruptionPoll));
      if (viewed.outcome()) break;
      // A stop refused while the task ends by itself is asked again until its end.
      if (interruption.load() && !stopAsked) stopAsked = run.stop();
      if (stopAsked || steady_clock::now() < nextTick) continue;
      nextTick += kTick;
      if (!run.taskRunning()) continue;
      // Each second that brought bytes, the state that counts them (made durable first).
      if (run.done() != keptDone) {
        run.keepState();
        keptDone = run.done();
      }
      view.progress(run.done(), run.size(), run.takeReceivedBytes());
    }
  }
  // A stopped task's state is in its record before the program goes on (or ends).
  FileOutcome outcome = *viewed.outcome();
  waitForStopOf(outcome.path);
  if (outcome.end == FileEnd::stopped) {
    // The record counts the bytes written after the stop too: what it holds is what
    // the same command goes on from, so that is what the stop says.
    outcome.done = std::max(outcome.done, recordedBytesOf(outcome.path, address));
  }
  return outcome;
}

}  // namespace mvgrab::download
