#pragma once
// Conversions between UTF-8 and code-page-936 texts, through iconv.
//
// Code page 936 is decoded and encoded as GB18030, its superset: every character
// that code page has keeps its exact bytes, and a character it lacks (a Korean
// title, say) is kept as a GB18030 four-byte sequence instead of becoming "?".

#include <string>
#include <string_view>

#include "text/text.h"

namespace mvgrab::text {

// UTF-8 → code page 936. An invalid UTF-8 sequence becomes "?" (the code page's
// default character), one per bad byte.
Text utf8ToCp936(std::string_view utf8);

// Code page 936 → UTF-8. A byte that does not start a valid character becomes
// U+FFFD; nothing is dropped silently and nothing reads past the end.
std::string cp936ToUtf8(std::string_view text);

// Lossless variant for pattern matching: an invalid byte b becomes the private-use
// character U+10FF00 + b, which cp936FromUtf8Lossless turns back into b.
std::string cp936ToUtf8Lossless(std::string_view text);
Text cp936FromUtf8Lossless(std::string_view utf8);

// A UTF-8 source literal as a code-page-936 text, so code writes Chinese texts readably.
inline Text cp936(std::string_view utf8Literal) { return utf8ToCp936(utf8Literal); }

}  // namespace mvgrab::text
