#pragma once
// The rows of one of the window's lists. A list either keeps its own cells (rows a
// window test appends) or draws every row from records the core keeps (the result
// lists and the download list, through a RowSource): then it stores nothing per
// row and converts a cell's text only when the view asks for it, that is for the
// rows on screen.

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "control/row_source.h"

namespace mvgrab::app {

class ListModel : public QAbstractTableModel {
 public:
  ListModel(QStringList titles, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Only the first column's cells can be selected, so a row is selected by its title.
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  bool validCell(int row, int column) const {
    return row >= 0 && row < rowCount() && column >= 0 && column < columnCount();
  }

  // Own cells; a list drawn from records leaves them alone.
  int appendRow(const QString& column0);
  QString text(int row, int column) const;
  void setText(int row, int column, const QString& text);
  void setToolTip(int row, int column, const QString& text);
  void setValue(int row, int column, int value);
  void removeRow(int row);
  void removeAll();

  // Draws the rows from `source` from now on; null: from the own cells again
  // (none: they were dropped when the source came).
  void showRows(const RowSource* source);
  void rowsChanged(RowChange change, int first, int count);

 private:
  struct Cell {
    QString text;
    QString toolTip;
    int value = -1;
  };
  using Row = std::vector<Cell>;
  CellLook lookAt(int row, int column) const;

  QStringList m_titles;
  std::vector<Row> m_rows;
  const RowSource* m_source = nullptr;
  // The rows of the source the view knows of: a source changes first and tells
  // after, and the view must see the count change only inside its notification.
  int m_sourceRows = 0;
};

}  // namespace mvgrab::app
