// The library's growable byte string: a thin value class over
// std::basic_string adding the operations the upgrade layer and the logs use
// by name. Lengths and indexes count bytes (characters of T).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tsly_string_detail {

// One formatted piece is at most this many characters.
constexpr size_t kFormatLimit = 1024;

inline int vformat(char* buf, size_t size, const char* fmt, va_list args) {
  return vsnprintf(buf, size, fmt, args);
}

template <typename T>
size_t text_length(const T* s) {
  return std::char_traits<T>::length(s);
}

template <typename T>
T ascii_lower(T c) {
  return (c >= T('A') && c <= T('Z')) ? T(c - T('A') + T('a')) : c;
}

// strcmp on two NUL-terminated texts, bytes compared as unsigned.
template <typename T>
int text_compare(const T* a, const T* b) {
  using U = typename std::make_unsigned<T>::type;
  for (;; ++a, ++b) {
    U ca = static_cast<U>(*a), cb = static_cast<U>(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

}  // namespace tsly_string_detail

template <typename T>
class TslyStringT {
 public:
  using string_type = std::basic_string<T>;

  TslyStringT() = default;
  // Implicit, so a plain text stands wherever a string is taken.
  TslyStringT(const T* text) {
    if (text) m_str.assign(text);
  }
  TslyStringT(const unsigned char* text) {
    if (text) {
      for (; *text; ++text) m_str.push_back(static_cast<T>(*text));
    }
  }
  TslyStringT(const TslyStringT&) = default;
  TslyStringT(TslyStringT&&) noexcept = default;
  TslyStringT(const string_type& s) : m_str(s) {}
  ~TslyStringT() = default;

  // --- changing the contents ---
  TslyStringT& operator=(const TslyStringT&) = default;
  TslyStringT& operator=(TslyStringT&&) noexcept = default;
  TslyStringT& operator=(const T* text) {
    if (text) m_str.assign(text);
    else m_str.clear();
    return *this;
  }

  TslyStringT& operator+=(const T* text) { return Append(text); }
  TslyStringT& operator+=(const TslyStringT& other) {
    m_str.append(other.m_str);
    return *this;
  }
  TslyStringT& Append(const T* text) {
    if (text) m_str.append(text);
    return *this;
  }

  // Inserts before the character at index (the length appends); an index
  // outside 0..length throws std::out_of_range. Returns the new length.
  int Insert(int index, const T* text) {
    if (index < 0 || static_cast<size_t>(index) > m_str.size())
      throw std::out_of_range("TslyStringT::Insert");
    if (text) m_str.insert(static_cast<size_t>(index), text);
    return static_cast<int>(m_str.size());
  }

  // printf-style; each call adds at most 1024 characters, cut silently, and a
  // formatted zero byte ends the text there.
  TslyStringT& Format(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
    return *this;
  }
  TslyStringT& AppendFormat(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, fmt);
    AppendFormatV(fmt, args);
    va_end(args);
    return *this;
  }
  TslyStringT& FormatV(const T* fmt, va_list args) {
    T buf[tsly_string_detail::kFormatLimit + 1];
    format_into(buf, fmt, args);
    m_str.assign(buf);
    return *this;
  }
  TslyStringT& AppendFormatV(const T* fmt, va_list args) {
    T buf[tsly_string_detail::kFormatLimit + 1];
    format_into(buf, fmt, args);
    m_str.append(buf);
    return *this;
  }

  // Replaces every occurrence of pattern, never rescanning inserted text.
  // A null or empty pattern replaces nothing; a null replacement is "".
  int Replace(const T* pattern, const T* replacement) {
    if (!pattern || !*pattern) return 0;
    const size_t plen = tsly_string_detail::text_length(pattern);
    const size_t rlen = replacement ? tsly_string_detail::text_length(replacement) : 0;
    int count = 0;
    size_t pos = 0;
    while ((pos = m_str.find(pattern, pos, plen)) != string_type::npos) {
      m_str.replace(pos, plen, replacement ? replacement : empty_text(), rlen);
      pos += rlen;
      ++count;
    }
    return count;
  }

  // ASCII capitals only; every other byte is left alone.
  TslyStringT& MakeLower() {
    for (T& c : m_str) c = tsly_string_detail::ascii_lower(c);
    return *this;
  }

  // --- reading ---
  unsigned long GetLength() const { return static_cast<unsigned long>(m_str.size()); }
  bool IsEmpty() const { return m_str.empty(); }
  const T* c_str() const { return m_str.c_str(); }
  const string_type& str() const { return m_str; }

  // First occurrence beginning at or after start; -1 when none.
  int Find(const T* text, int start = 0) const {
    if (!text) return -1;
    if (start < 0) start = 0;
    size_t pos = m_str.find(text, static_cast<size_t>(start));
    return pos == string_type::npos ? -1 : static_cast<int>(pos);
  }
  int ReverseFind(T ch) const {
    size_t pos = m_str.rfind(ch);
    return pos == string_type::npos ? -1 : static_cast<int>(pos);
  }

  // The first n characters; the whole string when n is negative or too big.
  TslyStringT Left(int n) const {
    if (n < 0 || static_cast<size_t>(n) >= m_str.size()) return *this;
    return TslyStringT(m_str.substr(0, static_cast<size_t>(n)));
  }
  // Up to count characters from start; start beyond the length throws
  // std::out_of_range.
  TslyStringT Mid(unsigned long start, unsigned long count) const {
    if (start > m_str.size()) throw std::out_of_range("TslyStringT::Mid");
    return TslyStringT(m_str.substr(start, count));
  }
  // The last n characters; n negative or beyond the length throws
  // std::out_of_range.
  TslyStringT Right(int n) const {
    if (n < 0 || static_cast<size_t>(n) > m_str.size())
      throw std::out_of_range("TslyStringT::Right");
    return TslyStringT(m_str.substr(m_str.size() - static_cast<size_t>(n)));
  }

  TslyStringT operator+(const TslyStringT& other) const {
    TslyStringT r(*this);
    r.m_str.append(other.m_str);
    return r;
  }
  TslyStringT operator+(const T* text) const {
    TslyStringT r(*this);
    r.Append(text);
    return r;
  }

  // Compares ASCII-lower-cased copies with strcmp's rules.
  int CompareNoCase(const T* text) const {
    TslyStringT a(*this), b(text);
    a.MakeLower();
    b.MakeLower();
    return tsly_string_detail::text_compare(a.c_str(), b.c_str());
  }

  bool operator==(const TslyStringT& other) const { return m_str == other.m_str; }
  bool operator!=(const TslyStringT& other) const { return !(*this == other); }
  bool operator==(const T* text) const { return m_str.compare(text ? text : empty_text()) == 0; }
  bool operator!=(const T* text) const { return !(*this == text); }
  // strcmp order of the two texts (byte order, case-sensitive).
  bool operator<(const TslyStringT& other) const {
    return tsly_string_detail::text_compare(c_str(), other.c_str()) < 0;
  }

 private:
  static const T* empty_text() {
    static const T empty[1] = {T()};
    return empty;
  }
  static void format_into(T (&buf)[tsly_string_detail::kFormatLimit + 1], const T* fmt,
                          va_list args) {
    std::memset(buf, 0, sizeof buf);
    if (fmt) tsly_string_detail::vformat(buf, sizeof buf / sizeof buf[0], fmt, args);
    buf[tsly_string_detail::kFormatLimit] = T();
  }

  string_type m_str;
};
