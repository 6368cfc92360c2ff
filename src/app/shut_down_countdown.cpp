/*
 * Shows a warning box, modal for the whole application, that counts down once per
 * countdown.second. A QTimer decrements the count, updates the text and accepts the box on the
 * last tick. Cancel, Esc or closing ends exec() with ranOut still false.
 */
#include "app/shut_down_countdown.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace mvgrab::app {

QString countdownText(int seconds) { return QStringLiteral("将在%1秒后关机").arg(seconds); }

bool runShutDownCountdown(const Countdown& countdown, const QString& note) {
  if (countdown.seconds <= 0) return true;
  QMessageBox box(QMessageBox::Warning, QStringLiteral("MVGrab"), countdownText(countdown.seconds),
                  QMessageBox::Cancel);
  box.setObjectName(QStringLiteral("shutDownCountdown"));
  box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
  box.setWindowModality(Qt::ApplicationModal);
  if (!note.isEmpty()) box.setInformativeText(note);

  int left = countdown.seconds;
  bool ranOut = false;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &box, [&] {
    // With 30 seconds, ticks 1 to 29 show 29 down to 1, and the 30th brings left to 0 and accepts
    // the box.
    if (--left > 0) {
      box.setText(countdownText(left));
      return;
    }
    ranOut = true;
    box.accept();
  });
  tick.start(countdown.second);
  box.exec();
  return ranOut;
}

}  // namespace mvgrab::app
