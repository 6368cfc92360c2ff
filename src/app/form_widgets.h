#pragma once
// The widgets the form needs beyond Qt's own.

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <vector>

namespace mvgrab::app {

// A tab control whose pages place their controls relative to the tab control's
// own top-left corner, tab strip included: each page holds a canvas of the tab
// control's size, moved up and left by the page's offset, and controls go on it.
class TabControl : public QTabWidget {
 public:
  explicit TabControl(QWidget* parent) : QTabWidget(parent) {}
  // Adds a page and returns its canvas.
  QWidget* addCanvasPage(const QString& title);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void placeCanvases();
  std::vector<QWidget*> m_canvases;
};

// A group box whose caption is drawn in a colour of its own, without handing that
// colour down to the controls inside it.
class CaptionGroupBox : public QGroupBox {
 public:
  CaptionGroupBox(const QString& caption, QColor captionColour, QWidget* parent)
      : QGroupBox(caption, parent), m_captionColour(captionColour) {}
  QColor captionColour() const { return m_captionColour; }

 protected:
  void initStyleOption(QStyleOptionGroupBox* option) const override;

 private:
  QColor m_captionColour;
};

// A one-line label that never cuts its text at the edge: what does not fit ends
// in "…", and the whole text is its tool tip. text() stays the whole text.
class ElidingLabel : public QLabel {
 public:
  ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setToolTip(text); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace mvgrab::app
