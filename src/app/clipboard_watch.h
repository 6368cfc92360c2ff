#pragma once
// The clipboard watch: while it is on, an address of the site copied in any program
// fills the address box of the page that resolves it (an MV page → 编辑框1, a
// playlist or an artist's all-MV page → 编辑框2). It never starts a request, and
// what this program puts on the clipboard itself ("复制地址") is left alone.

#include <QObject>
#include <QString>
#include <optional>

#include "control/control_operations.h"

namespace mvgrab::app {

class MainWindow;

// The address box that `text` belongs in: a single http(s) address whose host (and
// port) is one of the site's two hosts, with one of the request markers; nothing
// for any other text.
std::optional<Control> addressBoxForCopiedText(const QString& text);

class ClipboardWatch : public QObject {
 public:
  explicit ClipboardWatch(MainWindow& window);

  void setEnabled(bool on) { m_enabled = on; }
  bool enabled() const { return m_enabled; }
  // The program is about to put `text` on the clipboard.
  void ownTextCopied(const QString& text) { m_ownText = text; }

 private:
  void clipboardChanged();

  MainWindow& m_window;
  bool m_enabled = false;
  QString m_ownText;
};

}  // namespace mvgrab::app
