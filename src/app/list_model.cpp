/*
 * Serves one list's cells to a Qt view in one of two modes: its own cells, kept in m_rows and
 * changed by the setters, or cells read from a RowSource on each data() call, in which mode the
 * setters do nothing. showRows switches modes with a model reset. After that, rowsChanged must
 * follow each change of the source, so the remembered row count keeps pace with what the view has
 * been told.
 */
#include "app/list_model.h"

#include <utility>

#include "app/item_delegates.h"
#include "app/qt_text.h"

namespace mvgrab::app {

ListModel::ListModel(QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles)) {}

int ListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  // In source mode this is m_sourceRows and not the source's live count, so the view only sees
  // counts announced through rowsChanged.
  return m_source ? m_sourceRows : static_cast<int>(m_rows.size());
}

int ListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_titles.size());
}

CellLook ListModel::lookAt(int row, int column) const {
  // A row the source has dropped and not yet told of draws empty.
  if (row >= m_source->rowCount()) return {};
  return m_source->cellLook(row, column);
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !validCell(index.row(), index.column())) return {};
  if (m_source) {
    // Only the display, edit, tool-tip and percent roles come from the look; any other role gets
    // an empty variant.
    if (role != Qt::DisplayRole && role != Qt::EditRole && role != Qt::ToolTipRole &&
        role != kPercentRole) {
      return {};
    }
    const CellLook look = lookAt(index.row(), index.column());
    if (role == Qt::ToolTipRole) return look.toolTip.empty() ? QVariant() : toQString(look.toolTip);
    // A negative value means no bar: the percent role stays empty and ProgressBarCells draws none.
    if (role == kPercentRole) return look.value >= 0 ? QVariant(look.value) : QVariant();
    return toQString(look.text);
  }
  const Cell& cell = m_rows[index.row()][index.column()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell.text;
    case Qt::ToolTipRole:
      return cell.toolTip.isEmpty() ? QVariant() : cell.toolTip;
    case kPercentRole:
      return cell.value >= 0 ? QVariant(cell.value) : QVariant();
    default:
      return {};
  }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
      section < m_titles.size()) {
    return m_titles[section];
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return index.column() == 0 ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

int ListModel::appendRow(const QString& column0) {
  if (m_source) return -1;
  const int row = static_cast<int>(m_rows.size());
  beginInsertRows({}, row, row);
  // Each new row gets one empty cell per title, with value -1, so every column that validCell
  // accepts exists in every row.
  m_rows.emplace_back(static_cast<std::size_t>(columnCount()));
  m_rows.back()[0].text = column0;
  endInsertRows();
  return row;
}

QString ListModel::text(int row, int column) const {
  if (!validCell(row, column)) return {};
  return m_source ? toQString(lookAt(row, column).text) : m_rows[row][column].text;
}

void ListModel::setText(int row, int column, const QString& text) {
  // The setters silently refuse in source mode and for cells out of range; each one signals
  // dataChanged for only the cell and role it changed.
  if (m_source || !validCell(row, column)) return;
  m_rows[row][column].text = text;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::DisplayRole, Qt::EditRole});
}

void ListModel::setToolTip(int row, int column, const QString& text) {
  if (m_source || !validCell(row, column)) return;
  m_rows[row][column].toolTip = text;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {Qt::ToolTipRole});
}

void ListModel::setValue(int row, int column, int value) {
  if (m_source || !validCell(row, column)) return;
  m_rows[row][column].value = value;
  const QModelIndex changed = index(row, column);
  emit dataChanged(changed, changed, {kPercentRole});
}

void ListModel::removeRow(int row) {
  if (m_source || !validCell(row, 0)) return;
  beginRemoveRows({}, row, row);
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
}

void ListModel::removeAll() {
  // With no rows there is nothing to reset, so no signal is sent.
  if (m_source || m_rows.empty()) return;
  beginResetModel();
  m_rows.clear();
  endResetModel();
}

void ListModel::showRows(const RowSource* source) {
  beginResetModel();
  // Own rows are dropped on every switch, so returning to own cells with null starts empty.
  m_rows.clear();
  m_source = source;
  m_sourceRows = source ? source->rowCount() : 0;
  endResetModel();
}

void ListModel::rowsChanged(RowChange change, int first, int count) {
  if (!m_source || count <= 0 || first < 0) return;
  switch (change) {
    case RowChange::inserted:
      // Inserting at the end is allowed: with 5 known rows, first may be 5 but not 6. A call out
      // of range is ignored and leaves the count alone.
      if (first > m_sourceRows) return;
      beginInsertRows({}, first, first + count - 1);
      m_sourceRows += count;
      endInsertRows();
      break;
    case RowChange::removed:
      // A removal must lie within the known rows: with 5 rows, first 3 and count 2 passes, but
      // first 4 and count 2 is ignored.
      if (first + count > m_sourceRows) return;
      beginRemoveRows({}, first, first + count - 1);
      m_sourceRows -= count;
      endRemoveRows();
      break;
    case RowChange::changed:
      if (first + count > m_sourceRows) return;
      // The notification covers every column of the changed rows.
      emit dataChanged(index(first, 0), index(first + count - 1, columnCount() - 1));
      break;
  }
}

}  // namespace mvgrab::app
