// The program's run: start-up order, the roads to the end, the global clean-up once
// after the destroy handling, and the program folder wherever it is started from.

#include "app/program.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/main_window.h"
#include "app/program_end.h"
#include "app/program_folder.h"
#include "text/encoding.h"

namespace mvgrab::testing {
namespace {

using text::cp936;

app::MainWindow* theWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QStringLiteral("MainWindow") && widget->isVisible()) {
      return static_cast<app::MainWindow*>(widget);
    }
  }
  return nullptr;
}

struct Road {
  const char* name;
  bool fromCreatedHandling;  // else from the running event loop
  std::function<void()> end;
};

const std::vector<Road> kRoads = {
    {"close box", false, [] { theWindow()->close(); }},
    {"Esc", false, [] { QTest::keyClick(theWindow(), Qt::Key_Escape); }},
    {"program end on the UI thread", false, [] { programEnd(); }},
    {"program end from another thread", false, [] { std::thread([] { programEnd(); }).join(); }},
    {"program end in the created handling", true, [] { programEnd(); }},
    {"program end while a message box waits", false,
     [] {
       QTimer::singleShot(50, [] { programEnd(); });
       QMessageBox::information(nullptr, "ok", "box");
     }},
};

TEST(Program, EveryRoadEndsWithTheCleanUpOnceAfterTheDestroyHandling) {
  for (const Road& road : kRoads) {
    SCOPED_TRACE(road.name);
    std::vector<std::string> steps;
    std::string folderAtStartUp;

    app::ProgramHooks hooks;
    hooks.downloadManagerStartUp = [&] {
      steps.push_back("start-up");
      folderAtStartUp = std::filesystem::current_path().string();
    };
    hooks.downloadManagerCleanUp = [&] { steps.push_back("clean-up"); };
    auto makeActions = [&](ControlOperations& controls) {
      WindowActions actions;
      actions.windowCreated = [&] {
        steps.push_back("created");
        controls.appendRow(Control::超级列表框3, cp936("标题"));
        if (road.fromCreatedHandling) {
          road.end();
        } else {
          QTimer::singleShot(0, road.end);
        }
      };
      actions.windowDestroyed = [&] {
        steps.push_back("destroyed");
        steps.push_back(controls.cell(Control::超级列表框3, 0, 0) == cp936("标题") ? "rows kept"
                                                                                   : "rows lost");
      };
      return actions;
    };

    EXPECT_EQ(app::runProgram(hooks, makeActions), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"start-up", "created", "destroyed", "rows kept",
                                               "clean-up"}));
    EXPECT_EQ(folderAtStartUp, programFolder());
    EXPECT_EQ(theWindow(), nullptr);
  }
  programEnd();  // no program runs: nothing happens
}

// The program end (a signal, a log-out) while a queue action copies rows and lets
// window events run between them: the action finishes first, the destroy handling
// then sees every row it copied, and the window is deleted only after the event
// loop, never under the running action.
TEST(Program, ProgramEndDuringAQueueActionLetsItFinishFirst) {
  constexpr int kRows = 40;
  const std::vector<Road> roads = {
      {"program end on the UI thread", false, [] { programEnd(); }},
      {"program end from another thread", false, [] { std::thread([] { programEnd(); }).join(); }},
      {"close box", false, [] { theWindow()->close(); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    std::vector<std::string> steps;
    int rowsAtDestroy = -1;
    auto makeActions = [&](ControlOperations& controls) {
      WindowActions actions;
      actions.windowCreated = [] {
        QTimer::singleShot(0, [] { theWindow()->form().按钮3->click(); });
      };
      actions.queueSingleResults = [&] {
        steps.push_back("copying");
        for (int row = 0; row < kRows; ++row) {
          controls.appendRow(Control::超级列表框3, cp936("标题"));
          if (row == 3) road.end();
          controls.processPendingEvents();
          controls.processPendingEvents();
        }
        steps.push_back("copied");
      };
      actions.windowDestroyed = [&] {
        steps.push_back("destroyed");
        rowsAtDestroy = controls.itemCount(Control::超级列表框3);
      };
      return actions;
    };
    EXPECT_EQ(app::runProgram({}, makeActions), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"copying", "copied", "destroyed"}));
    EXPECT_EQ(rowsAtDestroy, kRows);
    EXPECT_EQ(theWindow(), nullptr);
  }
}

// The program folder is the program file's folder, and becomes the current
// directory, wherever the program was started from.
TEST(Program, ProgramFolderWhenStartedFromElsewhere) {
  const QString probe = QStringLiteral(PROGRAM_FOLDER_PROBE);
  const QString expected = QFileInfo(probe).absolutePath();
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  QProcess process;
  process.setWorkingDirectory(elsewhere.path());
  process.start(probe, {});
  ASSERT_TRUE(process.waitForFinished(10000));
  const QStringList lines = QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n');
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0], expected);
  EXPECT_FALSE(lines[0].endsWith('/'));
  EXPECT_EQ(lines[1], expected);
  EXPECT_EQ(lines[2], QStringLiteral("entered"));
}

TEST(Program, ReadmeAndUserGuideLieBesideTheProgram) {
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral(MVGRAB_PROGRAM_FOLDER "/README.md")));
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral(MVGRAB_PROGRAM_FOLDER "/user_guide.md")));
}

}  // namespace
}  // namespace mvgrab::testing
