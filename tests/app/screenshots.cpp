// Renders each of the main window's five pages offscreen into a PNG file, for
// review by eye: page-0.png ... page-4.png in the folder given as the argument.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "app/form_widgets.h"
#include "app/main_window.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QDir folder(QString::fromLocal8Bit(argv[1]));
  if (!folder.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  mvgrab::app::MainWindow window({});
  window.show();
  for (int page = 0; page < window.form().选择夹1->count(); ++page) {
    window.form().选择夹1->setCurrentIndex(page);
    QApplication::processEvents();
    QString path = folder.absoluteFilePath(QStringLiteral("page-%1.png").arg(page));
    if (!window.grab().save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
    std::printf("%s\n", qPrintable(path));
  }
  return 0;
}
