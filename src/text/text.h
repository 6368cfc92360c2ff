#pragma once
// Code-page-936 texts and the primitives every subsystem searches and cuts them with.
//
// A Text is a byte string in code page 936: a byte of 0x80 or above leads a
// double-byte character and the byte after it belongs to the same character.
// Positions are 1-based byte positions; a search that finds nothing yields -1.
// Scans step from character to character, so a match never begins on the
// trail byte of a Chinese character; cutting by byte counts does not.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mvgrab {

using Text = std::string;
// Bytes carry a length and no terminator; they are never read as a text implicitly.
using Bytes = std::vector<std::uint8_t>;

namespace text {

// True when the byte at 0-based offset i leads a double-byte character.
inline bool isLeadByte(unsigned char c) { return c >= 0x80; }

// Character-stepping search; ignoreCase folds ASCII letters only, and only where a
// byte is a character of its own (never the second byte of a double-byte character).
int find(std::string_view text, std::string_view search, int start = 1, bool ignoreCase = false);
int findLast(std::string_view text, std::string_view search, bool ignoreCase = false);

Text left(std::string_view text, int n);
Text right(std::string_view text, int n);
Text mid(std::string_view text, int position, int n);
inline int length(std::string_view text) { return static_cast<int>(text.size()); }

// Pieces numbered from 1 by the caller; index 0 of the vector is piece 1.
std::vector<Text> split(std::string_view text, std::string_view delimiter);
Text trim(std::string_view text);
Text removeSpaces(std::string_view text);
Text replace(std::string_view text, std::string_view search, std::string_view replacement);
Text lower(std::string_view text);
int toInteger(std::string_view text);
inline bool equal(std::string_view a, std::string_view b) { return a == b; }
bool contains(std::string_view text, std::string_view search);

// 1-based, 64-bit: a byte block (a page, an answer, a mapped file) may pass 2 GiB.
std::int64_t findInBytes(std::span<const std::uint8_t> bytes, std::string_view pattern);

// The bytes up to the first zero byte.
Text fromBytes(const Bytes& bytes);
Bytes toBytes(std::string_view text);

}  // namespace text
}  // namespace mvgrab
