#pragma once
// The rows of the page "已完成": the archive's finished files, newest first, as a
// model over the archive's query, fetched a page at a time as the view scrolls (the
// table is never copied whole: 100 000 rows open as fast as 200).
//
// A row whose file is no longer there is greyed and says "文件已不在". Whether a
// file is there is looked up on a pool thread, never on the window's: each page of
// rows is handed over as it is fetched and the answers come back with the ticket of
// the query they were asked under; answers of an earlier filter are dropped.

#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/download_archive.h"

namespace mvgrab::app {

enum class FinishedColumn : int { title = 0, quality = 1, size = 2, finishedAt = 3, location = 4 };
inline constexpr int kFinishedColumns = 5;

class FinishedModel : public QAbstractTableModel {
 public:
  // Rows fetched at a time.
  static constexpr int kPageRows = 200;
  // Sizes, times and paths for roles beside the shown text.
  static constexpr int kIdRole = Qt::UserRole + 1;    // the row's id in the archive
  static constexpr int kGoneRole = Qt::UserRole + 2;  // true: the file is no longer there

  explicit FinishedModel(std::shared_ptr<archive::DownloadArchive> archive,
                         QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

  // Shows only the rows whose title or address holds `filter` (empty: every row),
  // from the newest again.
  void setFilter(const QString& filter);
  QString filter() const { return m_filter; }
  // Reads the archive again from the newest (after a row was added or removed).
  void refresh();
  // Another archive (none: no rows), read from the newest.
  void setArchive(std::shared_ptr<archive::DownloadArchive> archive);

  // The archive's whole row behind a shown row; nothing for a row not shown.
  std::optional<archive::ArchivedFile> fileAt(int row) const;
  // Called when a page's presence answers have arrived (tests wait on it).
  void setPresenceListener(std::function<void()> listener) {
    m_presenceListener = std::move(listener);
  }
  // Rows whose presence is still being looked up.
  int presenceAsked() const { return m_presenceAsked; }

 private:
  enum class Presence : std::uint8_t { asked, there, gone };
  // What a row shows: a slim copy of its archive row.
  struct Row {
    std::int64_t id = 0;
    QString title, quality, path;
    std::int64_t size = 0;
    std::int64_t finishedAt = 0;
    Presence presence = Presence::asked;
  };

  std::vector<Row> fetchPage() const;
  void askPresence(int first, int count);
  void takePresence(std::uint64_t ticket,
                    const std::vector<std::pair<std::int64_t, bool>>& answers);
  QString cellText(const Row& row, FinishedColumn column) const;

  std::shared_ptr<archive::DownloadArchive> m_archive;
  QString m_filter;
  std::vector<Row> m_rows;
  bool m_atEnd = false;
  std::uint64_t m_ticket = 0;  // raised by every new query
  int m_presenceAsked = 0;
  std::function<void()> m_presenceListener;
};

}  // namespace mvgrab::app
