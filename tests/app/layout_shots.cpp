// Pictures of the window for review by eye, in the folder given as the argument:
// restarts.png, the download list after three restarts at 1000 x 720 with a kept
// settings file; removal-question.png, the question 移除 asks before it deletes
// downloaded bytes. Runs on whatever platform Qt is given (xvfb-run: xcb).

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/form_widgets.h"
#include "app/main_window.h"
#include "app/removal_question.h"
#include "app/report_list.h"
#include "app/window_controls.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(QStringLiteral("."))) return 1;
  mvgrab::WindowActions actions;
  actions.settingsFile = folder.absoluteFilePath(QStringLiteral("mvgrab.conf")).toStdString();
  QFile::remove(QString::fromStdString(actions.settingsFile));
  auto settle = [] {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  };
  for (int start = 0; start < 4; ++start) {
    auto window = std::make_unique<mvgrab::app::MainWindow>(actions);
    mvgrab::app::WindowControls controls;
    controls.attach(*window);
    window->show();
    if (start == 0) window->resize(1000, 720);
    settle();
    window->form().选择夹1->setCurrentIndex(2);
    controls.appendRow(mvgrab::Control::超级列表框3, "row");
    settle();
    if (start == 3) {
      window->grab().save(folder.absoluteFilePath(QStringLiteral("restarts.png")));
      for (int c = 0; c < 4; ++c)
        std::printf("column %d: %d\n", c, window->form().超级列表框3->columnWidth(c));
      std::printf("window %dx%d\n", window->width(), window->height());
      QTimer::singleShot(500, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
            box->grab().save(folder.absoluteFilePath(QStringLiteral("removal-question.png")));
            window->grab().save(folder.absoluteFilePath(QStringLiteral("removal-window.png")));
            box->reject();
          }
        }
      });
      mvgrab::app::askAboutDownloadedBytes(window.get(), 12345678, false);
    }
    window->close();
  }
  return 0;
}
