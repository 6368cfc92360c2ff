// How long the window leaves its events waiting while the download subsystem works,
// measured on the real window (offscreen) with the real download subsystem and a
// local server:
//  1. queueing 2000 result rows with 按钮3 (the click's time);
//  2. a file of MVGRAB_BENCH_MB MiB (1024) arriving at full speed: a timer due every
//     50 ms records how late it comes, the worst is the slowest answer;
//  3. the same while 100 000 saved rows stand in the download list;
//  4. 停止 (按钮6), 暂停 and 移除 of the row when half the file has arrived: the
//     time the action holds the window, and the slowest answer of the window over
//     the second that follows it (the 50-ms timer, as in 2.).
// Beside each sampled figure, the worst lateness of a thread of this process that
// only sleeps in 50-ms steps over the same time: how late the machine lets any
// thread run then (other programs, the download's own threads), whatever the
// window's thread does.
//  5. 10 000 MV addresses handed to the running window at once (`mvgrab ADDRESS…`
//     to a window already open): one address 10 000 times, then 10 000 different
//     ones, each against the local server; the slowest answer of the window until
//     every request was made and resolved, the requests the server saw.
// Usage: window-answer [MiB] [actions | handover]. With "actions" only 4. is
// measured, with "handover" only 5. Prints the figures; nothing is asserted.

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "app/address_hand_over.h"
#include "app/main_window.h"
#include "app/report_list.h"
#include "app/window_controls.h"
#include "download/download_run.h"
#include "resolver/resolver.h"
#include "resolver/site_hosts.h"
#include "support/file_answer.h"
#include "support/test_http_server.h"
#include "text/encoding.h"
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
    a.queueSingleResults = [this] { downloads.queueSingleResults(); };
    a.startDownloading = [this] { downloads.startDownloading(); };
    a.stopDownloading = [this] { downloads.stopDownloading(); };
    a.progressTick = [this] { downloads.progressTick(); };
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

struct Answers {
  double whileComing = 0;  // the latest a 50-ms timer came while the file came in
  double atTheEnd = 0;     // ...and when the row finished (the list saved, the run ended)
  double idleThread = 0;   // the latest a thread that only sleeps woke, while the file came in
};

// A thread that sleeps in 50-ms steps and records how late it wakes.
class SleepingThread {
 public:
  SleepingThread()
      : m_thread([this] {
          auto due = std::chrono::steady_clock::now();
          while (!m_stop) {
            due += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(due);
            const auto late = std::chrono::steady_clock::now() - due;
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(late).count();
            if (m_counting) m_worstUs = std::max<long long>(m_worstUs, us);
            due = std::max(due, std::chrono::steady_clock::now());
          }
        }) {}
  ~SleepingThread() {
    m_stop = true;
    m_thread.join();
  }
  void count(bool on) { m_counting = on; }
  double worst() const { return m_worstUs / 1e6; }

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_counting{false};
  std::atomic<long long> m_worstUs{0};
  std::thread m_thread;
};

// Runs the event loop until `done` or `seconds`, sampling with a 50-ms timer. The
// loop sleeps until its next event, as the program's own loop does: a loop that
// polls for events without waiting keeps the window's thread busy all the time,
// and the scheduler then lets it wait behind the download's threads.
Answers slowestAnswer(const std::function<bool()>& done, int seconds) {
  SleepingThread idle;
  idle.count(true);
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed();
  qint64 ended = -1;
  Answers worst;
  QTimer sample;
  sample.setTimerType(Qt::PreciseTimer);
  QObject::connect(&sample, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    const qint64 lateness = std::max<qint64>(now - last - 50, 0);
    last = now;
    if (ended < 0 && !done()) {
      worst.whileComing = std::max(worst.whileComing, lateness / 1000.0);
      if (now > seconds * 1000LL) loop.quit();
      return;
    }
    if (ended < 0) {
      ended = now;
      idle.count(false);
      worst.idleThread = idle.worst();
    }
    // The samples that come after the end show how long the end held the window.
    worst.atTheEnd = std::max(worst.atTheEnd, lateness / 1000.0);
    if (now - ended >= 200) loop.quit();
  });
  sample.start(50);
  loop.exec();
  return worst;
}

// Runs the event loop for `seconds`, `act` posted to it first; the slowest answer
// of the 50-ms timer and of a thread that only sleeps over that time, and how long
// `act` itself took.
struct ActionAnswer {
  double took = 0, slowest = 0, idleThread = 0;
};
ActionAnswer answerAround(const std::function<void()>& act, double seconds) {
  SleepingThread idle;
  idle.count(true);
  QEventLoop loop;
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.elapsed();
  ActionAnswer answer;
  QTimer sample;
  sample.setTimerType(Qt::PreciseTimer);
  QObject::connect(&sample, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    answer.slowest = std::max(answer.slowest, std::max<qint64>(now - last - 50, 0) / 1000.0);
    last = now;
    if (now > seconds * 1000) loop.quit();
  });
  sample.start(50);
  QTimer::singleShot(0, [&] {
    QElapsedTimer took;
    took.start();
    act();
    answer.took = took.elapsed() / 1000.0;
  });
  loop.exec();
  answer.idleThread = idle.worst();
  return answer;
}

// 5.: the window with its resolver, as the program wires them, and addresses
// handed over to it.
void handOver(testing::TestHttpServer& server, const std::string& folder) {
  const std::string host = server.url("").substr(std::string("http://").size());
  resolver::setConfiguredSiteHosts(host.substr(0, host.find('/')), host.substr(0, host.find('/')));
  const struct {
    const char* name;
    std::function<std::string(int)> address;
    int distinct;
  } cases[] = {
      {"one address 10000 times", [](int) { return std::string("/video/1"); }, 1},
      {"10000 different addresses", [](int i) { return "/video/" + std::to_string(i); }, 10000},
  };
  for (const auto& c : cases) {
    NoSystemActions system;
    app::WindowControls controls;
    download::DownloadRun downloads(controls, system, download::ProgramPaths::beside(folder));
    resolver::Resolver resolver(downloads.results());
    int requests = 0;
    WindowActions a;
    a.singlePageRequest = [&] {
      ++requests;
      resolver.singlePageRequest(controls);
    };
    auto window = std::make_unique<app::MainWindow>(a);
    window->setMessageBoxPresenter([](const QString&, const QString&, MessageIcon) {});
    controls.attach(*window);
    window->show();
    std::vector<std::string> addresses;
    for (int i = 0; i < 10000; ++i) addresses.push_back(server.url(c.address(i)));
    server.resetCounts();
    QElapsedTimer took;
    took.start();
    double handing = 0;
    QTimer::singleShot(0, [&] {
      QElapsedTimer call;
      call.start();
      app::enterAddressesInProgramWindow(addresses);
      handing = call.elapsed() / 1000.0;
    });
    const Answers worst = slowestAnswer(
        [&] {
          return requests >= c.distinct && resolver.waitUntilIdle(std::chrono::milliseconds(0));
        },
        600);
    std::printf(
        "%s handed over: slowest answer %.3f s until all were resolved in %.1f s (the hand-over "
        "call %.3f s; a thread that only sleeps: %.3f s); %d requests made, %zu HTTP requests\n",
        c.name, worst.whileComing, took.elapsed() / 1000.0, handing, worst.idleThread, requests,
        server.requestCount());
    window.reset();
    resolver.stop();
    downloads.cleanup();
  }
}

void downloadOneFile(Window& w, testing::TestHttpServer& server, const char* label) {
  auto* list = w.window->form().超级列表框3;
  const auto finished = [&] { return list->rowCount() > 0 && list->cellText(0, 3) == "100%"; };
  QElapsedTimer took;
  took.start();
  QMetaObject::invokeMethod(w.window->form().按钮5, "click", Qt::QueuedConnection);
  const Answers worst = slowestAnswer(finished, 300);
  std::printf(
      "%s: slowest answer %.3f s while the file came in %.1f s (%s; a thread that only "
      "sleeps: %.3f s); %.3f s at its end\n",
      label, worst.whileComing, took.elapsed() / 1000.0, finished() ? "finished" : "NOT finished",
      worst.idleThread, worst.atTheEnd);
  (void)server;
}

}  // namespace

int main(int argc, char* argv[]) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  web::initWebAccess();
  QApplication application(argc, argv);
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  std::string pattern = (std::filesystem::temp_directory_path() / "mvgrab-bench-XXXXXX").string();
  const std::string folder = ::mkdtemp(pattern.data());

  testing::TestHttpServer server;
  server.setFile("/big.flv", testing::makeContent(mib << 20, 5));
  const std::string address = server.url("/big.flv");

  const bool onlyActions = argc > 2 && std::string(argv[2]) == "actions";
  if (argc > 2 && std::string(argv[2]) == "handover") {
    handOver(server, folder);
    std::filesystem::remove_all(folder);
    return 0;
  }
  if (!onlyActions) {  // 1. queueing 2000 rows
    Window w(folder);
    std::vector<resolver::ResultRecord> rows;
    for (int i = 0; i < 2000; ++i) {
      rows.push_back(
          {text::cp936("高清"), "row" + std::to_string(i), "http://127.0.0.1:1/none.flv", {}});
    }
    w.downloads.results().append(Control::超级列表框1, std::move(rows));
    w.window->form().单选框4->setChecked(true);
    // The queue action starts the run as a user's click does; its first row's
    // address refuses connections, so the run only begins.
    QElapsedTimer took;
    took.start();
    w.window->form().按钮3->click();
    std::printf("queueing 2000 rows: %.3f s (%d rows)\n", took.elapsed() / 1000.0,
                w.controls.itemCount(Control::超级列表框3));
    w.downloads.removeAllRows();
  }
  std::filesystem::remove_all(folder + "/mv");
  std::filesystem::remove_all(folder + "/data");

  if (!onlyActions) {  // 2. one big file
    Window w(folder);
    w.downloads.manager().addRow("big", address);
    downloadOneFile(w, server, (std::to_string(mib) + " MiB at full speed").c_str());
  }
  std::filesystem::remove_all(folder + "/mv");
  std::filesystem::remove_all(folder + "/data");

  if (!onlyActions) {  // 3. the same with 100 000 saved rows
    std::filesystem::create_directories(folder + "/data");
    std::ofstream list(folder + "/data/download.dat", std::ios::binary);
    list << "filename=big&fileurl=" << address << "\r\n";
    for (int i = 1; i < 100000; ++i) {
      list << "filename=row" << i << "&fileurl=http://127.0.0.1:1/none" << i << ".flv\r\n";
    }
    list.close();
    QElapsedTimer took;
    took.start();
    Window w(folder);
    std::printf("restoring 100000 rows: %.3f s\n", took.elapsed() / 1000.0);
    downloadOneFile(w, server, "the same with 100000 saved rows");
    w.downloads.stopDownloading();
  }
  std::filesystem::remove_all(folder + "/mv");
  std::filesystem::remove_all(folder + "/data");

  // 4. 停止, 暂停 and 移除 when half the file has arrived.
  const struct {
    const char* name;
    std::function<void(Window&)> act;
  } actions[] = {
      {"停止", [](Window& w) { w.window->form().按钮6->click(); }},
      {"暂停", [](Window& w) { w.downloads.pauseRow(); }},
      {"移除", [](Window& w) { w.downloads.removeRow(); }},
  };
  for (const auto& action : actions) {
    {
      Window w(folder);
      w.downloads.manager().addRow("big", address);
      w.window->form().超级列表框3->selectRow(0);
      const std::int64_t half = static_cast<std::int64_t>(mib << 20) / 2;
      w.downloads.startDownloading();
      QElapsedTimer waited;
      waited.start();
      while (w.downloads.manager().run().doneBytes < half && waited.elapsed() < 300000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      }
      const long long written = w.downloads.manager().run().doneBytes >> 20;
      const ActionAnswer answer = answerAround([&] { action.act(w); }, 1.0);
      std::printf(
          "%s with %lld MiB written: the action %.3f s, slowest answer %.3f s over the next "
          "second (a thread that only sleeps: %.3f s)\n",
          action.name, written, answer.took, answer.slowest, answer.idleThread);
      w.downloads.unfinished().flush();
    }
    std::filesystem::remove_all(folder + "/mv");
    std::filesystem::remove_all(folder + "/data");
  }
  std::filesystem::remove_all(folder);
  return 0;
}
