#pragma once
// The keyboard on the download list (超级列表框3): Delete runs "移除", Enter
// "打开文件", Ctrl+C runs "复制地址", and the Menu key or Shift+F10 opens the popup
// menu "右键" at the selected row, so every list action can be reached without a mouse.

#include <QObject>

namespace mvgrab::app {

class MainWindow;

class DownloadListKeys : public QObject {
 public:
  // Watches the window's download list; owned by the window.
  explicit DownloadListKeys(MainWindow& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showMenuAtSelectedRow();
  MainWindow& m_window;
};

}  // namespace mvgrab::app
