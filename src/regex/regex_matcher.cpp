#include "regex/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/encoding.h"

namespace mvgrab {

// Owners of PCRE2's objects. Outside the anonymous namespace: RegexMatcher::State
// holds one, and a class of the header must not hold a type only this file knows.
namespace pcre {
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using CodePtr = std::unique_ptr<pcre2_code, Freer<pcre2_code_free>>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, Freer<pcre2_compile_context_free>>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, Freer<pcre2_match_context_free>>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, Freer<pcre2_match_data_free>>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, Freer<pcre2_jit_stack_free>>;
}  // namespace pcre

namespace {

// Bounds on every search, so that no pattern and subject can hang a thread or exhaust
// its memory. A search that reaches one counts as finding no further match.
constexpr std::uint32_t kMatchLimit = 10'000'000;   // backtracking steps per search
constexpr std::uint32_t kHeapLimitKiB = 64 * 1024;  // backtracking memory of the interpreter
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 8 * 1024 * 1024;

// Compile options for ECMAScript-like patterns on UTF-8 subjects: "\uhhhh" escapes, "[^]"
// as any character, a group not yet set matching empty, "$" at the very end unless
// multiline, "^" also after a final line end, unknown letter escapes as the letter
// (so is "\C", which would otherwise match one byte and could split a character).
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX |
                                          PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                                          PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_CIRCUMFLEX |
                                          PCRE2_NEVER_BACKSLASH_C;

const Text& quoteMarker() {
  static const Text kMarker = text::cp936("#引号");
  return kMarker;
}

pcre::CodePtr compile(std::string_view utf8Pattern, bool caseSensitive, bool multiline) {
  pcre::CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) return nullptr;
  // CR, LF and CR LF end lines, so "." matches neither CR nor LF.
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
  pcre2_set_compile_extra_options(context.get(), PCRE2_EXTRA_BAD_ESCAPE_IS_LITERAL);
  std::uint32_t options = kCompileOptions;
  if (!caseSensitive) options |= PCRE2_CASELESS;
  if (multiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre::CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8Pattern.data()),
                                   utf8Pattern.size(), options, &error, &errorOffset,
                                   context.get()));
  // Without JIT support the interpreter does the same work, more slowly.
  if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

std::size_t utf8Width(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Where the next search begins: at the end of a match that took text, else one character
// further (CR LF counting as one line end), as ECMAScript's global matching does.
PCRE2_SIZE nextStart(std::string_view subject, PCRE2_SIZE from, PCRE2_SIZE start, PCRE2_SIZE end) {
  if (end > start && end > from) return end;
  const PCRE2_SIZE at = std::max(end, from);
  if (at >= subject.size()) return subject.size() + 1;
  if (subject[at] == '\r' && at + 1 < subject.size() && subject[at + 1] == '\n') return at + 2;
  return std::min(at + utf8Width(subject[at]), subject.size());
}

// The code-page-936 byte offset of a UTF-8 offset in a losslessly converted subject.
int cp936Offset(std::string_view utf8Subject, PCRE2_SIZE offset) {
  return text::length(text::cp936FromUtf8Lossless(utf8Subject.substr(0, offset)));
}

}  // namespace

struct RegexMatcher::State {
  Text pattern;            // as handed to the engine, quote markers replaced
  pcre::CodePtr code;      // empty when the pattern could not be used
  std::string subject;     // UTF-8; invalid code-page-936 bytes kept as private-use characters
  std::size_t groups = 0;  // capture groups of the pattern
  std::vector<PCRE2_SIZE> spans;  // per match, start and end of group 0..groups, or PCRE2_UNSET

  std::size_t matchCount() const { return spans.size() / (2 * (groups + 1)); }

  // The span of group j (0: the whole match) of match i (both 0-based); null when the match
  // or group does not exist or the group took no part.
  const PCRE2_SIZE* span(std::size_t i, std::size_t j) const {
    if (i >= matchCount() || j > groups) return nullptr;
    const PCRE2_SIZE* pair = &spans[(i * (groups + 1) + j) * 2];
    if (pair[0] == PCRE2_UNSET || pair[1] < pair[0]) return nullptr;
    return pair;
  }

  std::string_view piece(const PCRE2_SIZE* pair) const {
    return std::string_view(subject).substr(pair[0], pair[1] - pair[0]);
  }

  // The code-page-936 text of group j (0: the whole match) of match i (both 0-based), with
  // its byte offset in the subject; empty and -1 for anything absent.
  Text pieceText(std::size_t i, std::size_t j, int* position) const;
  // Runs the search over the whole subject (or to the first match) and keeps every span.
  bool collectMatches(bool globalMatch);
  // Appends `replacement` for match i with ECMAScript's "$" substitutions.
  void appendSubstitution(std::string& out, std::string_view replacement, std::size_t i) const;
};

Text RegexMatcher::State::pieceText(std::size_t i, std::size_t j, int* position) const {
  const PCRE2_SIZE* pair = span(i, j);
  if (pair == nullptr) return {};
  try {
    if (position != nullptr) *position = cp936Offset(subject, pair[0]);
    return text::cp936FromUtf8Lossless(piece(pair));
  } catch (...) {
    if (position != nullptr) *position = -1;
    return {};
  }
}

bool RegexMatcher::State::collectMatches(bool globalMatch) {
  pcre::MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
  pcre::MatchContextPtr context(pcre2_match_context_create(nullptr));
  if (!data || !context) return false;
  pcre2_set_match_limit(context.get(), kMatchLimit);
  pcre2_set_heap_limit(context.get(), kHeapLimitKiB);
  // The JIT stack lives for this search only: matchers never share one between threads.
  pcre::JitStackPtr jitStack(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
  if (jitStack) pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());

  const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  for (PCRE2_SIZE from = 0; from <= subject.size();) {
    const int found =
        pcre2_match(code.get(), text, subject.size(), from, 0, data.get(), context.get());
    // No match, a limit reached or any other failure: no further match.
    if (found <= 0) break;
    for (std::size_t g = 0; g <= groups; ++g) {
      const bool set = g < static_cast<std::size_t>(found) && ovector[2 * g] != PCRE2_UNSET;
      spans.push_back(set ? ovector[2 * g] : PCRE2_UNSET);
      spans.push_back(set ? ovector[2 * g + 1] : PCRE2_UNSET);
    }
    if (!globalMatch) break;
    from = nextStart(subject, from, ovector[0], ovector[1]);
  }
  return true;
}

void RegexMatcher::State::appendSubstitution(std::string& out, std::string_view replacement,
                                             std::size_t i) const {
  const PCRE2_SIZE* whole = span(i, 0);
  auto appendGroup = [&](std::size_t j) {
    if (const PCRE2_SIZE* pair = span(i, j)) out += piece(pair);
  };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t k = 0; k < replacement.size(); ++k) {
    const char c = replacement[k];
    const char next = k + 1 < replacement.size() ? replacement[k + 1] : '\0';
    if (c != '$' || next == '\0') {
      out += c;
    } else if (next == '$') {
      out += '$';
      ++k;
    } else if (next == '&') {
      out += piece(whole);
      ++k;
    } else if (next == '`') {
      out += std::string_view(subject).substr(0, whole[0]);
      ++k;
    } else if (next == '\'') {
      out += std::string_view(subject).substr(whole[1]);
      ++k;
    } else if (isDigit(next)) {
      // "$nn" when group nn exists, else "$n" when group n exists, else the text as written.
      const std::size_t one = next - '0';
      const char after = k + 2 < replacement.size() ? replacement[k + 2] : '\0';
      const std::size_t two = isDigit(after) ? one * 10 + (after - '0') : 0;
      if (two >= 1 && two <= groups) {
        appendGroup(two);
        k += 2;
      } else if (one >= 1 && one <= groups) {
        appendGroup(one);
        ++k;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
}

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(const RegexMatcher& other) = default;
RegexMatcher& RegexMatcher::operator=(const RegexMatcher& other) = default;

bool RegexMatcher::create(const Text& pattern, const Text& subject, bool caseSensitive,
                          bool multiline, bool globalMatch, bool quoteMarkers) {
  try {
    m_state.reset();
    m_subject = subject;
    auto state = std::make_shared<State>();
    state->pattern = quoteMarkers ? text::replace(pattern, quoteMarker(), "\"") : pattern;
    const std::string utf8Pattern = text::cp936ToUtf8(state->pattern);
    state->subject = text::cp936ToUtf8Lossless(subject);
    const bool converted = (utf8Pattern.empty() == state->pattern.empty()) &&
                           (state->subject.empty() == subject.empty());
    if (converted) state->code = compile(utf8Pattern, caseSensitive, multiline);
    bool usable = false;
    if (state->code) {
      std::uint32_t groups = 0;
      pcre2_pattern_info(state->code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
      state->groups = groups;
      usable = state->collectMatches(globalMatch);
    }
    if (!usable) {
      state->code.reset();
      state->spans.clear();
    }
    m_state = std::move(state);
    return usable;
  } catch (...) {
    // Only memory can run out here; the matcher is then left without matches.
    m_state.reset();
    return false;
  }
}

Text RegexMatcher::pattern() const { return m_state ? m_state->pattern : Text(); }

Text RegexMatcher::replace(const Text& replacement) const {
  if (!m_state || !m_state->code) return {};
  try {
    const State& state = *m_state;
    const std::string utf8Replacement = text::cp936ToUtf8Lossless(replacement);
    std::string out;
    out.reserve(state.subject.size());
    PCRE2_SIZE done = 0;
    for (std::size_t i = 0; i < state.matchCount(); ++i) {
      const PCRE2_SIZE* whole = state.span(i, 0);
      if (whole == nullptr || whole[0] < done) continue;
      out.append(state.subject, done, whole[0] - done);
      state.appendSubstitution(out, utf8Replacement, i);
      done = whole[1];
    }
    out.append(state.subject, done);
    return text::cp936FromUtf8Lossless(out);
  } catch (...) {
    return {};
  }
}

int RegexMatcher::matchCount() const {
  if (!m_state) return 0;
  return static_cast<int>(std::min<std::size_t>(m_state->matchCount(), INT_MAX));
}

Text RegexMatcher::matchText(int i, int* position) const {
  if (position != nullptr) *position = -1;
  if (!m_state || i < 1) return {};
  return m_state->pieceText(static_cast<std::size_t>(i - 1), 0, position);
}

Text RegexMatcher::submatchText(int i, int j, int* position) const {
  if (position != nullptr) *position = -1;
  if (!m_state || i < 1 || j < 1) return {};
  return m_state->pieceText(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j), position);
}

int RegexMatcher::submatchCount() const {
  if (!m_state || m_state->matchCount() == 0) return 0;
  return static_cast<int>(m_state->groups);
}

}  // namespace mvgrab
