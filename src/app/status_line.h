#pragma once
// The status bar's one part as the program speaks through it: a message (a
// failure, "无法打开…", "地址已复制！") stays for at least kMessageHold before the
// run's progress text ("正在下载第…") takes the part back, and the tool tip always
// belongs to the text it stands under: a new text drops the old text's tool tip.

#include <QString>
#include <chrono>

#include "base/clock.h"

class QLabel;

namespace mvgrab::app {

class StatusLine {
 public:
  // How long a message holds the part against the run's progress text.
  static constexpr std::chrono::seconds kMessageHold{5};

  explicit StatusLine(QLabel* part) : m_part(part) {}

  // A message; its tool tip, where it has one, is set after it.
  void showMessage(const QString& text);
  // The run's progress text: shown unless a message came less than kMessageHold ago.
  void showProgress(const QString& text);
  // The tool tip of the text shown now (empty: none).
  void setToolTip(const QString& text);
  QString text() const;

  // Tests step the time themselves.
  void setClock(const Clock& clock) { m_clock = &clock; }

 private:
  void show(const QString& text);

  QLabel* m_part;
  const Clock* m_clock = &steadyClock();
  Clock::TimePoint m_heldUntil{};
};

}  // namespace mvgrab::app
