// Placeholder until cookie merging lands.
#include "web/cookies.h"

namespace mvgrab::web {
Text mergeCookies(Text& cookies, Text&) { return cookies; }
}  // namespace mvgrab::web
