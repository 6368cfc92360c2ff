#pragma once
// The window's events routed to the subsystems that own them. Each member is the
// named handler of one row of the window's event table; an empty one does nothing.
// The wiring (app/wiring.cpp) fills them; the window only calls them.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/app_settings.h"
#include "archive/download_archive.h"
#include "download/download_rows.h"

namespace mvgrab {

struct WindowActions {
  // All controls exist, before the event loop (after the balloon tip is attached).
  std::function<void()> windowCreated;
  // The window is about to be destroyed; its controls still hold their contents.
  std::function<void()> windowDestroyed;
  std::function<void()> singlePageRequest;   // 按钮1 clicked, Enter in 编辑框1
  std::function<void()> batchRequest;        // 按钮2 clicked, Enter in 编辑框2
  std::function<void()> queueSingleResults;  // 按钮3 clicked
  std::function<void()> queueBatchResults;   // 按钮4 clicked
  std::function<void()> startDownloading;    // 按钮5 clicked
  std::function<void()> stopDownloading;     // 按钮6 clicked
  std::function<void()> progressTick;        // 时钟1 tick
  // "清空列表" of 超级列表框1 or 超级列表框2: empties the records the list draws.
  std::function<void(Control)> clearResultList;
  // "重新下载" of 超级列表框1 or 超级列表框2: queues the selected row even when it was
  // fetched before.
  std::function<void(Control)> downloadResultAgain;
  // The items of the popup menu "右键" of 超级列表框3 by the names the form gives
  // them (UTF-8: "浏览文件夹", "移除", "暂停", ...): each item the form makes runs the
  // handler of its name, so a new item needs only the form and its handler.
  std::map<std::string, std::function<void()>> rowActions;
  // Which of "暂停", "继续", "重试" fit the selected row, asked as "右键" opens (the
  // others greyed); unset: all fit.
  std::function<download::RowChoices()> rowChoices;
  // "移除" (`all` false: the selected row) and "全部移除" (`all` true): the bytes
  // they would throw away, asked first, and the removal with the user's answer.
  // Unset: the row actions of those names run.
  std::function<std::int64_t(bool all)> downloadedBytes;
  std::function<void(bool all, download::PartialFile partial)> removeRows;

  // The page "设置": the settings it shows, and 保存 with values that passed the
  // checks (returns what went wrong, UTF-8; empty when they are saved and applied).
  std::function<app::AppSettings()> currentSettings;
  std::function<std::string(const app::AppSettings&)> saveSettings;
  // After a save that succeeded: what it did beyond writing the values (UTF-8), if anything.
  std::function<std::string()> settingsSaveNote;
  std::string settingsFile;   // where they are saved, shown on the page
  std::string defaultFolder;  // the download folder while 下载文件夹 is empty

  // The page "已完成": the archive it shows (none: no rows), and 重新下载 of one of
  // its files, which queues it in 下载项目.
  std::shared_ptr<archive::DownloadArchive> archive;
  std::function<void(const archive::ArchivedFile&)> downloadAgain;
};

}  // namespace mvgrab
