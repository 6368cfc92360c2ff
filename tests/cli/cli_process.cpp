#include "cli/cli_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace mvgrab::testing {

CliProcess::CliProcess(const std::vector<std::string>& arguments, const std::string& folder,
                       const std::map<std::string, std::string>& environment,
                       const std::string& input) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : environment) variables[name] = value;
  std::vector<std::string> environmentTexts;
  for (const auto& [name, value] : variables) environmentTexts.push_back(name + "=" + value);
  std::vector<char*> envp, argv;
  for (std::string& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argumentTexts = {MVGRAB_CLI_PROGRAM};
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  // A get that names no archive would share the build tree's one with every other
  // test, which passes over what they fetched: the tests that want one name theirs.
  const bool archiveNamed =
      std::any_of(arguments.begin(), arguments.end(), [](const std::string& argument) {
        return argument.starts_with("--download-archive") || argument == "--no-download-archive" ||
               argument == "--no-archive";
      });
  if (!archiveNamed && !arguments.empty() && arguments[0] == "get") {
    argumentTexts.insert(argumentTexts.begin() + 2, "--no-download-archive");
  }
  for (std::string& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  int inPipe[2], outPipe[2], errPipe[2];
  if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0) {
    std::abort();
  }
  m_pid = ::fork();
  if (m_pid == 0) {
    // The child: only async-signal-safe calls until exec.
    ::dup2(inPipe[0], STDIN_FILENO);
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // The pipe holds 64 KiB, so the whole input goes in without waiting for the child;
  // a child that ended first must not take the test down with SIGPIPE.
  if (!input.empty()) {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(inPipe[1], input.data(), input.size());
  }
  ::close(inPipe[1]);
  m_outReader = std::thread([this, fd = outPipe[0]] { gather(fd, m_out); });
  m_errReader = std::thread([this, fd = errPipe[0]] { gather(fd, m_err); });
}

CliProcess::~CliProcess() {
  if (m_status == -1 && m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  if (m_outReader.joinable()) m_outReader.join();
  if (m_errReader.joinable()) m_errReader.join();
}

void CliProcess::gather(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(m_mutex);
    into.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
}

bool CliProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (m_status != -1) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // The pipes close with the child: the readers end by themselves.
      m_outReader.join();
      m_errReader.join();
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CliProcess::sendSignal(int signal) {
  if (m_status == -1) ::kill(m_pid, signal);
}

std::string CliProcess::out() {
  std::lock_guard lock(m_mutex);
  return m_out;
}

std::string CliProcess::err() {
  std::lock_guard lock(m_mutex);
  return m_err;
}

CliResult runCli(const std::vector<std::string>& arguments, const std::string& folder,
                 const std::map<std::string, std::string>& environment,
                 std::chrono::milliseconds timeout, const std::string& input) {
  CliProcess process(arguments, folder, environment, input);
  CliResult result;
  result.ended = process.waitForExit(timeout);
  result.status = process.exitStatus();
  result.out = process.out();
  result.err = process.err();
  return result;
}

}  // namespace mvgrab::testing
