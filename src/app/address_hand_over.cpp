#include "app/address_hand_over.h"

#include <QApplication>
#include <QLineEdit>

#include "app/form_widgets.h"
#include "app/main_window.h"
#include "resolver/resolver.h"
#include "text/encoding.h"

namespace mvgrab::app {
namespace {

MainWindow* programWindow() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QStringLiteral("MainWindow")) {
      return static_cast<MainWindow*>(widget);
    }
  }
  return nullptr;
}

}  // namespace

void enterAddressesInProgramWindow(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    // Looked up for each: a request may show a box, and the window may close meanwhile.
    MainWindow* window = programWindow();
    if (window == nullptr) return;
    const resolver::AddressKind kind = resolver::addressKindOf(text::utf8ToCp936(address));
    if (kind == resolver::AddressKind::none) continue;
    const bool single = kind == resolver::AddressKind::video;
    QLineEdit* box = single ? window->form().编辑框1 : window->form().编辑框2;
    window->form().选择夹1->setCurrentIndex(single ? 0 : 1);
    box->setText(QString::fromStdString(address));
    // The box's own Enter, so the request is the one typing the address would make.
    Q_EMIT box->returnPressed();
  }
}

}  // namespace mvgrab::app
