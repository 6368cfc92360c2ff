#pragma once
// The page "已完成": every file the program (the window or mvgrab-cli) finished, from
// the archive, newest first, with a filter box that matches title or address as the
// user types. Double click or Enter opens a row's file; its menu opens the file or
// its folder, queues it again in 下载项目 (重新下载), or removes it from the record
// (从记录中删除; the file too, when the user says so to a second question).
//
// Files are deleted and rows removed on a pool thread; the page reads the archive
// again when that is done. The page never waits on the disk for a file.

#include <QWidget>
#include <functional>
#include <memory>

#include "archive/download_archive.h"
#include "resolver/result_lists.h"

class QLineEdit;
class QMenu;
class QAction;
class QTableView;

namespace mvgrab::app {

class FinishedModel;

// The download list's record for a finished file queued again: its title, its
// address, and the MV page and quality that renew an expired address.
resolver::ResultRecord downloadRecordOf(const archive::ArchivedFile& finished);

class FinishedPage : public QWidget {
 public:
  // Queues a finished file in 下载项目 again.
  using DownloadAgain = std::function<void(const archive::ArchivedFile&)>;
  // Asks the user a yes/no question (UTF-8 words shown as they are); true for yes.
  using Question = std::function<bool(const QString& text)>;

  // Shows no row until it is given an archive.
  explicit FinishedPage(QWidget* parent);

  void setArchive(std::shared_ptr<archive::DownloadArchive> archive);
  void setDownloadAgain(DownloadAgain action) { m_downloadAgain = std::move(action); }
  // Tests answer the questions of 从记录中删除 without a box.
  void setQuestion(Question question) { m_question = std::move(question); }
  // Called when a removal has been carried out and the rows read again.
  void setRemovalListener(std::function<void()> listener) { m_removed = std::move(listener); }

  // Reads the archive again (a file was finished meanwhile).
  void refresh();

  // The menu's actions on the selected row.
  void openFile();
  void browseFolder();
  void downloadAgain();
  void removeFromRecord();

  QLineEdit* filterBox() const { return m_filter; }
  QTableView* list() const { return m_list; }
  FinishedModel* model() const { return m_model; }
  QMenu* menu() const { return m_menu; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int selectedRow() const;

  std::shared_ptr<archive::DownloadArchive> m_archive;
  FinishedModel* m_model;
  QLineEdit* m_filter;
  QTableView* m_list;
  QMenu* m_menu;
  DownloadAgain m_downloadAgain;
  Question m_question;
  std::function<void()> m_removed;
};

}  // namespace mvgrab::app
