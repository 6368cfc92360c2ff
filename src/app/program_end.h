#pragma once
// Program end: ends the program with exit code 0 from any thread. The window's
// destroy handling runs first, then the global clean-up, once, as when the user
// closes the window. The shell installs the handler while the window's event loop
// runs; without one (core tests) the call does nothing.

#include <functional>

namespace mvgrab {

void programEnd();
void setProgramEndHandler(std::function<void()> handler);

}  // namespace mvgrab
