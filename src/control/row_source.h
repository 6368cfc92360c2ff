#pragma once
// A list whose rows are records the core keeps (the result lists, the download
// list): the window stores no cell of them and asks for a cell when it draws it, so
// a row's texts are held once, in its record. Read on the window's thread only.

#include "text/text.h"

namespace mvgrab {

// One cell as the list shows it: its text, its own tool tip (empty: none) and the
// number its view draws beside the text (the progress bar's percent; -1: none).
struct CellLook {
  Text text;
  Text toolTip;
  int value = -1;
};

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int rowCount() const = 0;
  // Only for a row that exists.
  virtual CellLook cellLook(int row, int column) const = 0;
};

// What became of rows of a source, told after the records changed.
enum class RowChange { inserted, removed, changed };

}  // namespace mvgrab
