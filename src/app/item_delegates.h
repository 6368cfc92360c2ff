#pragma once
// How the cells of the three lists are drawn beyond Qt's default: a cell whose text
// is cut off shows the whole text as a tool tip, and the download list's "进度" cell
// draws a progress bar behind its unchanged text ("50%").

#include <QStyledItemDelegate>
#include <optional>

namespace mvgrab::app {

class FullTextToolTips : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 protected:
  // True when the cell's text does not fit its text area and is drawn elided.
  bool isElided(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

class ProgressBarCells : public FullTextToolTips {
 public:
  using FullTextToolTips::FullTextToolTips;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// The leading integer of a progress text ("50%" gives 50, "-3%" -3), nothing when
// the text does not begin with one.
std::optional<int> leadingPercent(const QString& text);

// The colour of the bar.
QColor progressBarColour();

}  // namespace mvgrab::app
