#include "app/report_list.h"

#include <QPainter>

namespace mvgrab::app {

void ReportList::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (rowCount() > 0 || m_emptyHint.isEmpty()) return;
  // Below the headers, greyed, wrapped to the list's width.
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  const QRect room = viewport()->rect().adjusted(8, 8, -8, -8);
  painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, m_emptyHint);
}

}  // namespace mvgrab::app
