/*
 * Serves the archive's finished files newest first as a table model. It reads one page of up to
 * 200 rows at a time through newestFirst, continuing below the id of the last row shown. Each
 * fetched page goes to askPresence, which checks the files with stat on a pool thread and queues
 * the answers back to the application's thread. takePresence applies them only when their ticket
 * matches the current query. refresh and setFilter clear the rows, raise the ticket and fetch the
 * first page again.
 */
#include "app/finished_model.h"

#include <sys/stat.h>

#include <QBrush>
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

namespace mvgrab::app {
namespace {

const char* const kHeads[kFinishedColumns] = {"标题", "清晰度", "大小", "完成时间", "位置"};

QString sizeText(std::int64_t bytes) {
  // Base 1024 with two decimals in the C locale, so 1536 bytes comes out as 1.50 KB.
  return QLocale::c().formattedDataSize(bytes, 2, QLocale::DataSizeTraditionalFormat);
}

QString timeText(std::int64_t seconds) {
  // Seconds since the epoch shown in local time, to the minute.
  return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

bool fileIsThere(const std::string& path) {
  struct stat info {};
  // True only for a regular file; a directory or a failing stat counts as gone.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

FinishedModel::FinishedModel(std::shared_ptr<archive::DownloadArchive> archive, QObject* parent)
    : QAbstractTableModel(parent), m_archive(std::move(archive)) {}

int FinishedModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FinishedModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kFinishedColumns;
}

QString FinishedModel::cellText(const Row& row, FinishedColumn column) const {
  switch (column) {
    case FinishedColumn::title:
      return row.title;
    case FinishedColumn::quality:
      return row.quality;
    case FinishedColumn::size:
      return sizeText(row.size);
    case FinishedColumn::finishedAt:
      return timeText(row.finishedAt);
    case FinishedColumn::location:
      // A gone file keeps its path, shown after the notice.
      return row.presence == Presence::gone ? QStringLiteral("文件已不在：") + row.path : row.path;
  }
  return {};
}

QVariant FinishedModel::data(const QModelIndex& index, int role) const {
  // An index past the fetched rows gets no data.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = m_rows[static_cast<std::size_t>(index.row())];
  const auto column = static_cast<FinishedColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      return cellText(row, column);
    case Qt::ToolTipRole:
      return row.presence == Presence::gone ? QStringLiteral("文件已不在") : row.path;
    case Qt::ForegroundRole:
      // Only gone rows are greyed; rows still asked or there keep the view's colour.
      if (row.presence == Presence::gone) return QBrush(Qt::gray);
      return {};
    case kIdRole:
      return QVariant::fromValue<qlonglong>(row.id);
    case kGoneRole:
      return row.presence == Presence::gone;
    default:
      return {};
  }
}

QVariant FinishedModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= kFinishedColumns)
    return {};
  return QString::fromUtf8(kHeads[section]);
}

void FinishedModel::setArchive(std::shared_ptr<archive::DownloadArchive> archive) {
  m_archive = std::move(archive);
  refresh();
}

std::vector<FinishedModel::Row> FinishedModel::fetchPage() const {
  if (!m_archive) return {};
  // Keyset paging: `before` is the id of the last row shown, or 0 when none is shown yet. This
  // relies on m_rows staying in falling id order.
  const std::int64_t before = m_rows.empty() ? 0 : m_rows.back().id;
  std::vector<Row> page;
  for (const archive::ArchivedFile& found :
       m_archive->newestFirst(m_filter.toStdString(), before, kPageRows)) {
    const archive::FinishedFile& file = found.file;
    page.push_back({found.id, QString::fromStdString(file.title),
                    QString::fromStdString(file.quality), QString::fromStdString(file.path),
                    file.size, file.finishedAt, Presence::asked});
  }
  return page;
}

bool FinishedModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !m_atEnd;
}

void FinishedModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || m_atEnd) return;
  std::vector<Row> page = fetchPage();
  // A short page means the query is exhausted. With 200 rows per page, 450 matching rows end on a
  // third page of 50, and canFetchMore then says no. A full last page costs one more, empty,
  // fetch.
  m_atEnd = static_cast<int>(page.size()) < kPageRows;
  if (page.empty()) return;
  const int first = rowCount();
  const int count = static_cast<int>(page.size());
  beginInsertRows({}, first, first + count - 1);
  std::move(page.begin(), page.end(), std::back_inserter(m_rows));
  endInsertRows();
  // Only the newly inserted range is sent for presence.
  askPresence(first, count);
}

void FinishedModel::setFilter(const QString& filter) {
  m_filter = filter;
  refresh();
}

void FinishedModel::refresh() {
  beginResetModel();
  // Raising the ticket here makes answers still in flight for the old rows drop out in
  // takePresence.
  ++m_ticket;
  m_rows.clear();
  // Gives back the memory of a long scroll, not just the elements.
  m_rows.shrink_to_fit();
  m_atEnd = false;
  m_presenceAsked = 0;
  endResetModel();
  // Loads the first page at once instead of waiting for the view to ask.
  fetchMore({});
}

std::optional<archive::ArchivedFile> FinishedModel::fileAt(int row) const {
  if (!m_archive || row < 0 || row >= rowCount()) return std::nullopt;
  // Reads the full row from the archive again by id, so it gets the archive's current answer
  // rather than the slim copy.
  return m_archive->row(m_rows[static_cast<std::size_t>(row)].id);
}

void FinishedModel::askPresence(int first, int count) {
  std::vector<std::pair<std::int64_t, std::string>> asked;
  // Ids and paths are copied out so the pool thread never touches m_rows.
  asked.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) {
    const Row& row = m_rows[static_cast<std::size_t>(i)];
    asked.emplace_back(row.id, row.path.toStdString());
  }
  // Counted down once per matched answer in takePresence; a reset sets it back to zero.
  m_presenceAsked += count;
  // The answers are taken on the window's thread, by this model while it lives.
  QPointer<FinishedModel> self(this);
  // The ticket is captured now, so these answers can be told apart after a later reset.
  QThreadPool::globalInstance()->start([self, ticket = m_ticket, asked = std::move(asked)] {
    std::vector<std::pair<std::int64_t, bool>> answers;
    answers.reserve(asked.size());
    for (const auto& [id, path] : asked) answers.emplace_back(id, fileIsThere(path));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, ticket, answers = std::move(answers)] {
          // The QPointer is checked on the application's thread, so a model deleted before the
          // answers arrive is never touched.
          if (self) self->takePresence(ticket, answers);
        },
        Qt::QueuedConnection);
  });
}

void FinishedModel::takePresence(std::uint64_t ticket,
                                 const std::vector<std::pair<std::int64_t, bool>>& answers) {
  if (ticket != m_ticket) return;  // asked for rows of an earlier query
  for (const auto& [id, there] : answers) {
    // Rows are in falling id order.
    const auto row =
        std::lower_bound(m_rows.begin(), m_rows.end(), id,
                         [](const Row& r, std::int64_t wanted) { return r.id > wanted; });
    // An id not found is skipped and does not lower the count.
    if (row == m_rows.end() || row->id != id) continue;
    row->presence = there ? Presence::there : Presence::gone;
    --m_presenceAsked;
    // Only gone rows are repainted, since asked and there look the same.
    if (!there) {
      const int index = static_cast<int>(row - m_rows.begin());
      emit dataChanged(this->index(index, 0), this->index(index, kFinishedColumns - 1));
    }
  }
  // Called once per answered page, even when no row changed.
  if (m_presenceListener) m_presenceListener();
}

}  // namespace mvgrab::app
