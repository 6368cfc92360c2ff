/*
 * Draws list cells beyond Qt's default. FullTextToolTips answers a tool-tip event with the cell's
 * own tip, else with the whole text when that text measures wider than its text area, else hides
 * any tip. ProgressBarCells fills a bar from the percent role, then lets the default painting draw
 * the text over it.
 */
#include "app/item_delegates.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

namespace mvgrab::app {

QColor progressBarColour() { return QColor(166, 222, 166); }

bool FullTextToolTips::isElided(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  QStyleOptionViewItem cell = option;
  initStyleOption(&cell, index);
  const QWidget* widget = cell.widget;
  const QStyle* style = widget ? widget->style() : QApplication::style();
  const QRect textArea = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget);
  // The style keeps a margin on both sides of the text.
  const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1);
  // The text counts as elided when it is wider than the text area less a margin on each side: with
  // an area of 100 and a focus-frame margin of 2, margins is 6, so a text 95 pixels wide shows the
  // tip.
  return cell.fontMetrics.horizontalAdvance(cell.text) > textArea.width() - margins;
}

bool FullTextToolTips::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip || !index.isValid()) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  // A cell's own tool tip (why its download failed) comes first.
  const QString own = index.data(Qt::ToolTipRole).toString();
  if (!own.isEmpty()) {
    QToolTip::showText(event->globalPos(), own, view, option.rect);
  } else if (isElided(option, index)) {
    QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(), view,
                       option.rect);
  } else {
    QToolTip::hideText();
  }
  // Returns true even when the tip is hidden, so the event counts as handled and the base class
  // does nothing more with it.
  return true;
}

void ProgressBarCells::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QVariant value = index.data(kPercentRole);
  if (value.isValid() && value.toInt() >= 0) {
    const QRect area = option.rect.adjusted(1, 1, -1, -1);
    // With an area 200 wide, a value of 50 fills 100 pixels; the clamp makes a value above 100
    // fill the whole width.
    const int filled = area.width() * std::clamp(value.toInt(), 0, 100) / 100;
    if (filled > 0)
      painter->fillRect(QRect(area.topLeft(), QSize(filled, area.height())), progressBarColour());
  }
  QStyledItemDelegate::paint(painter, option, index);
}

}  // namespace mvgrab::app
