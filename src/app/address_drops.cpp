#include "app/address_drops.h"

#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "app/main_window.h"

namespace mvgrab::app {

QString droppedAddress(const QMimeData& data) {
  if (data.hasUrls()) {
    for (const QUrl& url : data.urls()) {
      if (url.isValid() && !url.isEmpty()) return url.toString();
    }
  }
  if (data.hasText()) {
    for (const QString& line : data.text().split(QLatin1Char('\n'))) {
      const QString trimmed = line.trimmed();
      if (!trimmed.isEmpty()) return trimmed;
    }
  }
  return {};
}

AddressDrops::AddressDrops(MainWindow& window) : QObject(&window), m_window(window) {
  const MainWindowForm& form = window.form();
  // The page canvases take the drops that land on their other controls; the address
  // boxes would insert the text where it falls, so they are watched as well.
  for (QLineEdit* box : {form.编辑框1, form.编辑框2}) {
    box->parentWidget()->setAcceptDrops(true);
    box->parentWidget()->installEventFilter(this);
    box->installEventFilter(this);
  }
  // The combo box's own edit field would take the link as a quality.
  form.组合框1->lineEdit()->setAcceptDrops(false);
}

QLineEdit* AddressDrops::addressBoxOf(QObject* watched) const {
  const MainWindowForm& form = m_window.form();
  for (QLineEdit* box : {form.编辑框1, form.编辑框2}) {
    if (watched == box || watched == box->parentWidget()) return box;
  }
  return nullptr;
}

bool AddressDrops::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return QObject::eventFilter(watched, event);
  }
  QLineEdit* box = addressBoxOf(watched);
  auto* drop = static_cast<QDropEvent*>(event);
  const QString address = drop->mimeData() ? droppedAddress(*drop->mimeData()) : QString();
  if (box == nullptr || address.isEmpty()) {
    event->ignore();
    return true;
  }
  drop->acceptProposedAction();
  if (type == QEvent::Drop) {
    box->setText(address);
    box->setFocus(Qt::OtherFocusReason);
  }
  return true;
}

}  // namespace mvgrab::app
