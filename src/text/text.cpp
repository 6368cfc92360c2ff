#include "text/text.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace mvgrab::text {
namespace {

unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Width of the character that begins at offset i (a lone lead byte at the end counts as one).
std::size_t charWidth(std::string_view text, std::size_t i) {
  return (isLeadByte(text[i]) && i + 1 < text.size()) ? 2 : 1;
}

// `at` is a character start. Ignoring case folds a byte only when it is a whole
// character: the second byte of a double-byte character is compared exactly, even
// when it has the value of an ASCII letter.
bool matchesAt(std::string_view text, std::size_t at, std::string_view search, bool ignoreCase) {
  if (at + search.size() > text.size()) return false;
  if (!ignoreCase) return text.compare(at, search.size(), search) == 0;
  for (std::size_t k = 0; k < search.size();) {
    const std::size_t width = charWidth(text, at + k);
    if (width == 2) {
      if (text.compare(at + k, std::min<std::size_t>(2, search.size() - k), search.substr(k, 2)) !=
          0) {
        return false;
      }
    } else if (foldAscii(text[at + k]) != foldAscii(search[k])) {
      return false;
    }
    k += width;
  }
  return true;
}

bool isSpaceAt(std::string_view t, std::size_t i, std::size_t* width) {
  if (t[i] == ' ') {
    *width = 1;
    return true;
  }
  if (static_cast<unsigned char>(t[i]) == 0xA1 && i + 1 < t.size() &&
      static_cast<unsigned char>(t[i + 1]) == 0xA1) {
    *width = 2;
    return true;
  }
  *width = charWidth(t, i);
  return false;
}

}  // namespace

int find(std::string_view text, std::string_view search, int start, bool ignoreCase) {
  std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start - 1);
  if (from >= text.size()) return -1;
  if (search.empty()) return 1;  // the searched part is not empty here
  // Walk characters from the beginning so `from` inside a character still steps correctly.
  for (std::size_t i = 0; i < text.size(); i += charWidth(text, i)) {
    if (i < from) continue;
    if (i + search.size() > text.size()) break;
    if (matchesAt(text, i, search, ignoreCase)) return static_cast<int>(i) + 1;
  }
  return -1;
}

int findLast(std::string_view text, std::string_view search, bool ignoreCase) {
  if (search.empty()) return text.empty() ? -1 : 1;
  int last = -1;
  for (std::size_t i = 0; i + search.size() <= text.size(); i += charWidth(text, i)) {
    if (matchesAt(text, i, search, ignoreCase)) last = static_cast<int>(i) + 1;
  }
  return last;
}

Text left(std::string_view text, int n) {
  if (n <= 0) return {};
  return Text(text.substr(0, std::min<std::size_t>(n, text.size())));
}

Text right(std::string_view text, int n) {
  if (n <= 0) return {};
  std::size_t k = std::min<std::size_t>(n, text.size());
  return Text(text.substr(text.size() - k));
}

Text mid(std::string_view text, int position, int n) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size() || n <= 0) return {};
  return Text(text.substr(position - 1, n));
}

std::vector<Text> split(std::string_view text, std::string_view delimiter) {
  std::vector<Text> pieces;
  if (text.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t pieceStart = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (matchesAt(text, i, delimiter, false)) {
      pieces.emplace_back(text.substr(pieceStart, i - pieceStart));
      i += delimiter.size();
      pieceStart = i;
    } else {
      i += charWidth(text, i);
    }
  }
  if (pieceStart < text.size()) pieces.emplace_back(text.substr(pieceStart));
  return pieces;
}

Text trim(std::string_view t) {
  // Leading: step character by character while spaces.
  std::size_t begin = 0;
  std::size_t width = 0;
  while (begin < t.size() && isSpaceAt(t, begin, &width)) begin += width;
  // Trailing: find the end of the last character that is not a space.
  std::size_t end = begin;
  for (std::size_t i = begin; i < t.size(); i += width) {
    if (!isSpaceAt(t, i, &width)) end = i + width;
  }
  return Text(t.substr(begin, end - begin));
}

Text removeSpaces(std::string_view t) {
  Text out;
  out.reserve(t.size());
  std::size_t width = 0;
  for (std::size_t i = 0; i < t.size(); i += width) {
    if (!isSpaceAt(t, i, &width)) out.append(t.substr(i, width));
  }
  return out;
}

Text replace(std::string_view text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return Text(text);
  Text out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (matchesAt(text, i, search, false)) {
      out.append(replacement);
      i += search.size();
    } else {
      std::size_t w = charWidth(text, i);
      out.append(text.substr(i, w));
      i += w;
    }
  }
  return out;
}

Text lower(std::string_view text) {
  Text out(text);
  for (std::size_t i = 0; i < out.size(); i += charWidth(out, i)) {
    out[i] = static_cast<char>(foldAscii(out[i]));
  }
  return out;
}

int toInteger(std::string_view text) {
  // Full-width ASCII forms (0xA3 0xA1..0xFE) and the full-width blank (0xA1 0xA1)
  // become their ASCII forms before the atoi reading.
  std::string ascii;
  ascii.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    if (i + 1 < text.size()) {
      unsigned char d = text[i + 1];
      if (c == 0xA3 && d >= 0xA1 && d <= 0xFE) {
        ascii.push_back(static_cast<char>(d - 0x80));
        i += 2;
        continue;
      }
      if (c == 0xA1 && d == 0xA1) {
        ascii.push_back(' ');
        i += 2;
        continue;
      }
    }
    std::size_t w = charWidth(text, i);
    ascii.append(text.substr(i, w));
    i += w;
  }
  // atoi's reading, without its undefined behaviour on overflow: saturate.
  std::size_t i = 0;
  while (i < ascii.size() && (ascii[i] == ' ' || (ascii[i] >= '\t' && ascii[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-')) negative = ascii[i++] == '-';
  long long value = 0;
  for (; i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9'; ++i) {
    value = value * 10 + (ascii[i] - '0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool contains(std::string_view text, std::string_view search) { return find(text, search) != -1; }

std::int64_t findInBytes(std::span<const std::uint8_t> bytes, std::string_view pattern) {
  if (pattern.empty()) return -1;
  const std::string_view haystack(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = haystack.find(pattern);
  return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at) + 1;
}

Text fromBytes(const Bytes& bytes) {
  auto zero = std::find(bytes.begin(), bytes.end(), 0);
  return Text(bytes.begin(), zero);
}

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace mvgrab::text
