#include "cli/file_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "download/data_files.h"
#include "download/failure_texts.h"
#include "download/local_path.h"
#include "engine/download.h"
#include "engine/size_probe.h"
#include "engine/source_address.h"
#include "engine/state_record.h"
#include "text/encoding.h"

namespace mvgrab::cli {
namespace {

using std::chrono::steady_clock;
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kPoll = std::chrono::milliseconds(100);

// What the task tells the program; read by the loop on the main thread.
class FileObserver : public engine::TaskObserver {
 public:
  explicit FileObserver(engine::Download& download) : m_download(download) {}

  void sizeKnown(std::int64_t size, const std::string&) override { m_size = size; }

  // The window's rule: the finished file takes its name with ".flv" appended.
  engine::NameClashAnswer nameClash(std::int64_t) override {
    const std::string path = m_download.currentTargetPath();
    const std::string name = download::clashFileName(engine::fileNameOf(path));
    if (!m_download.renameTarget(name)) return engine::NameClashAnswer::giveUp;
    std::lock_guard lock(m_mutex);
    m_finalName = name;
    return engine::NameClashAnswer::renamed;
  }

  void finished(engine::TaskOutcome outcome, std::int64_t done, const std::string&) override {
    {
      std::lock_guard lock(m_mutex);
      m_outcome = outcome;
      m_done = done;
    }
    m_ended.notify_all();
  }

  // The outcome once the task has ended, waiting up to `timeout` for it.
  std::optional<engine::TaskOutcome> waitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_ended.wait_for(lock, timeout, [this] { return m_outcome.has_value(); });
    return m_outcome;
  }

  std::int64_t size() const { return m_size; }
  std::int64_t doneAtEnd() {
    std::lock_guard lock(m_mutex);
    return m_done;
  }
  std::string finalName() {
    std::lock_guard lock(m_mutex);
    return m_finalName;
  }

 private:
  engine::Download& m_download;
  std::atomic<std::int64_t> m_size{0};
  std::mutex m_mutex;  // guards the four below
  std::condition_variable m_ended;
  std::optional<engine::TaskOutcome> m_outcome;
  std::int64_t m_done = 0;
  std::string m_finalName;  // set when a clash gave the file another name
};

// Size of the regular file at `path`; -1 when there is none.
std::int64_t regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// The bytes a state counts as written: what a resume goes on from.
std::int64_t bytesDoneIn(const Bytes& state) {
  std::int64_t done = 0;
  for (const engine::RangeRecord& range : engine::StateRecord::read(state).state.ranges) {
    done += range.done;
  }
  return done;
}

std::string causeText(const std::string& engineReason) {
  return text::cp936ToUtf8(download::failureText(engineReason));
}

// The state, durable: through a temporary file, synced, renamed, the folder synced.
void keepState(const std::string& statePath, const Bytes& state, ProgressPrinter& printer) {
  if (Status written = download::writeFileAtomically(statePath, state); !written) {
    printer.note("cannot keep the download's state: " + written.reason());
  }
}

class FileRun {
 public:
  FileRun(const FileRow& row, const DownloadSettings& settings, ProgressPrinter& printer)
      : m_printer(printer),
        m_target(download::localPathOfTitle(settings.folder, row.rowTitle)),
        m_name(engine::fileNameOf(m_target)),
        m_statePath(statePathOf(m_target)),
        m_observer(std::make_shared<FileObserver>(m_download)) {
    m_task.address = row.address;
    m_task.targetPath = m_target;
    m_task.connections = settings.connections;
    m_task.maxBytesPerSecond = settings.maxBytesPerSecond;
    m_task.proxy = settings.proxy;
    m_task.authorities = settings.authorities;
  }

  FileOutcome run(const std::atomic<bool>& interruption) {
    if (alreadyThere()) {
      m_printer.skipped(m_name);
      return FileOutcome::skipped;
    }
    if (!start()) return FileOutcome::failed;
    return follow(interruption);
  }

 private:
  // A final file of the server's size is this download done before.
  bool alreadyThere() {
    const std::int64_t existing = regularFileSize(m_target);
    if (existing < 0) return false;
    const Result<std::int64_t> size = engine::probeFileSize(m_task);
    return size && *size == existing;
  }

  // Resumes from the kept state when there is one the engine takes, else starts anew.
  bool start() {
    const Bytes state = download::readWholeFile(m_statePath);
    if (!state.empty()) {
      const Status resumed = m_download.resumeFromState(m_task, state, m_observer);
      if (resumed) {
        m_printer.started(m_name, true, m_download.bytesDone());
        return true;
      }
      // As the window does with a state it cannot take: the file starts afresh.
      m_printer.note("cannot resume " + m_name + " (" + resumed.reason() + "); starting again");
    }
    if (const Status begun = m_download.beginTask(m_task, m_observer); !begun) {
      m_printer.failed(m_name, causeText("invalid address"));
      return false;
    }
    m_printer.started(m_name, false, 0);
    return true;
  }

  FileOutcome follow(const std::atomic<bool>& interruption) {
    std::int64_t keptDone = -1;
    auto nextTick = steady_clock::now() + kTick;
    for (;;) {
      if (const auto outcome = m_observer->waitForEnd(kPoll)) return ended(*outcome);
      if (interruption.load()) {
        Result<Bytes> halted = m_download.haltTask();
        // Refused only when the task is ending by itself: its end is awaited instead.
        if (!halted) continue;
        keepState(m_statePath, *halted, m_printer);
        m_printer.interrupted(m_name, bytesDoneIn(*halted), m_observer->size());
        return FileOutcome::interrupted;
      }
      if (steady_clock::now() < nextTick) continue;
      nextTick += kTick;
      const std::int64_t speed = m_download.takeReceivedBytes();
      const std::int64_t done = m_download.bytesDone();
      // Each second that brought bytes, the state that counts them (they are durable first).
      if (done != keptDone) {
        if (Result<Bytes> state = m_download.captureState()) {
          keepState(m_statePath, *state, m_printer);
          keptDone = done;
        }
      }
      m_printer.progress(m_name, done, m_observer->size(), speed);
    }
  }

  FileOutcome ended(engine::TaskOutcome outcome) {
    if (outcome == engine::TaskOutcome::completed) {
      ::unlink(m_statePath.c_str());
      const std::string clashName = m_observer->finalName();
      m_printer.finished(clashName.empty() ? m_name : clashName,
                         std::max(m_observer->size(), m_observer->doneAtEnd()));
      return FileOutcome::finished;
    }
    // A failed task keeps what it has: the next run goes on from there.
    if (Result<Bytes> state = m_download.takeEndedTaskState()) {
      keepState(m_statePath, *state, m_printer);
    }
    m_printer.failed(m_name, causeText(m_download.failureReason()));
    return FileOutcome::failed;
  }

  ProgressPrinter& m_printer;
  const std::string m_target;
  const std::string m_name;
  const std::string m_statePath;
  engine::TaskDescription m_task;
  engine::Download m_download;
  std::shared_ptr<FileObserver> m_observer;
};

}  // namespace

std::string statePathOf(const std::string& target) { return engine::partPathOf(target) + ".state"; }

FileOutcome downloadFile(const FileRow& row, const DownloadSettings& settings,
                         ProgressPrinter& printer, const std::atomic<bool>& interruption) {
  FileRun run(row, settings, printer);
  return run.run(interruption);
}

}  // namespace mvgrab::cli
