#include "cli/printable.h"

#include <cstdio>

#include "download/local_path.h"

namespace mvgrab::cli {
namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t length = download::misleadingCharacterAt(text, i)) {
      out.push_back('_');
      i += length - 1;
      continue;
    }
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (!isControl(u)) {
      out.push_back(c);
      continue;
    }
    char escaped[4];
    // A tab (0x09) becomes "%09". The buffer holds those three characters and the terminator.
    std::snprintf(escaped, sizeof escaped, "%%%02X", u);
    out += escaped;
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (const std::size_t length = download::misleadingCharacterAt(text, i)) {
      // The same character, escaped: the value stays whole, the line reads as it is.
      const int point = 0x2000 + ((static_cast<unsigned char>(text[i + 1]) & 0x3) << 6) +
                        (static_cast<unsigned char>(text[i + 2]) & 0x3F);
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", point);
      out += escaped;
      i += length - 1;
      continue;
    }
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (isControl(u)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

}  // namespace mvgrab::cli
