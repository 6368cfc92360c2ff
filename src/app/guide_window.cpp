#include "app/guide_window.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFont>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace mvgrab::app {
namespace {

const QString kGuideResource = QStringLiteral(":/guide/user_guide.md");
const QString kWindowName = QStringLiteral("使用说明窗口");

// A face that has the Chinese characters, asked for by name; fontconfig falls back to
// any installed CJK face when none of these is there. A little larger than the
// window's own text, as a text meant to be read at length.
QFont guideFont() {
  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"),
                    QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("微软雅黑"),
                    QStringLiteral("Source Han Sans SC")});
  if (font.pointSizeF() > 0) font.setPointSizeF(std::max(font.pointSizeF() + 1.0, 11.0));
  return font;
}

// About eighty Chinese characters a line and most of a laptop's height, never more
// than the screen the owner is on can show.
QSize readableSize(const QWidget* owner) {
  QSize size(820, 680);
  const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (screen) size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  return size;
}

}  // namespace

QString userGuideText() {
  QFile guide(kGuideResource);
  if (!guide.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(guide.readAll());
}

GuideWindow::GuideWindow(QWidget* owner) : QDialog(owner) {
  setObjectName(kWindowName);
  setWindowTitle(QStringLiteral("MVGrab 使用说明"));
  // A window of its own beside the main window, not a box that blocks it: the user
  // reads the guide while trying what it says.
  setModal(false);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  setSizeGripEnabled(true);

  m_browser = new QTextBrowser(this);
  m_browser->setObjectName(QStringLiteral("使用说明"));
  m_browser->setAccessibleName(QStringLiteral("使用说明"));
  m_browser->setFont(guideFont());
  m_browser->setOpenLinks(false);
  m_browser->document()->setDocumentMargin(12);
  const QString text = userGuideText();
  if (text.isEmpty()) {
    m_browser->setPlainText(QStringLiteral("这个程序在构建时没有带上使用说明。"));
  } else {
    m_browser->setMarkdown(text);
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_browser);
  layout->addWidget(buttons);
  resize(readableSize(owner));
}

// By its name: the class has no meta-object of its own, so findChild<GuideWindow*>
// could not tell it from another dialog.
GuideWindow* userGuideOf(const QWidget* owner) {
  return dynamic_cast<GuideWindow*>(
      owner->findChild<QDialog*>(kWindowName, Qt::FindDirectChildrenOnly));
}

GuideWindow* showUserGuide(QWidget* owner) {
  GuideWindow* guide = userGuideOf(owner);
  if (!guide) guide = new GuideWindow(owner);
  guide->show();
  guide->raise();
  guide->activateWindow();
  return guide;
}

}  // namespace mvgrab::app
