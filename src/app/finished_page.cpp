/*
 * Builds the 已完成 page: a filter box and a single-selection table over a FinishedModel, plus a menu
 * whose four actions work on the current row. The filter's trimmed text goes to the model on every
 * change, and activating a row opens its file. Removal asks one or two questions on the UI thread.
 * It then removes the archive row, and the file when asked, on a pool thread, and refreshes the
 * model back on the application's thread. downloadRecordOf converts an archived file's texts to
 * CP936 for the download list.
 */
#include "app/finished_page.h"

#include <unistd.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTableView>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>

#include "app/finished_model.h"
#include "text/encoding.h"

namespace mvgrab::app {
namespace {

bool askWithBox(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, QStringLiteral("已完成"), text,
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

}  // namespace

resolver::ResultRecord downloadRecordOf(const archive::ArchivedFile& finished) {
  const archive::FinishedFile& file = finished.file;
  // Every text field goes from UTF-8 to CP936; the quality number is passed unchanged.
  return {text::utf8ToCp936(file.quality),
          text::utf8ToCp936(file.title),
          text::utf8ToCp936(file.address),
          {text::utf8ToCp936(file.page), file.qualityNumber}};
}

FinishedPage::FinishedPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("已完成页"));
  // m_archive is still empty here, so the model shows no rows until setArchive.
  m_model = new FinishedModel(m_archive, this);
  m_filter = new QLineEdit(this);
  m_filter->setObjectName(QStringLiteral("已完成筛选"));
  m_filter->setPlaceholderText(QStringLiteral("按标题或地址筛选"));
  m_filter->setClearButtonEnabled(true);
  m_list = new QTableView(this);
  m_list->setObjectName(QStringLiteral("已完成列表"));
  m_list->setModel(m_model);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setTabKeyNavigation(false);
  m_list->verticalHeader()->hide();
  // Fixed row heights: the view never measures rows it does not show.
  m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_list->horizontalHeader()->setStretchLastSection(true);
  // Columns 0 to 3 get starting widths; the last one, 位置, stretches.
  m_list->setColumnWidth(0, 160);
  m_list->setColumnWidth(1, 48);
  m_list->setColumnWidth(2, 72);
  m_list->setColumnWidth(3, 112);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(m_filter);
  layout->addWidget(m_list);

  m_menu = new QMenu(QStringLiteral("已完成菜单"), this);
  m_menu->setObjectName(QStringLiteral("已完成菜单"));
  // Each caption is both the action's text and its object name. The member pointer is captured by
  // value, so each action calls its own slot.
  const std::pair<const char*, void (FinishedPage::*)()> items[] = {
      {"打开文件", &FinishedPage::openFile},
      {"浏览文件夹", &FinishedPage::browseFolder},
      {"重新下载", &FinishedPage::downloadAgain},
      {"从记录中删除", &FinishedPage::removeFromRecord}};
  for (const auto& [caption, action] : items) {
    QAction* item = m_menu->addAction(QString::fromUtf8(caption));
    item->setObjectName(QString::fromUtf8(caption));
    connect(item, &QAction::triggered, this, [this, action = action] { (this->*action)(); });
  }

  connect(m_filter, &QLineEdit::textChanged, this,
          [this](const QString& text) { m_model->setFilter(text.trimmed()); });
  // Double click and Enter.
  connect(m_list, &QAbstractItemView::activated, this, [this] { openFile(); });
  m_model->refresh();
}

void FinishedPage::setArchive(std::shared_ptr<archive::DownloadArchive> archive) {
  // The page keeps its own reference because removals use the archive directly, not through the
  // model.
  m_archive = archive;
  m_model->setArchive(std::move(archive));
}

void FinishedPage::refresh() { m_model->refresh(); }

int FinishedPage::selectedRow() const {
  const QModelIndex current = m_list->currentIndex();
  // -1 when no row is current; fileAt then gives nothing, and every menu action returns without
  // acting.
  return current.isValid() ? current.row() : -1;
}

void FinishedPage::openFile() {
  const auto file = m_model->fileAt(selectedRow());
  if (!file) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file->file.path)));
}

void FinishedPage::browseFolder() {
  const auto file = m_model->fileAt(selectedRow());
  if (!file) return;
  // Only the path text is used, so the folder is found without the file existing.
  const QString folder = QFileInfo(QString::fromStdString(file->file.path)).absolutePath();
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void FinishedPage::downloadAgain() {
  const auto file = m_model->fileAt(selectedRow());
  // With no handler set, nothing happens.
  if (file && m_downloadAgain) m_downloadAgain(*file);
}

void FinishedPage::removeFromRecord() {
  const auto file = m_model->fileAt(selectedRow());
  if (!file || !m_archive) return;
  // A Question set by a test replaces the message box.
  const Question ask =
      m_question ? m_question : [this](const QString& text) { return askWithBox(this, text); };
  const QString title = QString::fromStdString(file->file.title);
  if (!ask(QStringLiteral("从下载记录中删除“%1”？").arg(title))) return;
  // The file question is asked only after a yes to the first. A no here keeps the file but still
  // removes the row.
  const bool fileToo =
      ask(QStringLiteral("同时删除文件“%1”吗？").arg(QString::fromStdString(file->file.path)));
  // Off the window's thread: the file may lie on a slow disk, and another program
  // may be writing the archive.
  QPointer<FinishedPage> self(this);
  QThreadPool::globalInstance()->start(
      [self, archive = m_archive, id = file->id, path = file->file.path, fileToo] {
        archive->remove(id);
        if (fileToo) ::unlink(path.c_str());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self] {
              // If the page was deleted, there is nothing to refresh.
              if (!self) return;
              self->refresh();
              // The listener runs after the first page has been read again; presence answers may
              // still be pending.
              if (self->m_removed) self->m_removed();
            },
            Qt::QueuedConnection);
      });
}

// Opens at the position the event carries, whether it came from the pointer or the keyboard.
void FinishedPage::contextMenuEvent(QContextMenuEvent* event) { m_menu->popup(event->globalPos()); }

}  // namespace mvgrab::app
