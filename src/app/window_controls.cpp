#include "app/window_controls.h"

namespace mvgrab::app {

void WindowControls::attach(MainWindow& window) {
  m_window = &window;
  window.onClosing([this] { m_caller.closeToOtherThreads(); });
}

Text WindowControls::text(Control control) { return forward(&ControlOperations::text, control); }

void WindowControls::setText(Control control, const Text& text) {
  forward(&ControlOperations::setText, control, text);
}

int WindowControls::isChecked(Control control) {
  return forward(&ControlOperations::isChecked, control);
}

void WindowControls::setCurrentPage(int index) {
  forward(&ControlOperations::setCurrentPage, index);
}

void WindowControls::setCaption(Control label, const Text& text) {
  forward(&ControlOperations::setCaption, label, text);
}

int WindowControls::itemCount(Control list) { return forward(&ControlOperations::itemCount, list); }

int WindowControls::appendRow(Control list, const Text& column0) {
  return forward(&ControlOperations::appendRow, list, column0);
}

Text WindowControls::cell(Control list, int row, int column) {
  return forward(&ControlOperations::cell, list, row, column);
}

void WindowControls::setCell(Control list, int row, int column, const Text& text) {
  forward(&ControlOperations::setCell, list, row, column, text);
}

void WindowControls::deleteRow(Control list, int row) {
  forward(&ControlOperations::deleteRow, list, row);
}

void WindowControls::deleteAllRows(Control list) {
  forward(&ControlOperations::deleteAllRows, list);
}

int WindowControls::currentRow(Control list) {
  return forward(&ControlOperations::currentRow, list);
}

void WindowControls::setStatusText(const Text& text) {
  forward(&ControlOperations::setStatusText, text);
}

void WindowControls::setTimerPeriod(int milliseconds) {
  forward(&ControlOperations::setTimerPeriod, milliseconds);
}

void WindowControls::showPopupMenu() { forward(&ControlOperations::showPopupMenu); }

void WindowControls::messageBox(const Text& text, const Text& title, MessageIcon icon) {
  forward(&ControlOperations::messageBox, text, title, icon);
}

// Only the UI thread has events to run; any other thread returns at once.
void WindowControls::processPendingEvents() {
  if (m_caller.onUiThread() && m_window) m_window->processPendingEvents();
}

void WindowControls::openAddress(const Text& address) {
  forward(&ControlOperations::openAddress, address);
}

void WindowControls::setClipboardText(const Text& text) {
  forward(&ControlOperations::setClipboardText, text);
}

void WindowControls::setCellToolTip(Control list, int row, int column, const Text& text) {
  forward(&ControlOperations::setCellToolTip, list, row, column, text);
}

void WindowControls::setCellValue(Control list, int row, int column, int value) {
  forward(&ControlOperations::setCellValue, list, row, column, value);
}

void WindowControls::showRows(Control list, const RowSource* source) {
  forward(&ControlOperations::showRows, list, source);
}

void WindowControls::rowsChanged(Control list, RowChange change, int first, int count) {
  forward(&ControlOperations::rowsChanged, list, change, first, count);
}

void WindowControls::setStatusToolTip(const Text& text) {
  forward(&ControlOperations::setStatusToolTip, text);
}

void WindowControls::post(std::function<void()> work) {
  m_caller.post([this, work = std::move(work)] {
    if (m_window) work();
  });
}

void WindowControls::callOnWindowThread(const std::function<void()>& work) {
  m_caller.call([&] {
    if (m_window) m_window->callOnWindowThread(work);
  });
}

}  // namespace mvgrab::app
