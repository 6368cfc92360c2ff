// Placeholder until the pattern matcher lands.
#include "regex/regex_matcher.h"

namespace mvgrab {
struct RegexMatcher::State {};
RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(const RegexMatcher&) = default;
RegexMatcher& RegexMatcher::operator=(const RegexMatcher&) = default;
bool RegexMatcher::create(const Text&, const Text&, bool, bool, bool, bool) { return false; }
Text RegexMatcher::pattern() const { return {}; }
Text RegexMatcher::replace(const Text&) const { return {}; }
int RegexMatcher::matchCount() const { return 0; }
Text RegexMatcher::matchText(int, int*) const { return {}; }
Text RegexMatcher::submatchText(int, int, int*) const { return {}; }
int RegexMatcher::submatchCount() const { return 0; }
}  // namespace mvgrab
