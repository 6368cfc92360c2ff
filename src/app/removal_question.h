#pragma once
// The question "移除" and "全部移除" ask before they throw downloaded bytes away:
// delete them (the size named), keep them (the ".part" and its record stay, so the
// same file queued later goes on from them), or leave the rows as they are.

#include <QString>
#include <cstdint>

class QWidget;

namespace mvgrab::app {

enum class RemovalAnswer { deleteBytes, keepBytes, cancel };

// "已下载 12.3 MB" and the like: the size as the question names it.
QString downloadedSizeText(std::int64_t bytes);
// The question's text for `bytes` of the selected row, or of every row with `all`.
QString removalQuestionText(std::int64_t bytes, bool all);
// The delete button's caption: "删除已下载的部分（12.3 MB）".
QString deleteBytesCaption(std::int64_t bytes);

// Asks in a modal box over `parent` and returns the answer; closing the box is 取消.
RemovalAnswer askAboutDownloadedBytes(QWidget* parent, std::int64_t bytes, bool all);

}  // namespace mvgrab::app
