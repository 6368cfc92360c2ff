#pragma once
// A shown MainWindow wired to counting actions, its WindowControls, a recorder in
// place of the modal message box, and a way to run code on a worker thread while
// the test's (UI) thread keeps handling events.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/form_widgets.h"
#include "app/main_window.h"
#include "app/window_controls.h"

namespace mvgrab::testing {

using ActionMember = std::function<void()> WindowActions::*;

// Every action of WindowActions with its name.
inline const std::vector<std::pair<std::string, ActionMember>>& actionMembers() {
  static const std::vector<std::pair<std::string, ActionMember>> members = {
      {"windowCreated", &WindowActions::windowCreated},
      {"windowDestroyed", &WindowActions::windowDestroyed},
      {"singlePageRequest", &WindowActions::singlePageRequest},
      {"batchRequest", &WindowActions::batchRequest},
      {"queueSingleResults", &WindowActions::queueSingleResults},
      {"queueBatchResults", &WindowActions::queueBatchResults},
      {"startDownloading", &WindowActions::startDownloading},
      {"stopDownloading", &WindowActions::stopDownloading},
      {"progressTick", &WindowActions::progressTick},
  };
  return members;
}

// Every row action of the popup menu "右键": the name it counts under, and its item's.
inline const std::vector<std::pair<std::string, std::string>>& rowActionNames() {
  static const std::vector<std::pair<std::string, std::string>> names = {
      {"browseFolder", "浏览文件夹"}, {"openFile", "打开文件"},    {"removeRow", "移除"},
      {"removeAllRows", "全部移除"},  {"copyAddress", "复制地址"}, {"copyAllAddresses", "全部复制"},
      {"pauseRow", "暂停"},           {"continueRow", "继续"},     {"retryRow", "重试"},
  };
  return names;
}

// Actions that count their calls by name; `extra` runs after the count where set.
inline WindowActions countingActions(std::map<std::string, int>& counts,
                                     const WindowActions& extra = {}) {
  WindowActions actions;
  for (const auto& [name, member] : actionMembers()) {
    actions.*member = [&counts, name = name, then = extra.*member] {
      ++counts[name];
      if (then) then();
    };
  }
  for (const auto& [name, item] : rowActionNames()) {
    const auto extraAction = extra.rowActions.find(item);
    std::function<void()> then =
        extraAction == extra.rowActions.end() ? std::function<void()>() : extraAction->second;
    actions.rowActions[item] = [&counts, name = name, then] {
      ++counts[name];
      if (then) then();
    };
  }
  return actions;
}

struct MessageBoxCall {
  QString text, title;
  MessageIcon icon;
  std::thread::id thread;
};

// Runs `work` on a thread of its own while this thread handles events; a call that
// has not come back within five seconds ends the test program (a deadlock).
template <typename Work>
auto onWorker(Work work) -> decltype(work()) {
  auto result = std::async(std::launch::async, std::move(work));
  QDeadlineTimer deadline(5000);
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (deadline.hasExpired()) {
      std::fprintf(stderr, "a worker's call did not come back: deadlock\n");
      std::_Exit(1);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return result.get();
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { openWindow(); }
  void TearDown() override {
    delete window.data();
    controls.reset();
  }

  void openWindow(const WindowActions& extra = {}) {
    controls = std::make_unique<app::WindowControls>();
    WindowActions actions = countingActions(counts, extra);
    // The settings page's hooks are taken as given.
    actions.currentSettings = extra.currentSettings;
    actions.saveSettings = extra.saveSettings;
    actions.settingsSaveNote = extra.settingsSaveNote;
    actions.settingsFile = extra.settingsFile;
    actions.defaultFolder = extra.defaultFolder;
    actions.rowChoices = extra.rowChoices;
    actions.downloadedBytes = extra.downloadedBytes;
    actions.removeRows = extra.removeRows;
    window = new app::MainWindow(actions);
    controls->attach(*window);
    window->setMessageBoxPresenter(
        [this](const QString& text, const QString& title, MessageIcon icon) {
          messages.push_back({text, title, icon, std::this_thread::get_id()});
        });
    window->show();
  }

  const app::MainWindowForm& form() const { return window->form(); }

  // Counts of the actions that ran, without those that never did.
  std::map<std::string, int> ranActions() const {
    std::map<std::string, int> ran;
    for (const auto& [name, count] : counts) {
      if (count) ran[name] = count;
    }
    return ran;
  }

  std::unique_ptr<app::WindowControls> controls;
  QPointer<app::MainWindow> window;
  std::map<std::string, int> counts;
  std::vector<MessageBoxCall> messages;
};

}  // namespace mvgrab::testing
