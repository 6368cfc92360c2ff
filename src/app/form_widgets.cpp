#include "app/form_widgets.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace mvgrab::app {

QWidget* TabControl::addCanvasPage(const QString& title) {
  auto* page = new QWidget;
  auto* canvas = new QWidget(page);
  addTab(page, title);
  // The pages sit in one stacked widget; it moves when the tab strip is laid out.
  if (m_canvases.empty()) page->parentWidget()->installEventFilter(this);
  m_canvases.push_back(canvas);
  placeCanvases();
  return canvas;
}

bool TabControl::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Move || event->type() == QEvent::Resize) placeCanvases();
  return QTabWidget::eventFilter(watched, event);
}

void TabControl::showEvent(QShowEvent* event) {
  QTabWidget::showEvent(event);
  placeCanvases();
}

void TabControl::placeCanvases() {
  for (QWidget* canvas : m_canvases) {
    QWidget* page = canvas->parentWidget();
    canvas->setGeometry(QRect(-page->mapTo(this, QPoint(0, 0)), size()));
  }
}

void CaptionGroupBox::initStyleOption(QStyleOptionGroupBox* option) const {
  QGroupBox::initStyleOption(option);
  // Styles differ in which of the two they draw the caption with.
  option->textColor = m_captionColour;
  option->palette.setColor(QPalette::WindowText, m_captionColour);
}

void ElidingLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect room = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
  style()->drawItemText(&painter, room, alignment(), palette(), isEnabled(), shown,
                        foregroundRole());
}

}  // namespace mvgrab::app
