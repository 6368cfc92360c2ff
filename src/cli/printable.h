#pragma once
// Outside texts (titles, ids, addresses, causes) made fit for a line of output:
// no control character reaches the terminal or a script's pipe.

#include <string>
#include <string_view>

namespace mvgrab::cli {

// Control characters (below 0x20, and 0x7F) as "%XX", so an address stays one;
// direction controls and line or paragraph separators as "_".
std::string printable(std::string_view text);
// The text as a JSON string, quotes included; UTF-8 passes as it is.
std::string jsonString(std::string_view text);

}  // namespace mvgrab::cli
