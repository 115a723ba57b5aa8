/*
 * Turns texts, runes, lists and floats into the spelling used in messages. Quoting walks the
 * bytes: DecodeRune takes one UTF-8 sequence off the front, AppendEscapedRune chooses its
 * spelling, and bytes that do not decode are written singly as hexadecimal. Floats in shortest
 * form start from the scientific digits of std::to_chars, which are then laid out again as plain
 * or exponent text. The functions share no mutable state.
 */
#include "core/text/text.h"
#include "core/unicode/unicode.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace sorvik::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at s[0..]; returns its length, or 0 when the
// bytes there are not valid UTF-8 (overlong forms, surrogates and values
// above U+10FFFF are invalid, as in Go).
size_t DecodeRune(std::string_view s, char32_t* out) {
  // The caller must pass a non-empty s; AppendQuote checks this in its loop condition.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    *out = b0;
    return 1;
  }
  // Tests the length before the byte, so a sequence cut off at the end of s fails instead of
  // reading past it.
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  auto at = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i]) & 0x3F); };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms. For 0xC3 0xA9 the
  // result is 3 << 6 | 0x29, which is U+00E9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return 0;
    *out = (static_cast<char32_t>(b0 & 0x1F) << 6) | at(1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    char32_t r = (static_cast<char32_t>(b0 & 0x0F) << 12) | (at(1) << 6) | at(2);
    // A value below 0x800 would fit in two bytes, so three bytes for it are overlong.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    *out = r;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    char32_t r = (static_cast<char32_t>(b0 & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
    // 0xF4 can still start a value above U+10FFFF, so the first byte alone does not settle the
    // range.
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    *out = r;
    return 4;
  }
  return 0;
}

void AppendHexByte(std::string& out, unsigned char b) {
  out.append("\\x");
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

void AppendEscapedRune(std::string& out, char32_t r, char quote) {
  // Comes before the printable test, because the quote and the backslash are printable and would
  // otherwise go out bare.
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    out.push_back(static_cast<char>(r));
    return;
  }
  if (IsPrint(r)) {
    unicode::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out.append("\\a"); return;
    case '\b': out.append("\\b"); return;
    case '\f': out.append("\\f"); return;
    case '\n': out.append("\\n"); return;
    case '\r': out.append("\\r"); return;
    case '\t': out.append("\\t"); return;
    case '\v': out.append("\\v"); return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    AppendHexByte(out, static_cast<unsigned char>(r));
    return;
  }
  // Values that are not valid code points are printed as the replacement character; DecodeRune
  // does not produce them, but QuoteRune accepts any char32_t.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x10000) {
    out.append("\\u");
    // Four digits from the highest down: U+00A0 gives 00a0.
    for (int s = 12; s >= 0; s -= 4) out.push_back(kHex[(r >> s) & 0xF]);
  } else {
    out.append("\\U");
    for (int s = 28; s >= 0; s -= 4) out.push_back(kHex[(r >> s) & 0xF]);
  }
}

std::string SpecialFloat(double v) {
  if (std::isnan(v)) return "NaN";
  // Callers pass only non-finite values, so what is left here is an infinity.
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL: return true;
    // Controls, format characters, surrogates, private use, unassigned code points and the
    // non-ASCII separators end here and get escaped.
    default: return false;
  }
}

void AppendQuote(std::string& out, std::string_view s) {
  out.push_back('"');
  while (!s.empty()) {
    char32_t r;
    size_t width = DecodeRune(s, &r);
    if (width == 0) {
      AppendHexByte(out, static_cast<unsigned char>(s[0]));
      // Advances by one byte only, so a valid sequence right after the bad byte is still
      // recognised.
      s.remove_prefix(1);
      continue;
    }
    AppendEscapedRune(out, r, '"');
    s.remove_prefix(width);
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuote(out, s);
  return out;
}

std::string QuoteRune(char32_t r) {
  std::string out = "'";
  AppendEscapedRune(out, r, '\'');
  out.push_back('\'');
  return out;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(items[i]);
  }
  out.push_back(']');
  return out;
}

std::string FormatFloatF(double v, int precision) {
  if (!std::isfinite(v)) return SpecialFloat(v);
  return fmt::format("{:.{}f}", v, precision);
}

std::string FormatFloatV(double v) {
  if (!std::isfinite(v)) return SpecialFloat(v);
  // Shortest round-trip digits in scientific form: [-]d[.ddd]e[+-]XX.
  char buf[64];
  // The output has no terminating zero, so its length comes from res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  bool neg = sci[0] == '-';
  if (neg) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // std::stoi accepts the leading sign, so "+06" becomes 6.
  int exp = std::stoi(std::string(sci.substr(e + 1)));
  std::string out = neg ? "-" : "";
  // The sign is already in out, so negative zero prints as "-0".
  if (v == 0) return out + "0";
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits.substr(1));
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    // Pads the exponent to at least two digits, as in "1e+06".
    if (a < 10) out.push_back('0');
    out.append(std::to_string(a));
    return out;
  }
  if (exp < 0) {
    out.append("0.");
    // 0.00012 has the digits "12" and exponent -4, so three zeros go between the point and the
    // digits.
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits);
    return out;
  }
  // The count of digits before the point. 1200 has the digits "12" and exponent 3, so int_len is 4
  // and two zeros are added; 2.5 has int_len 1 and is split after the 2.
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out.append(digits);
    out.append(int_len - digits.size(), '0');
  } else {
    out.append(digits.substr(0, int_len)).append(".").append(digits.substr(int_len));
  }
  return out;
}

}  // namespace sorvik::text
