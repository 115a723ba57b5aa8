#include "core/jsonio/writer.h"
#include "core/jsonio/scan.h"
#include "core/unicode/unicode.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace sorvik::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Appends the shortest round-trip text of `value` in plain decimal notation
// when |value| lies in [1e-6, 1e15) and needs at most 15 significant digits;
// returns false (appending nothing) otherwise.
//
// Why it is exact: scaled by 10^k into [1e14, 1e15), the value rounds to an
// integer m below 2^53. m / 10^k is then one correctly rounded division,
// which is exactly how a reader parses "m e-k", so the comparison below is a
// true round-trip test. Decimals of 15 significant digits map to distinct
// doubles, so m is the only candidate at that length, and any shorter
// representation is m with trailing zeros removed.
bool AppendShortDouble(std::string& out, double value) {
  const double a = std::fabs(value);
  if (!(a >= 1e-6 && a < 1e15)) return false;
  // floor(log10(a)) is floor(e2 * log10(2)) or one more, for the binary
  // exponent e2 of a; 78913 / 2^18 is log10(2) to enough places.
  uint64_t bits;
  std::memcpy(&bits, &a, sizeof bits);
  const int e2 = static_cast<int>(bits >> 52) - 1023;
  int k = 14 - ((e2 * 78913) >> 18);
  if (a * kPow10[k] >= 1e15) --k;
  // t < 2^52, so adding one half is exact and truncation rounds.
  const double t = a * kPow10[k];
  const uint64_t m0 = static_cast<uint64_t>(t + 0.5);
  const double r = static_cast<double>(m0);
  if (r >= 1e15 || r / kPow10[k] != a) return false;
  uint64_t m = m0;
  while (k > 0 && m % 10 == 0) {
    m /= 10;
    --k;
  }
  char digits[24];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
  char buf[48];
  char* p = buf;
  if (std::signbit(value)) *p++ = '-';
  if (k == 0) {
    std::memcpy(p, digits, n);
    p += n;
  } else if (n > k) {
    std::memcpy(p, digits, n - k);
    p += n - k;
    *p++ = '.';
    std::memcpy(p, digits + n - k, k);
    p += k;
  } else {
    *p++ = '0';
    *p++ = '.';
    std::memset(p, '0', k - n);
    p += k - n;
    std::memcpy(p, digits, n);
    p += n;
  }
  out.append(buf, static_cast<size_t>(p - buf));
  return true;
}

// Appends in plain decimal notation the number that `scientific` spells as
// [-]d[.ddd]e(+|-)XX, as to_chars writes it. Only called for exponents from
// -6 to 20, so the result stays short.
void AppendFixed(std::string& out, std::string_view scientific) {
  if (scientific.front() == '-') {
    out.push_back('-');
    scientific.remove_prefix(1);
  }
  const size_t e = scientific.find('e');
  char digits[24];
  size_t n = 0;
  for (char c : scientific.substr(0, e)) {
    if (c != '.') digits[n++] = c;
  }
  int exponent = 0;
  std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
  if (scientific[e + 1] == '-') exponent = -exponent;
  const std::string_view all(digits, n);
  const int whole = exponent + 1;  // digits before the decimal point
  if (whole <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-whole), '0');
    out.append(all);
  } else if (static_cast<size_t>(whole) >= n) {
    out.append(all);
    out.append(static_cast<size_t>(whole) - n, '0');
  } else {
    out.append(all.substr(0, static_cast<size_t>(whole)));
    out.push_back('.');
    out.append(all.substr(static_cast<size_t>(whole)));
  }
}

}  // namespace

bool AppendFloat(std::string& out, double value, int bits, bool trim_exponent) {
  if (bits == 64 && AppendShortDouble(out, value)) return true;
  // Every decision below is taken on the value the type holds.
  if (bits == 32) value = static_cast<float>(value);
  if (!std::isfinite(value)) return false;
  const double abs = std::fabs(value);
  // A 32-bit value meets the bounds at 32-bit precision: the float nearest
  // 1e-6 lies just below the double 1e-6 and is still written plainly.
  const bool exponent = abs != 0 && (bits == 32 ? abs < double{1e-6f} || abs >= double{1e21f}
                                                : abs < 1e-6 || abs >= 1e21);
  // The shortest digits that read back at the type's precision come from the
  // scientific form: the fixed form of to_chars spells out the exact binary
  // value of large numbers (30000001024 for the float 3e10), not the
  // shortest digits followed by zeros.
  char buf[64];
  const auto r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value),
                                            std::chars_format::scientific)
                            : std::to_chars(buf, buf + sizeof buf, value,
                                            std::chars_format::scientific);
  char* end = r.ptr;
  if (exponent) {
    // to_chars writes "e-07"/"e+21" already; only the short form needs work.
    if (trim_exponent && end - buf >= 4 && end[-4] == 'e' && end[-2] == '0') {
      end[-2] = end[-1];
      --end;
    }
    out.append(buf, static_cast<size_t>(end - buf));
    return true;
  }
  if (abs == 0) {
    out.append(std::signbit(value) ? "-0" : "0");
    return true;
  }
  AppendFixed(out, std::string_view(buf, static_cast<size_t>(end - buf)));
  return true;
}

std::string FormatFloatVerb(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  return std::string(buf, r.ptr);
}

void JsonWriter::Reset() {
  buf_.clear();
  error_ = Error();
  attachment_ = Attachment();
  indentation_ = 0;
}

void JsonWriter::WriteIndentation(int delta) {
  if (indentation_ == 0) return;
  buf_.push_back('\n');
  const int n = indentation_ - delta;
  if (n > 0) buf_.append(static_cast<size_t>(n), ' ');
}

void JsonWriter::WriteObjectStart() {
  indentation_ += indent_step_;
  buf_.push_back('{');
  WriteIndentation(0);
}

void JsonWriter::WriteObjectEnd() {
  WriteIndentation(indent_step_);
  indentation_ -= indent_step_;
  buf_.push_back('}');
}

void JsonWriter::WriteArrayStart() {
  indentation_ += indent_step_;
  buf_.push_back('[');
  WriteIndentation(0);
}

void JsonWriter::WriteArrayEnd() {
  WriteIndentation(indent_step_);
  indentation_ -= indent_step_;
  buf_.push_back(']');
}

void JsonWriter::WriteMore() {
  buf_.push_back(',');
  WriteIndentation(0);
}

void JsonWriter::WriteObjectField(std::string_view name, bool escape_html) {
  WriteStringImpl(name, escape_html);
  if (indentation_ > 0) {
    buf_.append(": ", 2);
  } else {
    buf_.push_back(':');
  }
}

void JsonWriter::WriteString(std::string_view s) { WriteStringImpl(s, false); }

void JsonWriter::WriteStringEscapeHTML(std::string_view s) { WriteStringImpl(s, true); }

void JsonWriter::WriteStringImpl(std::string_view s, bool html) {
  const char* end = s.data() + s.size();
  const char* stop = html ? internal::FindHtmlStop(s.data(), end) : internal::FindStringStop(s.data(), end);
  if (stop == end) {
    // Nothing to escape, the usual case: the text goes in whole.
    const size_t at = buf_.size();
    buf_.resize(at + s.size() + 2);
    char* out = buf_.data() + at;
    out[0] = '"';
    if (!s.empty()) std::memcpy(out + 1, s.data(), s.size());  // an empty view may hold null
    out[s.size() + 1] = '"';
    return;
  }
  buf_.reserve(buf_.size() + s.size() + 2);
  buf_.push_back('"');
  AppendEscaped(s, stop, html);
  buf_.push_back('"');
}

void JsonWriter::AppendEscaped(std::string_view s, const char* p, bool html) {
  if (s.empty()) return;  // an empty view may hold null
  const char* const end = s.data() + s.size();
  const char* run = s.data();  // start of bytes not yet copied
  while (p != end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == 0xE2) {
      // U+2028 and U+2029 are E2 80 A8 / E2 80 A9; other E2 sequences stay.
      if (end - p >= 3 && static_cast<unsigned char>(p[1]) == 0x80 &&
          (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
        buf_.append(run, static_cast<size_t>(p - run));
        buf_.append(p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
        p += 3;
        run = p;
      } else {
        ++p;
      }
    } else {
      buf_.append(run, static_cast<size_t>(p - run));
      switch (c) {
        case '"': buf_.append("\\\"", 2); break;
        case '\\': buf_.append("\\\\", 2); break;
        case '\n': buf_.append("\\n", 2); break;
        case '\r': buf_.append("\\r", 2); break;
        case '\t': buf_.append("\\t", 2); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          buf_.append(esc, 6);
        }
      }
      ++p;
      run = p;
    }
    p = html ? internal::FindHtmlStop(p, end) : internal::FindStringStop(p, end);
  }
  buf_.append(run, static_cast<size_t>(end - run));
}

void JsonWriter::WriteStringReplacingInvalidUTF8(std::string_view s) {
  buf_.push_back('"');
  size_t run = 0;  // start of the valid bytes not yet written
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const unicode::DecodedRune r = unicode::DecodeRune(s.substr(i));
    if (r.rune != unicode::kRuneError || r.width != 1) {
      i += static_cast<size_t>(r.width);
      continue;
    }
    const std::string_view valid = s.substr(run, i - run);
    AppendEscaped(valid, internal::FindStringStop(valid.data(), valid.data() + valid.size()), false);
    buf_.append("\\ufffd", 6);
    run = ++i;
  }
  const std::string_view valid = s.substr(run);
  AppendEscaped(valid, internal::FindStringStop(valid.data(), valid.data() + valid.size()), false);
  buf_.push_back('"');
}

void JsonWriter::WriteInt64(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  buf_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void JsonWriter::WriteUint64(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  buf_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void JsonWriter::WriteFloat32(float v) {
  if (!AppendFloat(buf_, v, 32)) SetError(Errorf("unsupported value: {}", FormatFloatVerb(v)));
}

void JsonWriter::WriteFloat64(double v) {
  if (!AppendFloat(buf_, v, 64)) SetError(Errorf("unsupported value: {}", FormatFloatVerb(v)));
}

}  // namespace sorvik::json
