/*
 * Holds the archive messages as two constant tables, English and Chinese, and hands out one of
 * them by language. archiveMessages asks messageLanguage() on every call, so it follows whatever
 * language the messages currently use.
 */
#include "cli/archive_messages.h"

namespace mvgrab::cli {
namespace {

// Each Chinese entry keeps the same %s or %d slot as its English one.
constexpr ArchiveMessages kEnglish = {
    .inArchive = "%s: already downloaded (in the download archive)",
    .inArchiveCount = "%d downloaded before",
    .archiveForm = "--download-archive takes a database file",
    .noRows = "no finished file recorded",
    .headFinished = "finished",
    .headQuality = "quality",
    .headSize = "size",
    .headTitle = "title",
    .headPath = "where",
    .fileGone = " (file no longer there)",
};

constexpr ArchiveMessages kChinese = {
    .inArchive = "%s：已下载过（见下载记录）",
    .inArchiveCount = "%d 已下载过",
    .archiveForm = "--download-archive 需要一个数据库文件",
    .noRows = "没有已完成的下载记录",
    .headFinished = "完成时间",
    .headQuality = "清晰度",
    .headSize = "大小",
    .headTitle = "标题",
    .headPath = "位置",
    .fileGone = "（文件已不在）",
};

}  // namespace

const ArchiveMessages& archiveMessagesIn(Language language) {
  // Any language other than Chinese gets the English table.
  return language == Language::chinese ? kChinese : kEnglish;
}

const ArchiveMessages& archiveMessages() { return archiveMessagesIn(messageLanguage()); }

}  // namespace mvgrab::cli
