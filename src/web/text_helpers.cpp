/*
 * Position-based text helpers for the web code. text::find answers -1 when nothing is found.
 * textBetween reads the text between two markers. urlHost takes the host out of an address by
 * reading between the scheme and the next "/". urlPort and urlPath are both derived from urlHost's
 * result.
 */
#include "web/text_helpers.h"

#include "text/encoding.h"

namespace mvgrab::web {
namespace {

// Callers write "#引号" where a marker must hold a double quote.
Text unquoteMarker(std::string_view marker) {
  static const Text kQuoteMarker = text::cp936("#引号");
  return text::replace(marker, kQuoteMarker, "\"");
}

}  // namespace

Text textBetween(std::string_view text, std::string_view left, std::string_view right, int start,
                 bool caseSensitive) {
  const Text leftMarker = unquoteMarker(left);
  const Text rightMarker = unquoteMarker(right);
  int p = text::find(text, leftMarker, start, !caseSensitive);
  // When `left` is missing, p stays -1; the search below then runs anyway, and its result is
  // dropped by the check after it.
  if (p != -1) p += text::length(leftMarker);
  const int q = text::find(text, rightMarker, p, !caseSensitive);
  if (p == -1 || q == -1) return {};
  return text::mid(text, p, q - p);
}

Text headerValue(std::string_view line) {
  const int colon = text::find(line, ":");
  if (colon == -1) return {};
  // Length minus the colon position keeps only what follows the colon: "Location: /x" gives " /x",
  // trimmed to "/x".
  return text::trim(text::right(line, text::length(line) - colon));
}

Text urlHost(std::string_view url, bool lastTwoLabels, bool keepPort) {
  Text t = text::lower(url);
  // The added slash gives a bare "a.com" the right marker it needs.
  if (t.empty() || t.back() != '/') t += '/';
  // "https://" counts only at the beginning; "http://" anywhere in the address.
  if (text::equal(text::left(t, 8), "https://")) {
    t = textBetween(t, "https://", "/");
  } else {
    if (!text::contains(t, "http://")) t = "http://" + t;
    t = textBetween(t, "http://", "/");
  }
  if (lastTwoLabels) {
    // Before the port is cut, so a port stays on the last label.
    const std::vector<Text> labels = text::split(t, ".");
    if (labels.size() >= 2) t = labels[labels.size() - 2] + "." + labels.back();
  }
  const int colon = text::find(t, ":");
  // For "a.com:81" the colon is at 6, and left(t, 5) leaves "a.com".
  if (!keepPort && colon != -1) return text::left(t, colon - 1);
  return t;
}

int urlPort(std::string_view url) {
  const Text host = urlHost(url, false, true);
  const int colon = text::findLast(host, ":");
  if (colon != -1) return text::toInteger(text::right(host, text::length(host) - colon));
  return text::equal(text::left(text::lower(url), 5), "https") ? 443 : 80;
}

Text urlPath(std::string_view url) {
  const int hostAt = text::find(url, urlHost(url), 1, true);
  const int slash = text::find(url, "/", hostAt);
  if (slash == -1) return "/";
  // Takes everything from the slash to the end, query included.
  return text::mid(url, slash, text::length(url) - slash + 1);
}

}  // namespace mvgrab::web
