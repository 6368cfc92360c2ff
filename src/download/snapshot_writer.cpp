#include "download/snapshot_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "download/data_files.h"
#include "download/state_file.h"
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
    if (m_pending) {
      if (!snapshot.list && !snapshot.deleteList) {
        snapshot.list = std::move(m_pending->list);
        snapshot.deleteList = m_pending->deleteList;
      }
    }
    m_pending = std::move(snapshot);
  }
  m_changed.notify_all();
}

void SnapshotWriter::flush() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void SnapshotWriter::writeNow(Snapshot snapshot) {
  flush();
  write(snapshot);
}

void SnapshotWriter::run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_pending || m_stopping; });
    if (!m_pending) return;  // stopping with nothing left
    Snapshot snapshot = std::move(*m_pending);
    m_pending.reset();
    m_writing = true;
    lock.unlock();
    write(snapshot);
    lock.lock();
    m_writing = false;
    m_changed.notify_all();
  }
}

void SnapshotWriter::write(Snapshot& snapshot) {
  if (snapshot.deleteList) {
    ::unlink(m_paths.listFile().c_str());
    return;
  }
  Result<Bytes> captured = Status::failure(ErrorKind::refused, "no task is running");
  if (snapshot.capture) captured = snapshot.capture();
  const Bytes& state = captured ? *captured : snapshot.savedTaskState;
  ::mkdir(m_paths.dataFolder.c_str(), 0755);
  // A failed write keeps the earlier file and goes to the program log; the next
  // save tries again. Without the list the state is not written either, so the
  // two files never describe different queues.
  Status saved;
  if (snapshot.list) saved = writeFileAtomically(m_paths.listFile(), snapshot.list());
  if (saved) {
    saved = writeFileAtomically(m_paths.stateFile(), encodeStateFile({state, snapshot.keptStates}));
  }
  if (!saved && log::enabled()) {
    log::write("download", "unfinished downloads not saved: " + saved.reason());
  }
}

}  // namespace mvgrab::download
