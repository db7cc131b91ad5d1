// Name patterns: portable matching over the platform's directory listing.

#include <algorithm>

#include "base/utf8.h"
#include "platform/fs.h"
#include "platform/path.h"

namespace platform {

namespace {

// Parses the set at the front of pattern (just after "[") against c.
// Returns the bytes the set takes, "]" included, or 0 when it is malformed.
std::size_t MatchSet(std::string_view pattern, char32_t c, bool& matched) {
  // For "a-c]x" and c 'b': 'a' then "-c" make the range a..c, so matched is true and 4 is
  // returned. A '-' just before ']' is a literal member. The first ']' always closes the set, so
  // ']' cannot be a member. An empty set ("]" or "^]"), a reversed range or a missing ']' returns
  // 0.
  std::size_t i = 0;
  bool negated = i < pattern.size() && pattern[i] == '^';
  if (negated) ++i;
  bool inSet = false;
  std::size_t items = 0;
  while (i < pattern.size() && pattern[i] != ']') {
    auto [lo, n] = DecodeUtf8(pattern.substr(i));
    i += n;
    char32_t hi = lo;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      auto [h, m] = DecodeUtf8(pattern.substr(i + 1));
      hi = h;
      i += 1 + m;
      if (hi < lo) return 0;
    }
    inSet = inSet || (lo <= c && c <= hi);
    ++items;
  }
  if (i == pattern.size() || items == 0) return 0;
  // The '^' form inverts whether c fell in any range.
  matched = inSet != negated;
  return i + 1;
}

// Every set closes and holds something.
bool WellFormed(std::string_view pattern) {
  // MatchSet runs here only for its length. i then lands on the set's ']' and the loop step moves
  // past it, so a '[' inside a set is not read as a new set.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    bool ignored;
    std::size_t n = MatchSet(pattern.substr(i + 1), 0, ignored);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool MatchFrom(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    if (pattern[0] == '*') {
      pattern.remove_prefix(1);
      // The rest of the pattern is tried against every suffix of name, the empty match first. Each
      // step is one whole UTF-8 sequence, so a character is never split.
      for (std::size_t i = 0;; i += DecodeUtf8(name.substr(i)).second) {
        if (MatchFrom(pattern, name.substr(i))) return true;
        if (i == name.size()) return false;
      }
    }
    if (name.empty()) return false;
    auto [c, n] = DecodeUtf8(name);
    if (pattern[0] == '?') {
      pattern.remove_prefix(1);
    } else if (pattern[0] == '[') {
      bool matched = false;
      // Match and Glob both check the pattern with WellFormed first, so MatchSet returns the set's
      // full length here.
      pattern.remove_prefix(1 + MatchSet(pattern.substr(1), c, matched));
      if (!matched) return false;
    } else {
      auto [p, m] = DecodeUtf8(pattern);
      // Both the decoded code point and its byte length must agree.
      if (p != c || m != n) return false;
      pattern.remove_prefix(m);
    }
    name.remove_prefix(n);
  }
  return name.empty();
}

}  // namespace

// nullopt tells a malformed pattern apart from a name that does not match.
std::optional<bool> Match(std::string_view pattern, std::string_view name) {
  if (!WellFormed(pattern)) return std::nullopt;
  return MatchFrom(pattern, name);
}

// Only the last path component is a pattern. The directory part is listed as given, and matches
// are joined to it in ListDir's order. A malformed pattern and a failed listing both give an empty
// result.
std::vector<std::string> Glob(const std::string& pattern) {
  std::string_view last = Base(pattern);
  if (!WellFormed(last)) return {};
  std::string dir = Dir(pattern);
  auto names = ListDir(dir);
  if (!names) return {};
  std::vector<std::string> paths;
  for (const std::string& name : *names) {
    if (MatchFrom(last, name)) paths.push_back(Join(dir, name));
  }
  return paths;
}

}  // namespace platform
