/*
 * Parses integers, floats, booleans and double-quoted strings by the rules of Go's strconv, with
 * errors in Go's wording that quote the whole input. ParseUint and ParseInt share Digits, which
 * accumulates with range checks. ParseFloat tries the words for infinity and NaN, then checks the
 * grammar by hand, and only then lets strtof or strtod convert the text. Unquote differs from the
 * rest in reporting failure as nullopt, without a reason.
 */
#include "core/goparse/goparse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/strings/strings.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace sorvik::goparse {
namespace {

Error SyntaxError(const char* fn, std::string_view s) {
  return Error::New(fmt::format("strconv.{}: parsing {}: invalid syntax", fn, text::Quote(s)));
}

Error RangeError(const char* fn, std::string_view s) {
  return Error::New(fmt::format("strconv.{}: parsing {}: value out of range", fn, text::Quote(s)));
}

// Sets the bit that separates the ASCII cases: 'X' (0x58) becomes 'x' (0x78). Other characters may
// change too, but only a letter can yield a lower-case letter, so comparing the result with one is
// exact.
char Lower(char c) { return static_cast<char>(c | 0x20); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return strings::HexDigitValue(c) >= 0; }

// Digits of an unsigned decimal, checked against `max`; `fn` names the
// caller in errors, `whole` is the text they quote.
ErrorOr<uint64_t> Digits(std::string_view s, uint64_t max, const char* fn, std::string_view whole) {
  if (s.empty()) return SyntaxError(fn, whole);
  uint64_t n = 0;
  for (char c : s) {
    if (!IsDigit(c)) return SyntaxError(fn, whole);
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since n * 10 + d could wrap past 64 bits and look small. With n =
    // 1844674407370955161, d = 5 still fits exactly, while d = 6 lowers the quotient to ...160 and
    // is refused.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / 10) return RangeError(fn, whole);
    n = n * 10 + d;
    // The first problem from the left decides the error: with max 255, "256x" is out of range,
    // while "25x6" is a syntax error.
    if (n > max) return RangeError(fn, whole);
  }
  return n;
}

// Shifting a 64-bit value by 64 is undefined, so that width is handled apart. For 8 bits the
// result is 255.
uint64_t MaxUnsigned(int bits) { return bits >= 64 ? std::numeric_limits<uint64_t>::max() : (uint64_t{1} << bits) - 1; }

// Looks at the first n characters only, so callers compare the size as well. `word` must be lower
// case and at least n long.
bool EqualFoldPrefix(std::string_view s, std::string_view word, size_t n) {
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (Lower(s[i]) != word[i]) return false;
  }
  return true;
}

// Go's rule for '_' in number literals: only between digits (a base prefix
// counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // The kind of the previous character: '^' at the start, '0' for a digit or base prefix, '_' for
  // an underscore, '!' for anything else. "1_000" and "0x_1" pass; "_1", "1__0" and "1_.5" fail in
  // the loop, and "1_" fails at the final test.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i]) || (hex && IsHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Checks the literal grammar; true when s is a well-formed finite literal.
bool WellFormedFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  // Needs a character after the prefix. A bare "0x" is read as decimal, stops at the 'x' and is
  // refused as trailing text.
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, saw_dot = false, saw_digits = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) return false;
      saw_dot = true;
    } else if (hex ? IsHexDigit(c) : IsDigit(c)) {
      saw_digits = true;
    } else {
      break;
    }
  }
  // A digit on either side of the point is enough: "5." and ".5" pass, "." and "+" do not.
  if (!saw_digits) return false;
  // Hexadecimal uses 'p' because 'e' is one of its digits and was already consumed above.
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;  // a hexadecimal literal needs its binary exponent
  }
  if (i != s.size()) return false;
  return !underscores || UnderscoreOK(s);
}

}  // namespace

ErrorOr<uint64_t> ParseUint(std::string_view s, int bits) { return Digits(s, MaxUnsigned(bits), "ParseUint", s); }

ErrorOr<int64_t> ParseInt(std::string_view s, int bits) {
  if (s.empty()) return SyntaxError("ParseInt", s);
  bool neg = s[0] == '-';
  std::string_view digits = s;
  if (s[0] == '+' || s[0] == '-') digits.remove_prefix(1);
  // `bits` must be from 1 to 64, or this shift is undefined.
  uint64_t cutoff = uint64_t{1} << (bits - 1);
  // One more than the positive limit, so that the negative limit parses.
  auto un = Digits(digits, cutoff, "ParseInt", s);
  if (!un.ok()) return un.error();
  if (!neg && *un >= cutoff) return RangeError("ParseInt", s);
  // With 8 bits the cutoff is 128: "128" was refused above, and "-128" arrives here, where the
  // 64-bit minimum shifted right by 56 gives -128. At 64 bits, negating the cutoff as an int64_t
  // would overflow, so the limit needs this separate path.
  if (neg) return *un == cutoff ? std::numeric_limits<int64_t>::min() >> (64 - bits) : -static_cast<int64_t>(*un);
  return static_cast<int64_t>(*un);
}

ErrorOr<double> ParseFloat(std::string_view s, int bits) {
  // Words first: inf and infinity take a sign, nan does not.
  {
    std::string_view rest = s;
    double sign = 1;
    bool has_sign = false;
    if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
      sign = rest[0] == '-' ? -1 : 1;
      has_sign = true;
      rest.remove_prefix(1);
    }
    // The size test keeps "infx" out; it falls through to the grammar check and fails there. A
    // spelled-out infinity is a valid value, not a range error.
    if (rest.size() == 3 && EqualFoldPrefix(rest, "inf", 3)) return sign * HUGE_VAL;
    if (rest.size() == 8 && EqualFoldPrefix(rest, "infinity", 8)) return sign * HUGE_VAL;
    if (!has_sign && rest.size() == 3 && EqualFoldPrefix(rest, "nan", 3)) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }
  // Has to precede the conversion, because strtod accepts more than this grammar, such as leading
  // spaces or a hexadecimal number without an exponent.
  if (!WellFormedFloat(s)) return SyntaxError("ParseFloat", s);
  // strtod stops at an underscore and needs a terminating zero, which a string_view does not
  // promise.
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  // The C functions set errno on failure but do not clear it on success, so an older ERANGE would
  // otherwise be taken for this call's.
  errno = 0;
  char* end = nullptr;
  double v;
  if (bits == 32) {
    // Rounds straight to float; going through double first could round twice. "1e39" overflows
    // here and becomes a range error, though it fits a double.
    float f = std::strtof(clean.c_str(), &end);
    v = f;
  } else {
    v = std::strtod(clean.c_str(), &end);
  }
  if (end != clean.c_str() + clean.size()) return SyntaxError("ParseFloat", s);
  // ERANGE also flags underflow, which Go accepts as a rounded result.
  if (errno == ERANGE && std::isinf(v)) return RangeError("ParseFloat", s);
  return v;
}

// Accepts exactly these spellings, so mixed case such as "tRUE" is a syntax error.
ErrorOr<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return SyntaxError("ParseBool", s);
}

std::optional<std::string> Unquote(std::string_view in) {
  // The size test stops a lone quote from serving as both the opening and the closing one.
  if (in.size() < 2 || in.front() != '"' || in.back() != '"') return std::nullopt;
  in = in.substr(1, in.size() - 2);
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    // A bare quote or raw line feed inside the literal is refused; both must be written as
    // escapes.
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A backslash as the last character has nothing to escape: its partner was the closing quote
    // already cut off.
    if (++i >= in.size()) return std::nullopt;
    char e = in[i++];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x':
      case 'u':
      case 'U': {
        int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        // i is at most in.size() here, so the subtraction cannot wrap. Eight hex digits fill v's
        // 32 bits exactly, so the loop below cannot overflow.
        if (in.size() - i < static_cast<size_t>(digits)) return std::nullopt;
        uint32_t v = 0;
        for (int k = 0; k < digits; ++k) {
          int h = strings::HexDigitValue(in[i + k]);
          if (h < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += digits;
        if (e == 'x') {
          out.push_back(static_cast<char>(v));
        } else {
          if (v > unicode::kMaxRune || (v >= 0xD800 && v < 0xE000)) return std::nullopt;
          unicode::AppendRune(out, v);
        }
        break;
      }
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        if (in.size() - i < 2) return std::nullopt;
        // An octal escape has exactly three digits, the first already in e. "\101" goes 1, 8, 65
        // and gives 'A'; "\400" reaches 256, too large for a byte, and is refused.
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (int k = 0; k < 2; ++k) {
          char d = in[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        if (v > 255) return std::nullopt;
        i += 2;
        out.push_back(static_cast<char>(v));
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace sorvik::goparse
