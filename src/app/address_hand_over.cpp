#include "app/address_hand_over.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <unordered_set>

#include "app/form_widgets.h"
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
  window.form().选择夹1->setCurrentIndex(page);
  box->setText(QString::fromStdString(address));
  Q_EMIT box->returnPressed();
}

// The addresses handed over and not entered yet. MV addresses are entered a few
// at a time, the window's events running between (thousands handed over at once
// leave the window answering); a list address waits until the list resolution
// before it has ended (a list request would end it), looked for from the window's
// thread. An address already waiting is not taken again. Belongs to the window
// and goes with it.
class WaitingAddresses : public QObject {
 public:
  explicit WaitingAddresses(MainWindow& window) : QObject(&window), m_window(window) {
    m_videoTurn.setInterval(0);
    connect(&m_videoTurn, &QTimer::timeout, this, [this] { enterVideos(); });
    m_look.setInterval(kLookForTheListsEnd);
    connect(&m_look, &QTimer::timeout, this, [this] { enterNextList(); });
  }
  void add(const std::string& address, resolver::AddressKind kind) {
    if (!m_waiting.insert(address).second) return;  // waiting already
    if (kind == resolver::AddressKind::video) {
      m_videos.push_back(address);
      if (!m_videoTurn.isActive()) m_videoTurn.start();
    } else {
      m_lists.push_back(address);
      enterNextList();
    }
  }

 private:
  void enterVideos() {
    QElapsedTimer turn;
    turn.start();
    // A request may show a box, and the window (with this) may go meanwhile.
    const QPointer<WaitingAddresses> alive(this);
    while (!m_videos.empty() && turn.elapsed() < kVideoTurnMs) {
      const std::string address = std::move(m_videos.front());
      m_videos.pop_front();
      m_waiting.erase(address);
      enter(m_window, m_window.form().编辑框1, 0, address);
      if (alive == nullptr) return;
    }
    if (m_videos.empty()) m_videoTurn.stop();
  }
  void enterNextList() {
    if (!m_lists.empty() && !listResolutionGoing()) {
      const std::string address = std::move(m_lists.front());
      m_lists.pop_front();
      m_waiting.erase(address);
      enter(m_window, m_window.form().编辑框2, 1, address);
    }
    if (m_lists.empty()) {
      m_look.stop();
    } else if (!m_look.isActive()) {
      m_look.start();
    }
  }

  // How long one turn of the window's thread enters MV addresses: well within the
  // time a user notices.
  static constexpr qint64 kVideoTurnMs = 20;

  MainWindow& m_window;
  std::deque<std::string> m_videos;
  std::deque<std::string> m_lists;
  std::unordered_set<std::string> m_waiting;  // in either queue
  QTimer m_videoTurn;
  QTimer m_look;
};

QPointer<WaitingAddresses> g_waiting;  // the window's thread only

}  // namespace

void enterAddressesInProgramWindow(const std::vector<std::string>& addresses) {
  MainWindow* window = programWindow();
  if (window == nullptr) return;
  if (g_waiting == nullptr || g_waiting->parent() != window) {
    g_waiting = new WaitingAddresses(*window);
  }
  // Each address once, however often it comes: an address entered at once (the
  // first list) is not waiting any more when its copies come.
  std::unordered_set<std::string> given;
  for (const std::string& address : addresses) {
    if (!given.insert(address).second) continue;
    const resolver::AddressKind kind = resolver::addressKindOf(text::utf8ToCp936(address));
    if (kind == resolver::AddressKind::none) continue;
    g_waiting->add(address, kind);
  }
}

}  // namespace mvgrab::app
