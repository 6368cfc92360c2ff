#include "download/local_path.h"

#include <cstdio>
#include <string_view>

#include "text/encoding.h"

namespace mvgrab::download {
namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::string_view kRefused = "/\\:*?\"<>|";

// Length of the UTF-8 prefix of `s` that fits in `limit` bytes without cutting a character.
std::size_t utf8Cut(const std::string& s, std::size_t limit) {
  if (s.size() <= limit) return s.size();
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::size_t misleadingCharacterAt(std::string_view text, std::size_t at) {
  if (at + 3 > text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return 0;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  const auto third = static_cast<unsigned char>(text[at + 2]);
  // U+200E/F and U+2028-202E are E2 80 xx; U+2066-2069 are E2 81 A6-A9.
  const bool misleading =
      (second == 0x80 && (third == 0x8E || third == 0x8F || (third >= 0xA8 && third <= 0xAE))) ||
      (second == 0x81 && third >= 0xA6 && third <= 0xA9);
  return misleading ? 3 : 0;
}

std::string safeFileName(const Text& title, std::size_t reserve) {
  const std::string converted = text::cp936ToUtf8(title);
  std::string name;
  name.reserve(converted.size());
  for (std::size_t i = 0; i < converted.size();) {
    // The whole 3-byte sequence becomes a single '_'.
    if (const std::size_t length = misleadingCharacterAt(converted, i)) {
      name.push_back('_');
      i += length;
      continue;
    }
    const char c = converted[i++];
    const auto u = static_cast<unsigned char>(c);
    name.push_back(u < 0x20 || u == 0x7F || kRefused.find(c) != std::string_view::npos ? '_' : c);
  }
  // `reserve` bytes are left free under the cap for what callers append.
  name.resize(utf8Cut(name, kNameMax - reserve));
  // The result becomes "_", "_." or "_..", which a folder can hold as a file.
  if (name.empty() || name == "." || name == "..") name = "_" + name;
  return name;
}

std::string localPathOfTitle(const std::string& downloadFolder, const Text& title) {
  return downloadFolder + "/" + safeFileName(title) + ".flv";
}

// "name.flv" becomes "name.flv.flv".
std::string clashFileName(const std::string& fileName) { return fileName + ".flv"; }

Text fileAddress(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  Text address = "file://";
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      address.push_back(static_cast<char>(c));
    } else {
      // Each other byte is escaped by its two hex digits; a space (0x20) becomes "%20".
      address.push_back('%');
      address.push_back(kHex[c >> 4]);
      address.push_back(kHex[c & 15]);
    }
  }
  return address;
}

}  // namespace mvgrab::download
