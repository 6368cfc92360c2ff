#include "app/address_hand_over.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <deque>

#include "app/main_window.h"
#include "app/wiring.h"
#include "resolver/resolver.h"
#include "text/encoding.h"

namespace mvgrab::app {
namespace {

// How often a waiting list address looks whether the list before it was resolved.
constexpr auto kLookForTheListsEnd = std::chrono::milliseconds(100);

MainWindow* programWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QStringLiteral("MainWindow")) {
      return static_cast<MainWindow*>(widget);
    }
  }
  return nullptr;
}

// Typed into `box` on its page, and the box's own Enter, so the request is the one
// typing the address would make.
void enter(MainWindow& window, QLineEdit* box, int page, const std::string& address) {
  window.setCurrentPage(page);
  box->setText(QString::fromStdString(address));
  Q_EMIT box->returnPressed();
}

// The list addresses handed over and not entered yet: a list request ends the list
// resolution before it, so each waits until the one before has ended. The list
// run ends on a thread of its own; its end is looked for from the window's thread.
// Belongs to the window and goes with it.
class WaitingLists : public QObject {
 public:
  explicit WaitingLists(MainWindow& window) : QObject(&window), m_window(window) {
    m_look.setInterval(kLookForTheListsEnd);
    connect(&m_look, &QTimer::timeout, this, [this] { enterNext(); });
  }
  void add(const std::string& address) {
    m_waiting.push_back(address);
    enterNext();
  }

 private:
  void enterNext() {
    if (!m_waiting.empty() && !listResolutionGoing()) {
      enter(m_window, m_window.form().编辑框2, 1, m_waiting.front());
      m_waiting.pop_front();
    }
    if (m_waiting.empty()) {
      m_look.stop();
    } else if (!m_look.isActive()) {
      m_look.start();
    }
  }

  MainWindow& m_window;
  std::deque<std::string> m_waiting;
  QTimer m_look;
};

QPointer<WaitingLists> g_waitingLists;  // the window's thread only

}  // namespace

void enterAddressesInProgramWindow(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    // Looked up for each: a request may show a box, and the window may close meanwhile.
    MainWindow* window = programWindow();
    if (window == nullptr) return;
    const resolver::AddressKind kind = resolver::addressKindOf(text::utf8ToCp936(address));
    if (kind == resolver::AddressKind::none) continue;
    if (kind == resolver::AddressKind::video) {
      enter(*window, window->form().编辑框1, 0, address);
      continue;
    }
    if (g_waitingLists == nullptr || g_waitingLists->parent() != window) {
      g_waitingLists = new WaitingLists(*window);
    }
    g_waitingLists->add(address);
  }
}

}  // namespace mvgrab::app
