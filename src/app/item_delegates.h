#pragma once
// How the cells of the three lists are drawn beyond Qt's default: a cell whose text
// is cut off shows the whole text as a tool tip, and the download list's "进度" cell
// draws a progress bar behind its unchanged text ("下载中 50%"), from a number.

#include <QStyledItemDelegate>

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

// The data role of the percent the bar draws (an int, 0 to 100; absent or
// negative: no bar), set by the row's drawing beside its text.
inline constexpr int kPercentRole = Qt::UserRole + 1;

// The colour of the bar.
QColor progressBarColour();

}  // namespace mvgrab::app
