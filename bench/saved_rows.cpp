// The window started with saved rows in the download list, as the program starts
// after a session that left them: the list file written first, then the window made
// (offscreen) with the real download subsystem, which restores them.
// Prints the time from making the window to its first drawn frame, and the process's
// peak resident memory (VmHWM) before the window and at the end.
// Usage: saved-rows [rows [MiB [seconds]]]. Rows default to 100 000; with MiB, exits
// with 1 when the peak with the window up passes it (the memory test); with seconds,
// also when bringing the window up took more processor time than that. Processor
// time, not the wall clock: on a busy machine the wall clock also counts the time
// other processes had.

#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/window_controls.h"
#include "download/download_run.h"
#include "web/web_request.h"

namespace {

using namespace mvgrab;

class NoSystemActions : public download::SystemActions {
 public:
  download::PowerOffAnswer shutDown(const Text&) override {
    return download::PowerOffAnswer::cancelled;
  }
  void endProgram() override {}
};

// The window wired to a DownloadRun, as the program wires it.
struct Window {
  explicit Window(const std::string& folder)
      : downloads(controls, system, download::ProgramPaths::beside(folder)) {
    WindowActions a;
    a.windowDestroyed = [this] { downloads.windowDestroyed(); };
    window = std::make_unique<app::MainWindow>(a);
    window->setMessageBoxPresenter([](const QString&, const QString&, MessageIcon) {});
    controls.attach(*window);
    window->show();
    downloads.windowCreated();
  }
  ~Window() {
    window.reset();
    downloads.cleanup();
  }
  NoSystemActions system;
  app::WindowControls controls;
  download::DownloadRun downloads;
  std::unique_ptr<app::MainWindow> window;
};

// A figure of /proc/self/status in KiB ("VmHWM", "VmRSS").
long statusKib(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// The processor time this process has had so far (user and system), in seconds:
// on a busy machine the wall clock also counts the time others had.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  web::initWebAccess();
  QApplication application(argc, argv);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const long limitMib = argc > 2 ? std::atol(argv[2]) : 0;
  const double limitSeconds = argc > 3 ? std::atof(argv[3]) : 0;
  std::string pattern = (std::filesystem::temp_directory_path() / "mvgrab-bench-XXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());
  std::filesystem::create_directories(folder + "/data");
  {
    std::ofstream list(folder + "/data/download.dat", std::ios::binary);
    for (int i = 0; i < rows; ++i) {
      list << "filename=row" << i << "&fileurl=http://127.0.0.1:1/none" << i << ".flv\r\n";
    }
  }
  {  // A window without rows first: what the program needs before any row.
    Window empty(folder + "/empty");
    QApplication::processEvents();
  }
  const long before = statusKib("VmHWM");
  double peakMib = 0;    // with the window up
  double processor = 0;  // seconds of processor time to bring it up
  QElapsedTimer took;
  took.start();
  const double processorBefore = processorSeconds();
  {
    Window w(folder);
    QApplication::processEvents();
    const double seconds = took.elapsed() / 1000.0;
    processor = processorSeconds() - processorBefore;
    std::printf("%d saved rows: the window up in %.3f s (%.3f s of processor time) with %d rows\n",
                rows, seconds, processor, w.controls.itemCount(Control::超级列表框3));
    peakMib = statusKib("VmHWM") / 1024.0;
    std::printf(
        "peak resident memory: %.1f MiB before the window, %.1f MiB with it (now %.1f MiB)\n",
        before / 1024.0, peakMib, statusKib("VmRSS") / 1024.0);
    // A save of the whole list, as a change to it makes.
    w.downloads.manager().addRow("one more", "http://127.0.0.1:1/more.flv");
    w.downloads.unfinished().saveSnapshot();
    w.downloads.unfinished().flush();
    std::printf("after a save of the list: peak %.1f MiB\n", statusKib("VmHWM") / 1024.0);
  }
  std::filesystem::remove_all(folder);
  int result = 0;
  if (limitMib > 0 && peakMib > static_cast<double>(limitMib)) {
    std::printf("the peak %.1f MiB passes %ld MiB\n", peakMib, limitMib);
    result = 1;
  }
  if (limitSeconds > 0 && processor > limitSeconds) {
    std::printf("%.3f s of processor time passes %.3f s\n", processor, limitSeconds);
    result = 1;
  }
  return result;
}
