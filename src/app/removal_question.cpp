/*
 * Turns a byte count into the size named in the removal question and its delete button, and asks
 * that question in a window-modal box whose three buttons map to RemovalAnswer.
 */
#include "app/removal_question.h"

#include <QMessageBox>
#include <QPushButton>

namespace mvgrab::app {

// Binary units: 1536 bytes give "1.5 KB" and 5 GiB gives "5.00 GB"; anything under one MiB, zero
// included, is shown in KB.
QString downloadedSizeText(std::int64_t bytes) {
  constexpr double kKiB = 1024.0, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  const auto value = static_cast<double>(bytes);
  if (value >= kGiB) return QStringLiteral("%1 GB").arg(value / kGiB, 0, 'f', 2);
  if (value >= kMiB) return QStringLiteral("%1 MB").arg(value / kMiB, 0, 'f', 1);
  return QStringLiteral("%1 KB").arg(value / kKiB, 0, 'f', 1);
}

QString removalQuestionText(std::int64_t bytes, bool all) {
  const QString size = downloadedSizeText(bytes);
  return all ? QStringLiteral(
                   "下载列表中未完成的项目已下载 %1。\n移除全部项目时，已下载的部分如何处理？")
                   .arg(size)
             : QStringLiteral("所选项目已下载 %1。\n移除时，已下载的部分如何处理？").arg(size);
}

QString deleteBytesCaption(std::int64_t bytes) {
  return QStringLiteral("删除已下载的部分（%1）").arg(downloadedSizeText(bytes));
}

RemovalAnswer askAboutDownloadedBytes(QWidget* parent, std::int64_t bytes, bool all) {
  QMessageBox box(QMessageBox::Question, all ? QStringLiteral("全部移除") : QStringLiteral("移除"),
                  removalQuestionText(bytes, all), QMessageBox::NoButton, parent);
  box.setInformativeText(
      QStringLiteral("保留：文件的已下载部分留在下载文件夹中，"
                     "以后再次添加同一文件时继续下载。"));
  // The buttons are kept by pointer and compared with clickedButton, because for custom buttons
  // the value exec returns does not name them.
  QPushButton* drop = box.addButton(deleteBytesCaption(bytes), QMessageBox::DestructiveRole);
  QPushButton* keep = box.addButton(QStringLiteral("保留"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
  // Enter keeps the bytes: nothing is lost by a key pressed too fast.
  box.setDefaultButton(keep);
  box.setEscapeButton(cancel);
  box.setWindowModality(Qt::WindowModal);
  box.exec();
  if (box.clickedButton() == drop) return RemovalAnswer::deleteBytes;
  if (box.clickedButton() == keep) return RemovalAnswer::keepBytes;
  // Esc or the close box reports the escape button, and no button at all also lands here.
  return RemovalAnswer::cancel;
}

}  // namespace mvgrab::app
