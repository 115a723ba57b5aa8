// Small ASCII text helpers shared by the transport's pieces. HTTP field
// names and tokens are ASCII and compare case-insensitively.
#ifndef SORVIK_AWS_AWSHTTP_ASCII_INTERNAL_H_
#define SORVIK_AWS_AWSHTTP_ASCII_INTERNAL_H_

#include <algorithm>
#include <string>
#include <string_view>

namespace sorvik::awshttp::ascii {

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// Without leading and trailing blanks, tabs and line-ending characters.
inline std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated list (a Connection header) holds `token`.
inline bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    if (EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The text for a message: printable ASCII as it is, every other byte as
// \xNN, cut at `max` bytes of input, so that a line of garbage stays one
// readable line.
inline std::string Printable(std::string_view s, size_t max = 80) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s.substr(0, max)) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  if (s.size() > max) out.append("...");
  return out;
}

}  // namespace sorvik::awshttp::ascii

#endif  // SORVIK_AWS_AWSHTTP_ASCII_INTERNAL_H_
