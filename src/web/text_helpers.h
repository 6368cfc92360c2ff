#pragma once
// Small routines on texts that the web request and the page parsers rest on.

#include "text/text.h"

namespace mvgrab::web {

// The text after the first `left` found from `start` and before the next `right`.
// Every "#引号" in either marker stands for a double quote. `start` 0 or 1 searches
// from the beginning; the search ignores case unless `caseSensitive`.
Text textBetween(std::string_view text, std::string_view left, std::string_view right,
                 int start = 0, bool caseSensitive = false);
// The text after the first ":" of a header line, trimmed.
Text headerValue(std::string_view line);
// The host of an address in lower case (with its ":port" when keepPort).
Text urlHost(std::string_view url, bool lastTwoLabels = false, bool keepPort = false);
// The written port, else 443 for "https" addresses and 80 for any other.
int urlPort(std::string_view url);
// Path and query as written, beginning with "/"; "/" when there is none.
Text urlPath(std::string_view url);

}  // namespace mvgrab::web
