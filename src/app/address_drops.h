#pragma once
// A link dropped on the page "单页解析" or "批量解析" (a link dragged from a browser,
// text/uri-list or plain text) fills that page's address box, 编辑框1 or 编辑框2,
// replacing what it held.

#include <QObject>

class QLineEdit;
class QMimeData;

namespace mvgrab::app {

class MainWindow;

class AddressDrops : public QObject {
 public:
  // Watches the two pages and their address boxes; owned by the window.
  explicit AddressDrops(MainWindow& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLineEdit* addressBoxOf(QObject* watched) const;
  MainWindow& m_window;
};

// The address a drop carries: its first link, else the first line of its text,
// trimmed; empty when it carries neither.
QString droppedAddress(const QMimeData& data);

}  // namespace mvgrab::app
