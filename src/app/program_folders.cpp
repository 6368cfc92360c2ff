/*
 * Decides where data and downloads go. A writable program folder that is not an installed copy
 * keeps both beside it. Otherwise XDG places under the home folder are used, and the download
 * folder is asked of xdg-user-dir in a spawned child process. chosenProgramFolders returns what
 * setChosenProgramFolders stored, under a mutex, and falls back to the portable layout.
 */
#include "app/program_folders.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include "app/install_layout.h"
#include "app/program_folder.h"

// posix_spawnp is handed the process environment, so the child sees the same HOME and XDG
// variables.
extern char** environ;

namespace mvgrab {
namespace {

namespace fs = std::filesystem;

// xdg-user-dir is a small shell script; a hung one must not hold up the start.
constexpr auto kUserDirWait = std::chrono::seconds(2);

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// HOME is used even when it names a missing folder; the password database is asked only when HOME
// is unset or empty, and "/" is the last resort.
std::string homeFolder() {
  std::string home = environmentValue("HOME");
  if (!home.empty()) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

bool isFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// symlink_status makes a dangling link count as existing while is_directory fails on it, so such a
// link is reported, not created over.
bool existsAsSomethingElse(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error)) && !isFolder(path);
}

// The first line `xdg-user-dir DOWNLOAD` prints, started with an argument list (no
// shell) and waited for at most kUserDirWait; nothing when it is missing or fails.
std::optional<std::string> askUserDirCommand() {
  int pipeEnds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; dup2 gives it a copy of the write end as
  // stdout that survives exec.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char command[] = "xdg-user-dir";
  char argument[] = "DOWNLOAD";
  char* argv[] = {command, argument, nullptr};
  pid_t child = -1;
  int spawned = ::posix_spawnp(&child, command, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return std::nullopt;
  }

  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + kUserDirWait;
  bool finished = false;
  // The parent's write end is closed, so end of file comes once the child has exited; each poll
  // waits only for what is left of kUserDirWait, and a timeout or error leaves finished false.
  while (!finished) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{pipeEnds[0], POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
    // Zero bytes is end of file, a finished output; a negative read is an error and counts as
    // unfinished.
    if (got <= 0) {
      finished = got == 0;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);
  // A child still running at the deadline is killed first, so waitpid cannot hang.
  if (!finished) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only a clean exit with status 0 counts; output "/home/u/Downloads\n" gives
  // "/home/u/Downloads".
  if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  output = output.substr(0, output.find('\n'));
  return output;
}

// The user's download folder: what xdg-user-dir answers when that is an existing
// folder other than the home folder (the home folder there means "not set"), else
// ~/Downloads.
std::string userDownloadFolder(const std::string& home) {
  std::optional<std::string> answer = askUserDirCommand();
  // A relative, empty or missing answer falls through, and so does a folder that is the home
  // folder itself.
  if (answer && !answer->empty() && answer->front() == '/' && isFolder(*answer)) {
    std::error_code error;
    if (!fs::equivalent(*answer, home, error)) return *answer;
  }
  return home + "/Downloads";
}

// $XDG_DATA_HOME when it is an absolute path (relative ones are to be ignored),
// else ~/.local/share.
std::string userDataHome(const std::string& home) {
  std::string dataHome = environmentValue("XDG_DATA_HOME");
  if (!dataHome.empty() && dataHome.front() == '/') return dataHome;
  return home + "/.local/share";
}

ProgramFolders portableFolders(const std::string& programFolder) {
  return {programFolder + "/data", programFolder + "/mv", true};
}

struct Chosen {
  std::mutex mutex;
  std::optional<ProgramFolders> folders;
};

Chosen& chosen() {
  static Chosen instance;
  return instance;
}

}  // namespace

ProgramFolders chooseProgramFolders(const std::string& programFolder) {
  // access checks the real user and group ids; an installed copy counts as not writable even when
  // it is.
  bool writable = ::access(programFolder.c_str(), W_OK) == 0 && !isInstalledCopy(programFolder);
  return chooseProgramFolders(programFolder, writable);
}

ProgramFolders chooseProgramFolders(const std::string& programFolder, bool programFolderWritable) {
  // With home /home/u and no usable xdg-user-dir answer, this gives /home/u/.local/share/mvgrab
  // and /home/u/Downloads/MVGrab.
  if (programFolderWritable) return portableFolders(programFolder);
  std::string home = homeFolder();
  return {userDataHome(home) + "/mvgrab", userDownloadFolder(home) + "/MVGrab", false};
}

std::string chooseDataFolder(const std::string& programFolder) {
  const bool writable =
      ::access(programFolder.c_str(), W_OK) == 0 && !isInstalledCopy(programFolder);
  // The same test as chooseProgramFolders, but xdg-user-dir is never started.
  if (writable) return portableFolders(programFolder).dataFolder;
  return userDataHome(homeFolder()) + "/mvgrab";
}

std::string prepareProgramFolders(const ProgramFolders& folders) {
  std::string problem;
  std::error_code error;
  // Only the data folder is created here, with its parents; the download folder is only checked
  // for not being something other than a folder.
  if (existsAsSomethingElse(folders.dataFolder) ||
      (!isFolder(folders.dataFolder) && !fs::create_directories(folders.dataFolder, error))) {
    problem += "数据文件夹不可用：" + folders.dataFolder;
  }
  if (existsAsSomethingElse(folders.downloadFolder)) {
    if (!problem.empty()) problem += "\n";
    problem += "下载文件夹不可用：" + folders.downloadFolder;
  }
  return problem;
}

void setChosenProgramFolders(ProgramFolders folders) {
  std::lock_guard lock(chosen().mutex);
  chosen().folders = std::move(folders);
}

ProgramFolders chosenProgramFolders() {
  {
    std::lock_guard lock(chosen().mutex);
    // A copy is returned; the fallback is worked out after the lock is released.
    if (chosen().folders) return *chosen().folders;
  }
  return portableFolders(programFolder());
}

}  // namespace mvgrab
