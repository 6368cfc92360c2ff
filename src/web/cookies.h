#pragma once
// Folding the cookies of one answer into the cookie text a caller keeps.

#include "text/text.h"

namespace mvgrab::web {

// Both parameters are updated: `cookies` to the merged text in normal form
// ("a=1; b=2"), `newCookies` to itself without spaces. Returns the merged text.
Text mergeCookies(Text& cookies, Text& newCookies);

}  // namespace mvgrab::web
