#include "app/globals.h"

namespace mvgrab {
namespace {
// Never destroyed: a resolution run left to end with the process may still write
// its globals while the process exits.
Globals* g_globals = new Globals;
}  // namespace

Globals& globals() { return *g_globals; }

void resetGlobals() {
  delete g_globals;
  g_globals = new Globals;
}

void releaseGlobalValues() {
  Globals& g = globals();
  g.currentUrl.set({});
  g.currentLocalPath.set({});
  g.savedTaskState.set({});
}

}  // namespace mvgrab
