/*
 * Keeps the records behind the two result lists and tells the window's controls when rows come or
 * go. Rows are drawn on demand: each ResultList is handed to its control as a row source, and
 * cellLook turns a record into a cell through resultCellOf. Work from other threads arrives
 * through postAppend and postClear, which post a lambda holding a weak pointer to m_self. Once the
 * destructor resets m_self, lock() fails and the posted change is dropped. append and clear report
 * each change as a row range after the vector has been updated.
 */
#include "resolver/result_lists.h"

#include <iterator>
#include <utility>

#include "text/encoding.h"

namespace mvgrab::resolver {
namespace {

// Both lists, in the order that show() and the destructor hand them to the controls.
const Control kLists[] = {Control::超级列表框1, Control::超级列表框2};

}  // namespace

// The title is built from the converted quality name, so quality Q of an MV titled T reads "[Q]T".
// The source pairs the page with the number qualityNumberOf gives for the row's key.
ResultRecord resultRecordOf(const QualityRow& row, const Text& mvTitle, const Text& pageAddress) {
  const Text name = text::cp936(row.quality);
  return {name, "[" + name + "]" + mvTitle, row.url, {pageAddress, qualityNumberOf(row.key)}};
}

CellLook resultCellOf(const ResultRecord& record, ResultColumn column) {
  switch (column) {
    case ResultColumn::quality:
      return {record.quality, {}, -1};
    case ResultColumn::title:
      // A record found in the archive gets the mark appended in full-width parentheses, and the
      // mark alone goes in the cell's second field.
      if (record.fetchedBefore) {
        const Text mark = text::cp936("已下载过");
        return {record.title + text::cp936("（") + mark + text::cp936("）"), mark, -1};
      }
      return {record.title, {}, -1};
    case ResultColumn::address:
      return {record.address, {}, -1};
  }
  // Reached only for a column outside the enum, since cellLook casts any int; the cell is then
  // empty.
  return {};
}

CellLook ResultList::cellLook(int row, int column) const {
  // The row is not checked: the control must ask only for rows below rowCount().
  return resultCellOf(m_records[row], static_cast<ResultColumn>(column));
}

ResultLists::ResultLists(ControlOperations& controls)
    : m_controls(controls), m_self(std::make_shared<ResultLists*>(this)) {
  // Both lists are registered as soon as the object exists, so the controls draw from these
  // records from the start.
  show();
}

ResultLists::~ResultLists() {
  m_self.reset();  // posted work finds the records gone
  // Handing null unhooks each control from its ResultList, which is destroyed along with this
  // object.
  for (Control list : kLists) m_controls.showRows(list, nullptr);
}

void ResultLists::show() {
  for (Control list : kLists) m_controls.showRows(list, listOf(list));
}

ResultList* ResultLists::listOf(Control list) {
  if (list == Control::超级列表框1) return &m_single;
  if (list == Control::超级列表框2) return &m_batch;
  return nullptr;
}

const ResultList& ResultLists::of(Control list) const {
  static const ResultList none;
  if (list == Control::超级列表框1) return m_single;
  if (list == Control::超级列表框2) return m_batch;
  return none;
}

void ResultLists::append(Control list, std::vector<ResultRecord> records) {
  ResultList* target = listOf(list);
  if (target == nullptr || records.empty()) return;
  // The change is reported as a range starting at the old count: appending 3 rows to a list of 5
  // reports rows 5 to 7 as inserted.
  const int first = target->count();
  const int added = static_cast<int>(records.size());
  target->m_records.insert(target->m_records.end(), std::make_move_iterator(records.begin()),
                           std::make_move_iterator(records.end()));
  m_controls.rowsChanged(list, RowChange::inserted, first, added);
}

void ResultLists::clear(Control list) {
  ResultList* target = listOf(list);
  if (target == nullptr) return;
  const int removed = target->count();
  target->m_records.clear();
  // shrink_to_fit releases the storage. The removal is reported only when rows existed, so
  // clearing an empty list sends nothing.
  target->m_records.shrink_to_fit();
  if (removed > 0) m_controls.rowsChanged(list, RowChange::removed, 0, removed);
}

void ResultLists::postAppend(Control list, std::vector<ResultRecord> records) {
  // The archive is asked here, on the caller's thread, before posting, so the window's thread only
  // moves the records.
  if (m_fetchedBefore) {
    for (ResultRecord& record : records) record.fetchedBefore = m_fetchedBefore(record);
  }
  // The lambda captures a weak pointer rather than this, so work that runs after destruction does
  // nothing. The records are moved into the lambda once.
  m_controls.post([self = std::weak_ptr(m_self), list, records = std::move(records)]() mutable {
    if (auto alive = self.lock()) (*alive)->append(list, std::move(records));
  });
}

void ResultLists::postClear(Control list) {
  m_controls.post([self = std::weak_ptr(m_self), list] {
    if (auto alive = self.lock()) (*alive)->clear(list);
  });
}

}  // namespace mvgrab::resolver
