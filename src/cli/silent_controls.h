#pragma once
// The window the resolver's list runs write to when there is none: every control
// operation does nothing, reads as empty and runs work at once. The terminal
// program takes what the runs find from their ListRunReport instead.

#include "control/control_operations.h"

namespace mvgrab::cli {

class SilentControls : public ControlOperations {
 public:
  Text text(Control) override { return {}; }
  void setText(Control, const Text&) override {}
  int isChecked(Control) override { return 0; }  // 选择框3 unticked: no batch download
  void setCurrentPage(int) override {}
  void setCaption(Control, const Text&) override {}
  int itemCount(Control) override { return 0; }
  int appendRow(Control, const Text&) override { return 0; }
  Text cell(Control, int, int) override { return {}; }
  void setCell(Control, int, int, const Text&) override {}
  void setCellToolTip(Control, int, int, const Text&) override {}
  void deleteRow(Control, int) override {}
  void deleteAllRows(Control) override {}
  int currentRow(Control) override { return -1; }
  void setStatusText(const Text&) override {}
  void setStatusToolTip(const Text&) override {}
  void setTimerPeriod(int) override {}
  void showPopupMenu() override {}
  void messageBox(const Text&, const Text&, MessageIcon) override {}
  void processPendingEvents() override {}
  void openAddress(const Text&) override {}
  void setClipboardText(const Text&) override {}
  void post(std::function<void()> work) override { work(); }
  void callOnWindowThread(const std::function<void()>& work) override { work(); }
};

}  // namespace mvgrab::cli
