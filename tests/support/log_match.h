// Matching log lines against a simple pattern (std::regex draws false
// warnings from the compiler in the sanitizer build). In a pattern:
//   %T  a local timestamp M/D/YYYY hh:mm:ss.mmm
//   %u  one or more decimal digits
//   %X  eight or more upper-case hexadecimal digits
//   %%  a '%'
// and every other character stands for itself.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>

namespace testsupport {

namespace detail {

inline size_t digits(const std::string& s, size_t pos) {
  size_t n = 0;
  while (pos + n < s.size() && isdigit(static_cast<unsigned char>(s[pos + n]))) ++n;
  return n;
}

inline bool stamp(const std::string& s, size_t& pos) {
  // {min digits, max digits, separator after}
  const struct {
    size_t min, max;
    char sep;
  } parts[] = {{1, 2, '/'}, {1, 2, '/'}, {4, 4, ' '}, {2, 2, ':'},
               {2, 2, ':'}, {2, 2, '.'}, {3, 3, 0}};
  for (const auto& p : parts) {
    size_t n = digits(s, pos);
    if (n < p.min || n > p.max) return false;
    pos += n;
    if (p.sep) {
      if (pos >= s.size() || s[pos] != p.sep) return false;
      ++pos;
    }
  }
  return true;
}

}  // namespace detail

// Matches pattern at pos and moves pos past what it matched.
inline bool match_at(const std::string& text, size_t& pos, const std::string& pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      char t = pattern[++i];
      if (t == 'T') {
        if (!detail::stamp(text, pos)) return false;
        continue;
      }
      if (t == 'u') {
        size_t n = detail::digits(text, pos);
        if (n == 0) return false;
        pos += n;
        continue;
      }
      if (t == 'X') {
        size_t n = 0;
        while (pos + n < text.size() &&
               (isdigit(static_cast<unsigned char>(text[pos + n])) ||
                (text[pos + n] >= 'A' && text[pos + n] <= 'F')))
          ++n;
        if (n < 8) return false;
        pos += n;
        continue;
      }
    }
    if (pos >= text.size() || text[pos] != pattern[i]) return false;
    ++pos;
  }
  return true;
}

// How many times part occurs in text (overlapping ones too).
inline size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The whole text matches the pattern.
inline bool log_match(const std::string& text, const std::string& pattern) {
  size_t pos = 0;
  return match_at(text, pos, pattern) && pos == text.size();
}

}  // namespace testsupport
