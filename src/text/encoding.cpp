#include "text/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <utility>

namespace mvgrab::text {
namespace {

constexpr char kCodePage[] = "GB18030";
constexpr char32_t kRawByteBase = 0x10FF00;

// An iconv descriptor for one direction. iconv_t is not safe to share between
// threads, and opening one costs more than converting a title: each thread keeps
// its own per direction (converter()), put back in its initial state before each use.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // Forgets what an earlier conversion left (a shift state).
  void reset() {
    if (ok()) iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
  }

  // Converts as much of `in` as is valid; returns false at an invalid or
  // incomplete sequence, leaving `in` at that byte.
  bool convert(std::string_view& in, std::string& out) {
    char buffer[4096];
    while (!in.empty()) {
      char* src = const_cast<char*>(in.data());
      std::size_t srcLeft = in.size();
      char* dst = buffer;
      std::size_t dstLeft = sizeof buffer;
      std::size_t rc = iconv(m_cd, &src, &srcLeft, &dst, &dstLeft);
      int err = errno;
      out.append(buffer, dst - buffer);
      in.remove_prefix(in.size() - srcLeft);
      if (rc == static_cast<std::size_t>(-1) && err != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t m_cd;
};

// This thread's descriptor to code page 936 (from UTF-8), or from it (to UTF-8).
Converter& converter(bool toCodePage) {
  thread_local Converter toCp936(kCodePage, "UTF-8");
  thread_local Converter fromCp936("UTF-8", kCodePage);
  Converter& conv = toCodePage ? toCp936 : fromCp936;
  conv.reset();
  return conv;
}

// ASCII is the same bytes in UTF-8 and in code page 936: such a text (an address,
// most list lines) needs no conversion.
bool isAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes code page 936; each invalid byte goes through `onBad`.
template <typename OnBad>
std::string decode(std::string_view text, OnBad onBad) {
  if (isAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  Converter& conv = converter(false);
  if (!conv.ok()) return out;
  while (!conv.convert(text, out)) {
    onBad(out, static_cast<unsigned char>(text.front()));
    text.remove_prefix(1);
  }
  return out;
}

// Encodes UTF-8 `utf8` (which must be valid) to code page 936 in `out`;
// returns false at the first invalid byte, leaving `utf8` there.
bool encodeValid(Converter& conv, std::string_view& utf8, std::string& out) {
  return conv.convert(utf8, out);
}

}  // namespace

Text utf8ToCp936(std::string_view utf8) {
  if (isAscii(utf8)) return Text(utf8);
  Text out;
  out.reserve(utf8.size());
  Converter& conv = converter(true);
  if (!conv.ok()) return out;
  while (!encodeValid(conv, utf8, out)) {
    out.push_back('?');
    utf8.remove_prefix(1);
  }
  return out;
}

std::string cp936ToUtf8(std::string_view text) {
  return decode(text, [](std::string& out, unsigned char) { appendUtf8(out, 0xFFFD); });
}

std::string cp936ToUtf8Lossless(std::string_view text) {
  return decode(text, [](std::string& out, unsigned char b) { appendUtf8(out, kRawByteBase + b); });
}

Text cp936FromUtf8Lossless(std::string_view utf8) {
  // U+10FF00..U+10FFFF encode as F4 8F BC 80 .. F4 8F BF BF; cut the text at
  // those and put the raw byte back.
  if (isAscii(utf8)) return Text(utf8);
  Text out;
  out.reserve(utf8.size());
  Converter& conv = converter(true);
  if (!conv.ok()) return out;
  while (!utf8.empty()) {
    std::size_t cut = 0;
    while (cut + 3 < utf8.size() && !(static_cast<unsigned char>(utf8[cut]) == 0xF4 &&
                                      static_cast<unsigned char>(utf8[cut + 1]) == 0x8F &&
                                      (static_cast<unsigned char>(utf8[cut + 2]) & 0xFC) == 0xBC)) {
      ++cut;
    }
    if (cut + 3 >= utf8.size()) cut = utf8.size();
    std::string_view plain = utf8.substr(0, cut);
    while (!encodeValid(conv, plain, out)) {
      out.push_back('?');
      plain.remove_prefix(1);
    }
    utf8.remove_prefix(cut);
    if (!utf8.empty()) {
      unsigned char b2 = utf8[2], b3 = utf8[3];
      char32_t cp = 0x10F000 | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
      out.push_back(static_cast<char>(cp - kRawByteBase));
      utf8.remove_prefix(4);
    }
  }
  return out;
}

}  // namespace mvgrab::text
