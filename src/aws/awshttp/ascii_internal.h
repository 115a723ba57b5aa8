// Small text helpers of HTTP's grammar shared by the transport's pieces (case
// mapping and comparison come from core/strings).
#ifndef SORVIK_AWS_AWSHTTP_ASCII_INTERNAL_H_
#define SORVIK_AWS_AWSHTTP_ASCII_INTERNAL_H_

#include <string>
#include <string_view>

#include "core/strings/strings.h"

namespace sorvik::awshttp::ascii {

// Without leading and trailing blanks, tabs and line-ending characters: the
// white space of HTTP's grammar. Vertical tabs and form feeds are not white
// space there (strings::StripAsciiWhitespace would drop them).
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
    if (strings::EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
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
