#pragma once
// Addresses given on the command line (`mvgrab ADDRESS...`, the desktop entry's %U),
// to this copy's window or handed over by a later start: each is typed into the
// box of its page and resolved as Enter there would.

#include <string>
#include <vector>

namespace mvgrab::app {

// An MV address goes into 编辑框1 and is resolved; many are entered a few at a
// time, so the window answers meanwhile. A playlist or fan-club address goes into
// 编辑框2 once the list resolution before it has ended (a list request would end
// it), so lists handed over together, or one after another, are each resolved in
// turn, in the order given. An address given twice, or still waiting from an
// earlier hand-over, is entered once. Others are passed over (the command line
// refused them already). Nothing when no window is open. On the window's thread.
void enterAddressesInProgramWindow(const std::vector<std::string>& addresses);

}  // namespace mvgrab::app
