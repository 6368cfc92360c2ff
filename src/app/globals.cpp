#include "app/globals.h"

namespace mvgrab {
namespace {
std::unique_ptr<Globals> g_globals = std::make_unique<Globals>();
}

Globals& globals() { return *g_globals; }

void resetGlobals() { g_globals = std::make_unique<Globals>(); }

void releaseGlobalValues() {
  Globals& g = globals();
  g.currentUrl.set({});
  g.currentLocalPath.set({});
  g.currentVideoId.set({});
  g.savedTaskState.set({});
}

}  // namespace mvgrab
