#include "app/status_line.h"

#include <QLabel>

namespace mvgrab::app {

void StatusLine::showMessage(const QString& text) {
  show(text);
  m_heldUntil = m_clock->now() + kMessageHold;
}

void StatusLine::showProgress(const QString& text) {
  if (m_clock->now() < m_heldUntil) return;
  show(text);
}

void StatusLine::setToolTip(const QString& text) { m_part->setToolTip(text); }

QString StatusLine::text() const { return m_part->text(); }

void StatusLine::show(const QString& text) {
  // The cause of an earlier text is no cause of this one.
  if (text != m_part->text()) m_part->setToolTip(QString());
  m_part->setText(text);
}

}  // namespace mvgrab::app
