#pragma once
// Where a row's file goes on disk.
//
// The title is outside input and becomes part of a path, so the file name is the
// title in a safe form: UTF-8 on disk, no "/" or NUL, none of the characters other
// systems refuse in names, never "." or "..", and short enough for the file system.
// The list cell keeps the title as shown.

#include <string>
#include <string_view>

#include "text/text.h"

namespace mvgrab::download {

// The longest name a file made from a title takes beside it: the clash rule's
// second ".flv", the ".part" it is written to, its record ".part.state", and the
// temporary name that record is written through (mkstemp's six letters).
inline constexpr std::string_view kLongestNameEnding = ".flv.flv.part.state.XXXXXX";
// What a name made from a title must leave room for within the 255-byte name limit,
// so that every one of those names can be made.
inline constexpr std::size_t kNameRoom = kLongestNameEnding.size();

// The title (code-page-936) as a safe UTF-8 file name without extension, leaving
// room for `reserve` more bytes within the 255-byte name limit.
// Control characters, the characters a file name cannot hold, the direction
// controls (U+200E/F, U+202A-E, U+2066-9) and U+2028/U+2029 become "_".
std::string safeFileName(const Text& title, std::size_t reserve = kNameRoom);
// The length in bytes (3) of a direction control or a line or paragraph separator
// starting at `at` in the UTF-8 `text`; 0 when none starts there. Shown, such a
// character makes a name or a line read otherwise than it is.
std::size_t misleadingCharacterAt(std::string_view text, std::size_t at);
// <download folder>/<safe title>.flv
std::string localPathOfTitle(const std::string& downloadFolder, const Text& title);
// The name a finished file takes when its own name is taken by another entry:
// that name with ".flv" appended ("Title.flv" becomes "Title.flv.flv").
std::string clashFileName(const std::string& fileName);
// A file:// address for a local path, percent-encoded.
Text fileAddress(const std::string& path);

}  // namespace mvgrab::download
