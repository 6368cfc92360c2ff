// The control operations as the other subsystems call them: from worker threads,
// carried out on the UI thread, and harmless once the window is gone.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <numeric>

#include "app/report_list.h"
#include "base/clock.h"
#include "text/encoding.h"
#include "url_recorder.h"
#include "window_fixture.h"

namespace mvgrab::testing {
namespace {

using text::cp936;
using namespace std::chrono_literals;

using WindowControlsTest = WindowTest;

TEST_F(WindowControlsTest, RowsFromAWorker) {
  ControlOperations& ops = *controls;
  const Control list = Control::超级列表框3;
  std::vector<int> appended = onWorker([&] {
    std::vector<int> rows;
    for (const char* title : {"第一", "第二", "第三"})
      rows.push_back(ops.appendRow(list, cp936(title)));
    ops.setCell(list, 1, 1, cp936("http://v/2.flv"));
    ops.setCell(list, 1, 3, cp936("100%"));
    return rows;
  });
  EXPECT_EQ(appended, (std::vector<int>{0, 1, 2}));
  app::ReportList* table = form().超级列表框3;
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->cellText(1, 0), QStringLiteral("第二"));
  EXPECT_EQ(table->cellText(1, 3), QStringLiteral("100%"));

  struct Read {
    int row, column;
    const char* expected;
  };
  const Read reads[] = {{0, 0, "第一"}, {1, 1, "http://v/2.flv"},
                        {1, 3, "100%"}, {2, 2, ""},
                        {3, 0, ""},     {-1, 0, ""},
                        {0, 4, ""},     {0, -1, ""}};
  for (const Read& r : reads) {
    SCOPED_TRACE(::testing::Message() << "row " << r.row << " column " << r.column);
    EXPECT_EQ(onWorker([&] { return ops.cell(list, r.row, r.column); }), cp936(r.expected));
  }

  EXPECT_EQ(onWorker([&] { return ops.currentRow(list); }), -1);
  table->setCurrentCell(2, 0);
  EXPECT_EQ(onWorker([&] { return ops.currentRow(list); }), 2);

  onWorker([&] {
    ops.setCell(list, 7, 0, cp936("不存在"));
    ops.deleteRow(list, 7);
    ops.deleteRow(list, 0);
  });
  EXPECT_EQ(onWorker([&] { return ops.itemCount(list); }), 2);
  EXPECT_EQ(onWorker([&] { return ops.cell(list, 0, 0); }), cp936("第二"));
  EXPECT_EQ(onWorker([&] { return ops.currentRow(list); }), 1);  // the row moved up

  onWorker([&] { ops.deleteAllRows(list); });
  EXPECT_EQ(table->rowCount(), 0);
  EXPECT_EQ(onWorker([&] { return ops.currentRow(list); }), -1);
}

TEST_F(WindowControlsTest, TextsAndChecksFromAWorker) {
  ControlOperations& ops = *controls;
  onWorker([&] {
    ops.setText(Control::编辑框1, cp936("http://v/video/中文"));
    ops.setCaption(Control::标签8, cp936("暂停"));
    ops.setStatusText(cp936("正在解析..."));
  });
  EXPECT_EQ(form().编辑框1->text(), QStringLiteral("http://v/video/中文"));
  EXPECT_EQ(form().标签8->text(), QStringLiteral("暂停"));
  EXPECT_EQ(form().statusPart->text(), QStringLiteral("正在解析..."));

  struct TextCase {
    Control control;
    const char* expected;
  };
  for (const TextCase& c : {TextCase{Control::编辑框1, "http://v/video/中文"},
                            TextCase{Control::编辑框2, ""}, TextCase{Control::组合框1, "超清"}}) {
    SCOPED_TRACE(static_cast<int>(c.control));
    EXPECT_EQ(onWorker([&] { return ops.text(c.control); }), cp936(c.expected));
  }

  struct CheckCase {
    Control control;
    int expected;
  };
  for (const CheckCase& c : {CheckCase{Control::单选框1, 1}, CheckCase{Control::单选框2, 0},
                             CheckCase{Control::单选框4, 0}, CheckCase{Control::选择框1, 0},
                             CheckCase{Control::选择框3, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.control));
    EXPECT_EQ(onWorker([&] { return ops.isChecked(c.control); }), c.expected);
  }
  form().选择框3->setChecked(true);
  EXPECT_EQ(onWorker([&] { return ops.isChecked(Control::选择框3); }), 1);
}

// A message stays at least five seconds before the run's progress text takes the
// status bar back (a stepped clock), and the tool tip belongs to the text under it.
TEST_F(WindowControlsTest, AMessageOutlastsTheRunsProgressText) {
  ManualClock clock;
  window->statusLine().setClock(clock);
  QLabel* part = window->form().statusPart;
  const Text progress = cp936("正在下载第1个项目,共2个项目");
  controls->setProgressStatusText(progress);
  EXPECT_EQ(part->text(), QStringLiteral("正在下载第1个项目,共2个项目"));

  controls->setStatusText(cp936("第1个项目下载失败"));
  controls->setStatusToolTip(cp936("下载失败：HTTP 404"));
  for (const auto step : {std::chrono::seconds(1), std::chrono::seconds(3)}) {
    clock.advance(step);
    controls->setProgressStatusText(progress);
    EXPECT_EQ(part->text(), QStringLiteral("第1个项目下载失败"));
    EXPECT_EQ(part->toolTip(), QStringLiteral("下载失败：HTTP 404"));
  }
  clock.advance(std::chrono::seconds(1));
  controls->setProgressStatusText(progress);
  EXPECT_EQ(part->text(), QStringLiteral("正在下载第1个项目,共2个项目"));
  EXPECT_EQ(part->toolTip(), QString()) << "the failure's cause stood under the progress text";

  // A message without a cause does not keep the cause of the one before.
  controls->setStatusText(cp936("第2个项目下载失败"));
  controls->setStatusToolTip(cp936("下载失败：HTTP 503"));
  controls->setStatusText(cp936("地址已复制！"));
  EXPECT_EQ(part->toolTip(), QString());

  // "无法打开…" of the window itself holds the bar the same way.
  clock.advance(std::chrono::seconds(10));
  {
    QTemporaryDir empty;  // a PATH without any program that opens files
    ASSERT_TRUE(empty.isValid());
    const QByteArray path = qgetenv("PATH");
    const QByteArray browser = qgetenv("BROWSER");
    qputenv("PATH", empty.path().toLocal8Bit());
    qunsetenv("BROWSER");
    controls->openAddress("file:///nowhere/mv/a.flv");
    qputenv("PATH", path);
    if (!browser.isEmpty()) qputenv("BROWSER", browser);
  }
  clock.advance(std::chrono::seconds(4));
  controls->setProgressStatusText(progress);
  EXPECT_TRUE(part->text().startsWith(QStringLiteral("无法打开"))) << part->text().toStdString();
}

TEST_F(WindowControlsTest, PageIndexIsClamped) {
  struct Case {
    int index, shown;
  };
  // The form's page 3, 关于, is the tab after 已完成.
  for (const Case& c : {Case{2, 2}, Case{-1, 0}, Case{3, 4}, Case{4, 4}, Case{1, 1}, Case{1000, 4},
                        Case{-1000, 0}}) {
    SCOPED_TRACE(c.index);
    onWorker([&] { controls->setCurrentPage(c.index); });
    EXPECT_EQ(form().选择夹1->currentIndex(), c.shown);
  }
}

// The period in force is kept running when set again; a new period restarts the
// ticks; zero or less stops them.
TEST_F(WindowControlsTest, TimerPeriod) {
  QTimer* timer = form().时钟1;
  onWorker([&] { controls->setTimerPeriod(1000); });
  ASSERT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);
  QTest::qWait(250);
  onWorker([&] { controls->setTimerPeriod(1000); });
  EXPECT_TRUE(timer->isActive());
  EXPECT_LT(timer->remainingTime(), 900);  // not restarted

  QElapsedTimer call;
  call.start();
  onWorker([&] { controls->setTimerPeriod(500); });
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 500);
  // Restarted during the call: a whole period less what the call took is left (a
  // coarse timer, as the form's is, may be set to fire up to 5% early).
  EXPECT_GE(timer->remainingTime(), 475 - call.elapsed() - 1);

  for (int stop : {0, -5}) {
    SCOPED_TRACE(stop);
    onWorker([&] { controls->setTimerPeriod(700); });
    onWorker([&] { controls->setTimerPeriod(stop); });
    EXPECT_FALSE(timer->isActive());
  }
}

// A worker waits for the message box, which is shown on the UI thread.
TEST_F(WindowControlsTest, MessageBoxFromAWorker) {
  onWorker([&] {
    controls->messageBox(cp936("地址有误！\r\n请重新输入"), cp936("no"), MessageIcon::Exclamation);
  });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text, QStringLiteral("地址有误！\n请重新输入"));
  EXPECT_EQ(messages[0].title, QStringLiteral("no"));
  EXPECT_EQ(messages[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(messages[0].thread, std::this_thread::get_id());
}

TEST_F(WindowControlsTest, ClipboardAddressAndPopupFromAWorker) {
  UrlRecorder urls;
  QCursor::setPos(window->mapToGlobal(QPoint(200, 150)));
  onWorker([&] {
    controls->setClipboardText(cp936("http://v/1.flv\r\nhttp://v/2.flv"));
    controls->openAddress(cp936("http://127.0.0.1/mv/"));
    controls->showPopupMenu();
  });
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QStringLiteral("http://v/1.flv\r\nhttp://v/2.flv"));
  EXPECT_EQ(urls.opened(), QList<QUrl>({QUrl(QStringLiteral("http://127.0.0.1/mv/"))}));
  EXPECT_TRUE(form().右键->isVisible());
  EXPECT_EQ(form().右键->pos(), QCursor::pos());
  form().右键->hide();
}

// On a worker, "process pending events" does not wait for the UI thread at all.
TEST_F(WindowControlsTest, ProcessPendingEventsReturnsAtOnceOnAWorker) {
  auto done = std::async(std::launch::async, [&] { controls->processPendingEvents(); });
  EXPECT_EQ(done.wait_for(2s), std::future_status::ready);  // this thread runs no events meanwhile

  bool ran = false;
  QTimer::singleShot(0, [&ran] { ran = true; });
  controls->processPendingEvents();
  EXPECT_TRUE(ran);
}

// Every operation once the window is gone: nothing happens, 0 or the empty text.
TEST_F(WindowControlsTest, NothingHappensOnceTheWindowIsGone) {
  UrlRecorder urls;
  delete window.data();
  ControlOperations& ops = *controls;
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  int workRan = 0;
  struct Case {
    const char* operation;
    std::function<Text()> call;
  };
  auto none = [](auto f) {
    return [f] {
      f();
      return Text("done");
    };
  };
  auto number = [](auto f) { return [f] { return std::to_string(f()); }; };
  const std::vector<Case> cases = {
      {"text", [&] { return ops.text(Control::编辑框1); }},
      {"setText", none([&] { ops.setText(Control::编辑框1, "x"); })},
      {"isChecked", number([&] { return ops.isChecked(Control::单选框1); })},
      {"setCurrentPage", none([&] { ops.setCurrentPage(2); })},
      {"setCaption", none([&] { ops.setCaption(Control::标签8, "x"); })},
      {"itemCount", number([&] { return ops.itemCount(Control::超级列表框3); })},
      {"appendRow", number([&] { return ops.appendRow(Control::超级列表框3, "x"); })},
      {"cell", [&] { return ops.cell(Control::超级列表框3, 0, 0); }},
      {"setCell", none([&] { ops.setCell(Control::超级列表框3, 0, 0, "x"); })},
      {"deleteRow", none([&] { ops.deleteRow(Control::超级列表框3, 0); })},
      {"deleteAllRows", none([&] { ops.deleteAllRows(Control::超级列表框3); })},
      {"currentRow", number([&] { return ops.currentRow(Control::超级列表框3); })},
      {"setStatusText", none([&] { ops.setStatusText("x"); })},
      {"setTimerPeriod", none([&] { ops.setTimerPeriod(10); })},
      {"showPopupMenu", none([&] { ops.showPopupMenu(); })},
      {"messageBox", none([&] { ops.messageBox("x", "y", MessageIcon::Information); })},
      {"processPendingEvents", none([&] { ops.processPendingEvents(); })},
      {"openAddress", none([&] { ops.openAddress("http://127.0.0.1/"); })},
      {"setClipboardText", none([&] { ops.setClipboardText("x"); })},
      {"setCellToolTip", none([&] { ops.setCellToolTip(Control::超级列表框3, 0, 0, "x"); })},
      {"setCellValue", none([&] { ops.setCellValue(Control::超级列表框3, 0, 3, 50); })},
      {"showRows", none([&] { ops.showRows(Control::超级列表框3, nullptr); })},
      {"rowsChanged",
       none([&] { ops.rowsChanged(Control::超级列表框3, RowChange::inserted, 0, 1); })},
      {"setStatusToolTip", none([&] { ops.setStatusToolTip("x"); })},
      {"post", none([&] { ops.post([&] { ++workRan; }); })},
      {"callOnWindowThread", none([&] { ops.callOnWindowThread([&] { ++workRan; }); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    Text fromWorker = onWorker(c.call);
    Text fromUiThread = c.call();
    for (const Text& result : {fromWorker, fromUiThread}) {
      EXPECT_TRUE(result.empty() || result == "0" || result == "done") << result;
    }
  }
  QCoreApplication::processEvents();  // work posted and wrongly kept would run now
  EXPECT_EQ(workRan, 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(urls.opened().empty());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

// A worker's call that waits when the window closes is carried out before the
// destroy handling; a worker calling after that is refused at once.
TEST_F(WindowControlsTest, CallWaitingAtCloseRunsBeforeTheDestroyHandling) {
  int rowsSeen = -1;
  delete window.data();
  WindowActions extra;
  extra.windowDestroyed = [&] { rowsSeen = controls->itemCount(Control::超级列表框3); };
  openWindow(extra);

  auto waiting = std::async(
      std::launch::async, [&] { return controls->appendRow(Control::超级列表框3, cp936("标题")); });
  QDeadlineTimer deadline(5000);
  while (controls->caller().waitingCalls() == 0 && !deadline.hasExpired())
    std::this_thread::yield();
  ASSERT_EQ(controls->caller().waitingCalls(), 1);

  window->close();
  EXPECT_EQ(rowsSeen, 1);
  EXPECT_EQ(waiting.wait_for(2s), std::future_status::ready);  // already carried out
  EXPECT_EQ(onWorker([&] { return waiting.get(); }), 0);

  // The window still exists, but only its own thread reaches it now.
  auto late =
      std::async(std::launch::async, [&] { return controls->itemCount(Control::超级列表框3); });
  EXPECT_EQ(late.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(onWorker([&] { return late.get(); }), 0);
  EXPECT_EQ(controls->itemCount(Control::超级列表框3), 1);
}

// Work a worker brings to the window's thread counts as a window action: a close
// chosen while it runs waits until it is done, and the destroy handling sees all it did.
TEST_F(WindowControlsTest, CloseWaitsForWorkBroughtToTheWindowThread) {
  int rowsAtDestroy = -1;  // -1: no destroy handling yet
  delete window.data();
  WindowActions extra;
  extra.windowDestroyed = [&] { rowsAtDestroy = controls->itemCount(Control::超级列表框3); };
  openWindow(extra);
  bool destroyedDuringWork = true;
  onWorker([&] {
    controls->callOnWindowThread([&] {
      QTimer::singleShot(0, window.data(), [this] { window->close(); });
      QCoreApplication::processEvents();
      destroyedDuringWork = rowsAtDestroy != -1;
      controls->appendRow(Control::超级列表框3, cp936("标题"));
    });
  });
  EXPECT_FALSE(destroyedDuringWork);
  EXPECT_EQ(rowsAtDestroy, 1);
  EXPECT_FALSE(window->isVisible());
}

// A destroy handling that waits for a worker which itself calls the window: the
// worker's calls are refused instead of waiting for the busy UI thread.
TEST_F(WindowControlsTest, DestroyHandlingWaitingForAWorkerDoesNotDeadlock) {
  std::future_status workerEnded = std::future_status::timeout;
  std::promise<int> workerRow;
  std::thread worker;
  delete window.data();
  WindowActions extra;
  extra.windowDestroyed = [&] {
    worker = std::thread([&] {
      controls->setStatusText(cp936("停止"));
      workerRow.set_value(controls->appendRow(Control::超级列表框3, cp936("标题")));
    });
    workerEnded = workerRow.get_future().wait_for(5s);
  };
  openWindow(extra);
  window->close();
  onWorker([&] { worker.join(); });  // lets a worker stuck in a call finish if it must
  EXPECT_EQ(workerEnded, std::future_status::ready);
  EXPECT_EQ(form().超级列表框3->rowCount(), 0);
  EXPECT_EQ(form().statusPart->text(), QStringLiteral("就绪！"));
}

// Many workers at once: every call is carried out, one at a time.
TEST_F(WindowControlsTest, CallsFromManyWorkersAreAllCarriedOut) {
  constexpr int kWorkers = 4, kRows = 50;
  onWorker([&] {
    std::vector<std::future<void>> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.push_back(std::async(std::launch::async, [&, w] {
        for (int i = 0; i < kRows; ++i) {
          int row = controls->appendRow(Control::超级列表框1, std::to_string(w));
          controls->setCell(Control::超级列表框1, row, 1, std::to_string(i));
        }
      }));
    }
    for (auto& worker : workers) worker.get();
  });
  app::ReportList* table = form().超级列表框1;
  ASSERT_EQ(table->rowCount(), kWorkers * kRows);
  // Each worker's rows in its own order, each with the cell it set.
  std::map<std::string, std::vector<int>> perWorker;
  for (int row = 0; row < table->rowCount(); ++row) {
    perWorker[table->cellText(row, 0).toStdString()].push_back(table->cellText(row, 1).toInt());
  }
  std::vector<int> inOrder(kRows);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(perWorker[std::to_string(w)], inOrder) << w;
}

}  // namespace
}  // namespace mvgrab::testing
