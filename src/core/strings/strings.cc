/*
 * Wraps Abseil's ASCII and base64 encoding functions for std::string_view, and adds a base64
 * decoder and environment look-ups of its own. The decoder reads four digits at a time into three
 * bytes, and reports a failure as an offset into the text.
 */
#include "core/strings/strings.h"

#include <cstdlib>

#include <absl/strings/ascii.h>
#include <absl/strings/escaping.h>
#include <absl/strings/match.h>

namespace sorvik::strings {
namespace {

// The 6-bit value of a base64 digit, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

absl::string_view ToAbsl(std::string_view s) { return absl::string_view(s.data(), s.size()); }
std::string_view FromAbsl(absl::string_view s) { return std::string_view(s.data(), s.size()); }

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

Error Illegal(size_t at) { return Errorf("illegal base64 data at input byte {}", at); }

}  // namespace

std::string_view StripAsciiWhitespace(std::string_view s) { return FromAbsl(absl::StripAsciiWhitespace(ToAbsl(s))); }

std::string AsciiStrToLower(std::string_view s) { return absl::AsciiStrToLower(ToAbsl(s)); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return absl::EqualsIgnoreCase(ToAbsl(a), ToAbsl(b)); }

std::string Base64Encode(std::string_view bytes) { return absl::Base64Escape(ToAbsl(bytes)); }

// Follows Go's decodeQuantum step by step, so that the offset in each error
// is the one Go reports.
ErrorOr<std::string> Base64Decode(std::string_view text) {
  std::string out;
  // Four digits give three bytes, so this is enough for well-formed text; padding and line breaks
  // only lower the need.
  out.reserve(text.size() / 4 * 3);
  size_t si = 0;
  for (;;) {
    uint32_t quantum[4] = {0, 0, 0, 0};
    int length = 4;  // digits in this quantum
    bool end = false;
    for (int j = 0; j < 4; ++j) {
      if (si == text.size()) {
        // The text may end only between quanta, so empty text decodes to an empty string.
        if (j == 0) return out;
        // The text ends inside a quantum: "Zm9vZg" stops with si 6 and j 2, so the error names
        // byte 4.
        return Illegal(si - static_cast<size_t>(j));
      }
      const char c = text[si++];
      if (int v = Base64Value(c); v >= 0) {
        quantum[j] = static_cast<uint32_t>(v);
        continue;
      }
      if (IsLineBreak(c)) {
        // Cancels the loop's ++j, so that a line break does not use up a digit position.
        --j;
        continue;
      }
      // One digit holds just 6 bits, less than a byte, so padding cannot start before the third
      // position.
      if (c != '=' || j < 2) return Illegal(si - 1);
      if (j == 2) {
        // A second '=' must follow, line breaks aside.
        while (si < text.size() && IsLineBreak(text[si])) ++si;
        if (si == text.size()) return Illegal(text.size());
        // In "Zm=v" si is 3 here, and the error names byte 2, the lone '='.
        if (text[si] != '=') return Illegal(si - 1);
        ++si;
      }
      while (si < text.size() && IsLineBreak(text[si])) ++si;
      if (si < text.size()) return Illegal(si);  // data after the padding
      // Two digits before the padding give one byte, three give two.
      length = j;
      end = true;
      break;
    }
    const uint32_t n = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
    // "Zg==" has the digits 25 and 32, so n >> 16 is 102, the letter 'f'.
    out.push_back(static_cast<char>(n >> 16));
    if (length > 2) out.push_back(static_cast<char>(n >> 8));
    if (length > 3) out.push_back(static_cast<char>(n));
    if (end) return out;
  }
}

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change to the environment may overwrite the storage getenv points to.
  return std::string(value);
}

std::optional<std::string> GetNonEmptyEnv(const char* name) {
  std::optional<std::string> value = GetEnv(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace sorvik::strings
