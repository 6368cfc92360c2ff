#include "download/snapshot_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "download/data_files.h"
#include "log/program_log.h"

namespace mvgrab::download {

SnapshotWriter::SnapshotWriter(ProgramPaths paths)
    : m_paths(std::move(paths)), m_thread([this] { run(); }) {}

SnapshotWriter::~SnapshotWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void SnapshotWriter::submit(Snapshot snapshot) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_jobs.empty() && m_jobs.back().isSnapshot) {
      Snapshot& waiting = m_jobs.back().snapshot;
      if (!snapshot.list && !snapshot.deleteList) {
        snapshot.list = std::move(waiting.list);
        snapshot.deleteList = waiting.deleteList;
      }
      waiting = std::move(snapshot);
    } else {
      m_jobs.push_back({true, std::move(snapshot), {}});
    }
  }
  m_changed.notify_all();
}

void SnapshotWriter::deleteFiles(std::vector<std::string> files, std::function<void()> done) {
  {
    std::lock_guard lock(m_mutex);
    if (m_jobs.empty() || m_jobs.back().isSnapshot) m_jobs.push_back({false, {}, {}});
    Deletion& deletion = m_jobs.back().deletion;
    deletion.files.insert(deletion.files.end(), files.begin(), files.end());
    if (done) deletion.done.push_back(std::move(done));
  }
  m_changed.notify_all();
}

void SnapshotWriter::flush() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_jobs.empty() && !m_working; });
}

void SnapshotWriter::writeNow(Snapshot snapshot) {
  flush();
  write(snapshot);
}

void SnapshotWriter::run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
    if (m_jobs.empty()) return;  // stopping with nothing left
    Job job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_working = true;
    lock.unlock();
    if (job.isSnapshot) {
      write(job.snapshot);
    } else {
      remove(job.deletion);
    }
    lock.lock();
    m_working = false;
    m_changed.notify_all();
  }
}

void SnapshotWriter::remove(Deletion& deletion) {
  for (const std::string& file : deletion.files) ::unlink(file.c_str());
  for (auto& done : deletion.done) done();
}

void SnapshotWriter::write(Snapshot& snapshot) {
  if (snapshot.deleteList) {
    // A stopped task's state still goes beside its file (its row was removed with
    // its bytes kept), so the same file queued later goes on from it.
    for (const auto& [path, kept] : snapshot.keptStates) {
      if (kept.stopped) (void)keepRecordOf(path, kept.durable());
    }
    ::unlink(m_paths.listFile().c_str());
    m_owedList = nullptr;
    return;
  }
  if (!snapshot.list) snapshot.list = m_owedList;
  // Every state is written only once the bytes it counts are durable.
  std::map<Text, Bytes> states;
  Bytes stopped = snapshot.savedTaskState;
  for (const auto& [path, kept] : snapshot.keptStates) {
    states[path] = kept.durable();
    if (kept.state == snapshot.savedTaskState) stopped = states[path];
  }
  if (snapshot.capture) {
    // A refused capture leaves the running row's kept state (durable) and the
    // stopped task's entry as they are.
    if (Result<Bytes> captured = snapshot.capture()) {
      states[snapshot.capturedPath] = *captured;
      stopped = *captured;
    }
  }
  ::mkdir(m_paths.dataFolder.c_str(), 0755);
  // A failed write keeps the earlier file and goes to the program log; the next
  // save tries again. Without the list the state is not written either, so the
  // two files never describe different queues.
  Status saved;
  if (snapshot.list) {
    saved = writeFileAtomically(m_paths.listFile(), snapshot.list());
    m_owedList = saved ? nullptr : snapshot.list;
  }
  if (saved) saved = writeFileAtomically(m_paths.stateFile(), encodeStateFile({stopped, states}));
  if (!saved && log::enabled()) {
    log::write("download", "unfinished downloads not saved: " + saved.reason());
  }
}

}  // namespace mvgrab::download
