#include "web/cookies.h"

#include <algorithm>

namespace mvgrab::web {
namespace {

// The text before the first "=", trimmed; a piece without "=" names itself.
Text cookieName(std::string_view piece) {
  const int equals = text::find(piece, "=");
  return text::trim(equals == -1 ? piece : text::left(piece, equals - 1));
}

bool isDeleted(std::string_view piece) { return text::equal(text::right(piece, 8), "=deleted"); }

Text join(const std::vector<Text>& pieces, std::string_view separator) {
  Text joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

}  // namespace

Text mergeCookies(Text& cookies, Text& newCookies) {
  cookies = text::removeSpaces(cookies);
  newCookies = text::removeSpaces(newCookies);

  // The new pieces first; an old piece joins only when no piece of its name is there yet,
  // so a new value replaces an old one and the first old piece of a name wins.
  std::vector<Text> pieces = text::split(newCookies, ";");
  for (const Text& old : text::split(cookies, ";")) {
    const Text name = cookieName(old);
    const bool named = std::any_of(pieces.begin(), pieces.end(), [&](const Text& piece) {
      return text::equal(cookieName(piece), name);
    });
    if (!named) pieces.push_back(old);
  }

  Text merged;
  for (const Text& piece : pieces) {
    if (!isDeleted(piece)) merged += piece + "; ";
  }
  merged = text::left(merged, text::length(merged) - 2);

  std::vector<Text> kept;
  for (const Text& piece : text::split(merged, "; ")) {
    if (std::find(kept.begin(), kept.end(), piece) == kept.end()) kept.push_back(piece);
  }
  cookies = join(kept, "; ");
  return cookies;
}

}  // namespace mvgrab::web
