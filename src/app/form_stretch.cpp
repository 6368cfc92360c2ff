/*
 * Records each form widget's geometry and anchor set, then on each apply places it again from that
 * recorded geometry, moved and grown by the given extra size. It also widens each list's title
 * column by part of the extra width. It remembers how much it added, so the next apply takes that
 * off first. The status part widens by the full extra width.
 */
#include "app/form_stretch.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QWidget>
#include <algorithm>

#include "app/finished_page.h"
#include "app/form_widgets.h"
#include "app/report_list.h"
#include "app/settings_page.h"

namespace mvgrab::app {

FormStretch::FormStretch(const MainWindowForm& form)
    : m_statusPart(form.statusPart), m_statusPartWidth(form.statusPart->width()) {
  const unsigned grow = kGrowWidth | kGrowHeight;
  const unsigned corner = kMoveRight | kMoveDown;
  add(form.选择夹1, grow);

  add(form.分组框1, kGrowWidth);
  add(form.编辑框1, kGrowWidth);
  add(form.按钮1, kMoveRight);
  add(form.分组框4, grow);
  add(form.超级列表框1, grow);
  add(form.分组框5, kMoveDown);  // 单选框4 lies inside it
  for (QWidget* radio : {form.单选框1, form.单选框2, form.单选框3}) add(radio, kMoveDown);
  add(form.按钮3, corner);

  add(form.分组框2, kGrowWidth);
  add(form.编辑框2, kGrowWidth);
  add(form.分组框7, kMoveRight);
  add(form.组合框1, kMoveRight);
  add(form.选择框3, kMoveRight);
  add(form.分组框3, grow);
  add(form.超级列表框2, grow);
  add(form.标签1, kMoveDown);
  add(form.按钮2, corner);
  add(form.按钮4, corner);

  add(form.分组框6, grow);
  add(form.超级列表框3, grow);
  add(form.标签7, kMoveRight);
  add(form.标签8, kMoveRight);
  // The hint below the list widens with it, up to the buttons that move right.
  add(form.标签6, kMoveDown | kGrowWidth);
  for (QWidget* below :
       {static_cast<QWidget*>(form.选择框2), static_cast<QWidget*>(form.选择框1)}) {
    add(below, kMoveDown);
  }
  add(form.按钮5, corner);
  add(form.按钮6, corner);

  add(form.分组框8, kKeepCentred);
  add(form.已完成页, grow);
  add(form.设置页, grow);

  // The "mv标题" column of each list.
  m_titleColumns = {{form.超级列表框1, 1}, {form.超级列表框2, 1}, {form.超级列表框3, 0}};
}

void FormStretch::add(QWidget* widget, unsigned anchors) {
  m_placed.push_back({widget, widget->geometry(), anchors});
}

void FormStretch::apply(QSize extra) {
  // A negative extra (a window smaller than the form) counts as zero, so widgets never shrink
  // below their recorded place.
  const int dw = std::max(extra.width(), 0);
  const int dh = std::max(extra.height(), 0);
  for (const Placed& p : m_placed) {
    QRect place = p.onForm;
    if (p.anchors & kMoveRight) place.translate(dw, 0);
    if (p.anchors & kMoveDown) place.translate(0, dh);
    // Centred widgets move by half the extra: 101 extra pixels of width move them 50 to the right.
    if (p.anchors & kKeepCentred) place.translate(dw / 2, dh / 2);
    if (p.anchors & kGrowWidth) place.setWidth(place.width() + dw);
    if (p.anchors & kGrowHeight) place.setHeight(place.height() + dh);
    p.widget->setGeometry(place);
  }
  // Each title column takes the extra width on top of the width the user left,
  // but only the room its list has beside the other columns: a title column never
  // pushes 大小 or 进度 out of sight.
  for (TitleColumn& title : m_titleColumns) {
    // own is the width the user left, without the part added last time.
    const int own = std::max(title.list->columnWidth(title.column) - title.taken, 0);
    int others = 0;
    for (int column = 0; column < title.list->model()->columnCount(); ++column) {
      if (column != title.column) others += title.list->columnWidth(column);
    }
    // The room left in the viewport after the other columns and own. For example, a viewport of
    // 600, others of 400 and own of 150 leave 50, so with dw at 80 only 50 is added.
    const int spare = title.list->maximumViewportSize().width() - others - own;
    // Never negative and never more than dw.
    title.taken = std::clamp(spare, 0, dw);
    title.list->setColumnWidth(title.column, own + title.taken);
  }
  m_statusPart->setFixedWidth(m_statusPartWidth + dw);
}

std::vector<int> FormStretch::taken() const {
  std::vector<int> taken;
  // In the order of m_titleColumns, to be saved and passed back to restoreTaken.
  for (const TitleColumn& title : m_titleColumns) taken.push_back(title.taken);
  return taken;
}

void FormStretch::restoreTaken(const std::vector<int>& taken) {
  // Entries beyond either length are ignored, and negatives become zero.
  for (std::size_t i = 0; i < m_titleColumns.size() && i < taken.size(); ++i) {
    m_titleColumns[i].taken = std::max(taken[i], 0);
  }
}

}  // namespace mvgrab::app
