#pragma once
// The form at more than its own size: every control keeps its form
// place and size while the window has its minimum size; given more room, the lists
// and their group boxes take it, the controls beside or below them move along with
// the edge they sit on, and each list's title column takes the extra width.

#include <QRect>
#include <QSize>
#include <vector>

#include "app/main_window_form.h"

class QTableView;
class QWidget;

namespace mvgrab::app {

class FormStretch {
 public:
  // Records the form geometry of `form`'s controls; call right after buildForm.
  explicit FormStretch(const MainWindowForm& form);

  // Places every control for a window `extra` larger than its minimum size (each
  // dimension at least 0).
  void apply(QSize extra);

  // What the stretch has added to each list's title column (in list order): a
  // width kept across a restart holds it, so the window gives it again only when
  // it is given back (restoreTaken with the kept figures).
  std::vector<int> taken() const;
  void restoreTaken(const std::vector<int>& taken);

 private:
  enum Anchor : unsigned {
    kMoveRight = 1,     // sits on the right edge
    kMoveDown = 2,      // sits on the bottom edge
    kGrowWidth = 4,     // spans the width
    kGrowHeight = 8,    // spans the height
    kKeepCentred = 16,  // stays in the middle (the about page's box)
  };
  struct Placed {
    QWidget* widget;
    QRect onForm;
    unsigned anchors;
  };
  struct TitleColumn {
    QTableView* list;
    int column;
    int taken = 0;  // what the stretch has added to the user's width
  };

  void add(QWidget* widget, unsigned anchors);

  std::vector<Placed> m_placed;
  std::vector<TitleColumn> m_titleColumns;
  QWidget* m_statusPart;
  int m_statusPartWidth;
};

}  // namespace mvgrab::app
