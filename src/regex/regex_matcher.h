#pragma once
// The program's one class for pattern matching, on PCRE2.
//
// Patterns follow ECMAScript-like rules: "." matches neither CR nor LF, "^" and "$"
// match at line ends under multiline, IgnoreCase folds letters. Subjects are
// code-page-936 texts; numbers given by callers are 1-based, `position` results
// 0-based byte offsets in the subject. Nothing throws; a failure gives 0 or "".

#include <memory>

#include "text/text.h"

namespace mvgrab {

class RegexMatcher {
 public:
  RegexMatcher();
  ~RegexMatcher();
  RegexMatcher(const RegexMatcher& other);
  RegexMatcher& operator=(const RegexMatcher& other);

  // True when the pattern could be used (also when nothing matched).
  bool create(const Text& pattern, const Text& subject, bool caseSensitive = false,
              bool multiline = true, bool globalMatch = true, bool quoteMarkers = false);
  Text pattern() const;
  Text replace(const Text& replacement) const;
  int matchCount() const;
  Text matchText(int i, int* position = nullptr) const;
  Text submatchText(int i, int j, int* position = nullptr) const;
  int submatchCount() const;

 private:
  struct State;
  std::shared_ptr<const State> m_state;  // shared by copies: the compiled pattern and matches
  Text m_subject;
};

}  // namespace mvgrab
