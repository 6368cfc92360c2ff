#include "app/globals.h"

namespace mvgrab {
namespace {
std::unique_ptr<Globals> g_globals = std::make_unique<Globals>();
}

Globals& globals() { return *g_globals; }

void resetGlobals() { g_globals = std::make_unique<Globals>(); }

}  // namespace mvgrab
