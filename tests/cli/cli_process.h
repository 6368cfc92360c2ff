#pragma once
// mvgrab-cli run as a child process of a test: its standard output and error
// gathered through pipes, its end awaited within a bound, signals sent to it.
// Without Qt, so these tests build with the core alone.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mvgrab::testing {

class CliProcess {
 public:
  // Starts the program with `arguments` in `folder`, its environment the test's
  // with `environment` set over it, `input` (at most 64 KiB) on its standard input.
  CliProcess(const std::vector<std::string>& arguments, const std::string& folder,
             const std::map<std::string, std::string>& environment = {},
             const std::string& input = "");
  // Kills it (SIGKILL) when it still runs, and reaps it.
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // True once it has ended within `timeout`; its output is then complete.
  bool waitForExit(std::chrono::milliseconds timeout);
  void sendSignal(int signal);
  // The exit status, 128 + the signal when a signal ended it; -1 while it runs.
  int exitStatus() const { return m_status; }
  std::string out();
  std::string err();

 private:
  void gather(int fd, std::string& into);

  pid_t m_pid = -1;
  int m_status = -1;
  std::mutex m_mutex;  // guards the two texts
  std::string m_out, m_err;
  std::thread m_outReader, m_errReader;
};

struct CliResult {
  bool ended = false;  // within the time allowed
  int status = -1;
  std::string out, err;
};

// Runs the program to its end (killed after `timeout`).
CliResult runCli(const std::vector<std::string>& arguments, const std::string& folder,
                 const std::map<std::string, std::string>& environment = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(60),
                 const std::string& input = "");

}  // namespace mvgrab::testing
