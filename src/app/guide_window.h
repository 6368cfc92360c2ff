#pragma once
// The user guide (Chinese), built into the program as a resource and shown in a
// window of ours: every copy (portable, installed, the demo's) can show it, whatever
// lies beside the program file, and no other program is needed to read it.

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace mvgrab::app {

// The guide's Markdown text as built into the program.
QString userGuideText();

class GuideWindow : public QDialog {
 public:
  explicit GuideWindow(QWidget* owner);

  QTextBrowser* browser() const { return m_browser; }

 private:
  QTextBrowser* m_browser = nullptr;
};

// The guide window of `owner` once shown; null before.
GuideWindow* userGuideOf(const QWidget* owner);
// Shows the guide window of `owner`: made at the first call, brought forward after.
GuideWindow* showUserGuide(QWidget* owner);

}  // namespace mvgrab::app
