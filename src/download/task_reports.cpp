#include "download/task_reports.h"

#include "download/kept_states.h"
#include "download/local_path.h"
#include "log/program_log.h"

namespace mvgrab::download {
namespace {
constexpr auto kBytesPostGap = std::chrono::milliseconds(50);
}  // namespace

TaskReports::TaskReports(std::uint64_t task, engine::Download& download, HandOver handOver,
                         const Clock& clock)
    : m_task(task), m_download(download), m_handOver(std::move(handOver)), m_clock(clock) {}

void TaskReports::sizeKnown(std::int64_t size, const std::string&) {
  m_handOver([task = m_task, size](TaskReportReceiver& r) { r.sizeKnown(task, size); });
}

void TaskReports::bytesWritten(std::uint64_t, std::int64_t) {
  const std::int64_t done = m_download.bytesDone();
  const Clock::TimePoint now = m_clock.now();
  {
    std::lock_guard lock(m_mutex);
    m_done = done;
    // The waiting report carries the newest figure; a later one goes after the gap
    // (the task's end carries its final count anyway).
    if (m_posted || now < m_nextBytesPost) return;
    m_posted = true;
    m_nextBytesPost = now + kBytesPostGap;
  }
  // Posted without the lock: the window's thread takes it to read the figure.
  m_handOver([self = shared_from_this()](TaskReportReceiver& r) {
    std::int64_t newest;
    {
      std::lock_guard lock(self->m_mutex);
      self->m_posted = false;
      newest = self->m_done;
    }
    r.bytesDone(self->m_task, newest);
  });
}

engine::NameClashAnswer TaskReports::nameClash(std::int64_t) {
  const std::string path = m_download.currentTargetPath();
  const std::string name = fileNameOf(path);
  const std::string clash = clashFileName(name);
  if (!m_download.renameTarget(clash)) return engine::NameClashAnswer::giveUp;
  // The file is the new name (this report comes before the task's end).
  m_handOver([task = m_task, renamed = path.substr(0, path.size() - name.size()) + clash](
                 TaskReportReceiver& r) { r.fileRenamed(task, renamed); });
  return engine::NameClashAnswer::renamed;
}

void TaskReports::finished(engine::TaskOutcome outcome, std::int64_t bytesDone,
                           const Status& reason) {
  TaskEnd end{outcome, bytesDone, reason, {}};
  // The failed task's state is kept by the engine until the next task starts: it
  // is taken here, before the window's thread could start one.
  if (outcome == engine::TaskOutcome::failed) {
    if (Result<Bytes> state = m_download.takeEndedTaskState()) end.state = std::move(*state);
  }
  m_handOver([task = m_task, end = std::move(end)](TaskReportReceiver& r) mutable {
    r.taskFinished(task, std::move(end));
  });
}

bool TaskReports::wantsLog() const { return log::enabled(); }

void TaskReports::log(engine::LogLevel level, std::uint64_t connection,
                      const std::string& message) {
  log::write("engine", "task " + std::to_string(m_task) + " connection " +
                           std::to_string(connection) + " level " +
                           std::to_string(static_cast<int>(level)) + ": " + message);
}

}  // namespace mvgrab::download
