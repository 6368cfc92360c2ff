// The archive under several programs at once and under a kill: every committed row
// is there, and no writer fails for a locked database.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "archive/download_archive.h"
#include "archive_folder.h"

namespace mvgrab::archive {
namespace {

using testing::ArchiveFolder;

// A writer process (archive_writer_child) with its standard output on a pipe.
class Writer {
 public:
  Writer(const std::string& database, const std::string& tag, int count) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(pipeEnds[1], STDOUT_FILENO);
      const std::string rows = std::to_string(count);
      ::execl(ARCHIVE_WRITER_CHILD, ARCHIVE_WRITER_CHILD, database.c_str(), tag.c_str(),
              rows.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    m_out = pipeEnds[0];
  }
  ~Writer() {
    if (m_out >= 0) ::close(m_out);
    if (m_pid > 0 && !m_waited) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }

  // Reads what the writer printed until it has said `rows` rows or closed its
  // output, within `limit`; the last row it said.
  long readUntil(long rows, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_last < rows && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{m_out, POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      char piece[4096];
      const ssize_t got = ::read(m_out, piece, sizeof piece);
      if (got <= 0) break;
      for (ssize_t i = 0; i < got; ++i) {
        if (piece[i] != '\n') {
          m_line += piece[i];
          continue;
        }
        m_last = std::stol(m_line);
        m_line.clear();
      }
    }
    return m_last;
  }
  void kill() { ::kill(m_pid, SIGKILL); }
  // The exit status; -1 for a signal.
  int wait() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_waited = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  bool m_waited = false;
  std::string m_line;
  long m_last = 0;
};

TEST(ArchiveWriters, TwoProgramsWritingAtOnceLoseNoRow) {
  ArchiveFolder folder;
  const std::string database = folder / "archive.sqlite3";
  Writer first(database, "a", 1000);
  Writer second(database, "b", 1000);
  EXPECT_EQ(first.readUntil(1000, std::chrono::seconds(240)), 1000);
  EXPECT_EQ(second.readUntil(1000, std::chrono::seconds(240)), 1000);
  // A row refused ("database is locked") would end a writer with status 1.
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  DownloadArchive archive(database);
  EXPECT_EQ(archive.notice(), "");
  EXPECT_EQ(archive.count(), 2000);
  for (const char* tag : {"a", "b"}) {
    for (int n : {1, 500, 1000}) {
      SCOPED_TRACE(std::string(tag) + std::to_string(n));
      EXPECT_TRUE(archive.holds(std::string(tag) + "-" + std::to_string(n), "超清"));
    }
  }
}

TEST(ArchiveWriters, AKillWhileWritingKeepsEveryCommittedRow) {
  ArchiveFolder folder;
  const std::string database = folder / "archive.sqlite3";
  Writer writer(database, "k", 0);
  ASSERT_GE(writer.readUntil(300, std::chrono::seconds(120)), 300);
  writer.kill();
  // Rows it said before it died were committed: read them all.
  const long said = writer.readUntil(LONG_MAX, std::chrono::seconds(60));
  EXPECT_EQ(writer.wait(), -1);
  DownloadArchive archive(database);
  EXPECT_EQ(archive.notice(), "");
  EXPECT_FALSE(archive.inMemory());
  EXPECT_GE(archive.count(), said);
  long missing = 0;
  for (long n = 1; n <= said; ++n)
    missing += archive.holds("k-" + std::to_string(n), "超清") ? 0 : 1;
  EXPECT_EQ(missing, 0);
  EXPECT_TRUE(archive.recordFinished([] {
    FinishedFile file;
    file.videoId = "after";
    file.path = "/nowhere/after.flv";
    file.digest = "0123456789abcdef0123456789abcdef";
    return file;
  }()));
}

}  // namespace
}  // namespace mvgrab::archive
