#pragma once
// One of the window's three lists: a table view over its ListModel, with the
// conveniences the window and its tests use by row and column. No Q_OBJECT: it adds
// no signal, and it shows as the table view it is.

#include <QTableView>

#include "app/list_model.h"

namespace mvgrab::app {

class ReportList : public QTableView {
 public:
  ReportList(QStringList titles, QWidget* parent)
      : QTableView(parent), m_model(new ListModel(std::move(titles), this)) {
    setModel(m_model);
  }

  ListModel* listModel() const { return m_model; }
  int rowCount() const { return m_model->rowCount(); }
  int columnCount() const { return m_model->columnCount(); }
  // The text a cell shows; empty for a missing cell.
  QString cellText(int row, int column) const { return m_model->text(row, column); }
  // Makes the cell current, and selected where it can be.
  void setCurrentCell(int row, int column) { setCurrentIndex(m_model->index(row, column)); }
  // What an empty list shows in its middle: what goes there and how (empty: nothing).
  void setEmptyHint(const QString& hint) {
    m_emptyHint = hint;
    viewport()->update();
  }
  const QString& emptyHint() const { return m_emptyHint; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ListModel* m_model;
  QString m_emptyHint;
};

}  // namespace mvgrab::app
