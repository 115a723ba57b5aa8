#include "core/jsonio/writer.h"
#include "core/jsonio/scan_detail.h"
#include "core/unicode/unicode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace sorvik::jsonio {

namespace {

constexpr char kHex[] = "0123456789abcdef";

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Writes at `p` the shortest round-trip text of `value` in plain decimal
// notation when |value| lies in [1e-6, 1e15) and needs at most 15
// significant digits, and returns its end; returns null otherwise.
//
// Why it is exact: scaled by 10^k into [1e14, 1e15), the value rounds to an
// integer m below 2^53. m / 10^k is then one correctly rounded division,
// which is exactly how a reader parses "m e-k", so the comparison below is a
// true round-trip test. Decimals of 15 significant digits map to distinct
// doubles, so m is the only candidate at that length, and any shorter
// representation is m with trailing zeros removed.
char* FormatShortDouble(char* p, double value) {
  const double a = std::fabs(value);
  if (!(a >= 1e-6 && a < 1e15)) return nullptr;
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
  if (r >= 1e15 || r / kPow10[k] != a) return nullptr;
  uint64_t m = m0;
  while (k > 0 && m % 10 == 0) {
    m /= 10;
    --k;
  }
  char digits[24];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, m).ptr - digits);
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
  return p;
}

// Writes at `p` in plain decimal notation the number that `scientific`
// spells as [-]d[.ddd]e(+|-)XX, as to_chars writes it, and returns the end.
// Only called for exponents from -6 to 20, so the result stays under 48
// bytes.
char* WriteFixed(char* p, std::string_view scientific) {
  if (scientific.front() == '-') {
    *p++ = '-';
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
  const int whole = exponent + 1;  // digits before the decimal point
  if (whole <= 0) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -whole, '0');
    p = std::copy_n(digits, n, p);
  } else if (static_cast<size_t>(whole) >= n) {
    p = std::copy_n(digits, n, p);
    p = std::fill_n(p, static_cast<size_t>(whole) - n, '0');
  } else {
    p = std::copy_n(digits, whole, p);
    *p++ = '.';
    p = std::copy_n(digits + whole, n - static_cast<size_t>(whole), p);
  }
  return p;
}

// Enough for every text FormatFloat writes.
constexpr size_t kFloatTextMax = 64;

// Writes the text AppendFloat appends at `out` and returns its end, or null
// for a value that has no JSON text.
char* FormatFloat(char* out, double value, int bits, bool trim_exponent) {
  if (bits == 64) {
    if (char* end = FormatShortDouble(out, value)) return end;
  }
  // Every decision below is taken on the value the type holds.
  if (bits == 32) value = static_cast<float>(value);
  if (!std::isfinite(value)) return nullptr;
  const double abs = std::fabs(value);
  // A 32-bit value meets the bounds at 32-bit precision: the float nearest
  // 1e-6 lies just below the double 1e-6 and is still written plainly.
  const bool exponent =
      abs != 0 && (bits == 32 ? abs < double{1e-6f} || abs >= double{1e21f} : abs < 1e-6 || abs >= 1e21);
  // The shortest digits that read back at the type's precision come from the
  // scientific form: the fixed form of to_chars spells out the exact binary
  // value of large numbers (30000001024 for the float 3e10), not the
  // shortest digits followed by zeros.
  char buf[kFloatTextMax];
  const auto r = bits == 32
                     ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(value), std::chars_format::scientific)
                     : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  char* end = r.ptr;
  if (exponent) {
    // to_chars writes "e-07"/"e+21" already; only the short form needs work.
    if (trim_exponent && end - buf >= 4 && end[-4] == 'e' && end[-2] == '0') {
      end[-2] = end[-1];
      --end;
    }
    return std::copy(buf, end, out);
  }
  if (abs == 0) {
    if (std::signbit(value)) *out++ = '-';
    *out++ = '0';
    return out;
  }
  return WriteFixed(out, std::string_view(buf, static_cast<size_t>(end - buf)));
}

}  // namespace

bool AppendFloat(std::string& out, double value, int bits, bool trim_exponent) {
  char buf[kFloatTextMax];
  const char* end = FormatFloat(buf, value, bits, trim_exponent);
  if (end == nullptr) return false;
  out.append(buf, static_cast<size_t>(end - buf));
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
  // Keeps the room already sized: a reused writer starts with plain stores.
  if (cur_ != nullptr) {
    cur_ = buf_.data();
  } else {
    buf_.clear();
  }
  error_ = Error();
  attachment_ = Attachment();
  indentation_ = 0;
}

void JsonWriter::Grow(size_t n) {
  const size_t used = size();
  // Room comes in steps of at least a kilobyte, so that the filling which
  // std::string does on growth is paid rarely; beyond the capacity the
  // string grows geometrically on its own.
  constexpr size_t kStep = 1024;
  buf_.resize(used + std::max(n, kStep));
  cur_ = buf_.data() + used;
  end_ = buf_.data() + buf_.size();
}

void JsonWriter::WriteIndentation(int delta) {
  if (indentation_ == 0) return;
  const int n = indentation_ - delta;
  const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
  char* p = Room(count + 1);
  *p++ = '\n';
  std::memset(p, ' ', count);
  cur_ = p + count;
}

void JsonWriter::WriteObjectStart() {
  indentation_ += indent_step_;
  WriteRawByte('{');
  WriteIndentation(0);
}

void JsonWriter::WriteObjectEnd() {
  WriteIndentation(indent_step_);
  indentation_ -= indent_step_;
  WriteRawByte('}');
}

void JsonWriter::WriteArrayStart() {
  indentation_ += indent_step_;
  WriteRawByte('[');
  WriteIndentation(0);
}

void JsonWriter::WriteArrayEnd() {
  WriteIndentation(indent_step_);
  indentation_ -= indent_step_;
  WriteRawByte(']');
}

void JsonWriter::WriteMore() {
  WriteRawByte(',');
  WriteIndentation(0);
}

void JsonWriter::WriteObjectField(std::string_view name, bool escape_html) {
  WriteStringImpl(name, escape_html);
  if (indentation_ > 0) {
    WriteLiteral(": ", 2);
  } else {
    WriteRawByte(':');
  }
}

void JsonWriter::WriteStringImpl(std::string_view s, bool html) {
  // The text is copied while it is tested for bytes to escape; with none,
  // the usual case, the copy stands and only the closing quote is added.
  // The copy may store up to 15 bytes past the text, into the room.
  const char* end = s.data() + s.size();
  char* out = Room(s.size() + 2 + 15);
  out[0] = '"';
  const char* stop = s.empty() ? end  // an empty view may hold null
                     : html    ? internal::CopyUntilHtmlStop(out + 1, s.data(), end)
                               : internal::CopyUntilStringStop(out + 1, s.data(), end);
  if (stop == end) {
    out[s.size() + 1] = '"';
    cur_ = out + s.size() + 2;
    return;
  }
  // Escapes: the output goes on from the opening quote.
  cur_ = out + 1;
  AppendEscaped(s, stop, html);
  WriteRawByte('"');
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
        WriteRaw(std::string_view(run, static_cast<size_t>(p - run)));
        WriteLiteral(p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
        p += 3;
        run = p;
      } else {
        ++p;
      }
    } else {
      WriteRaw(std::string_view(run, static_cast<size_t>(p - run)));
      switch (c) {
        case '"': WriteLiteral("\\\"", 2); break;
        case '\\': WriteLiteral("\\\\", 2); break;
        case '\n': WriteLiteral("\\n", 2); break;
        case '\r': WriteLiteral("\\r", 2); break;
        case '\t': WriteLiteral("\\t", 2); break;
        default: {
          const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          WriteLiteral(esc, 6);
        }
      }
      ++p;
      run = p;
    }
    p = html ? internal::FindHtmlStop(p, end) : internal::FindStringStop(p, end);
  }
  WriteRaw(std::string_view(run, static_cast<size_t>(end - run)));
}

void JsonWriter::WriteStringReplacingInvalidUTF8(std::string_view s) {
  WriteRawByte('"');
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
    WriteLiteral("\\ufffd", 6);
    run = ++i;
  }
  const std::string_view valid = s.substr(run);
  AppendEscaped(valid, internal::FindStringStop(valid.data(), valid.data() + valid.size()), false);
  WriteRawByte('"');
}

void JsonWriter::WriteInt64(int64_t v) {
  char* p = Room(20);
  cur_ = std::to_chars(p, p + 20, v).ptr;
}

void JsonWriter::WriteUint64(uint64_t v) {
  char* p = Room(20);
  cur_ = std::to_chars(p, p + 20, v).ptr;
}

void JsonWriter::WriteFloat32(float v) {
  char* p = Room(kFloatTextMax);
  if (char* end = FormatFloat(p, v, 32, false)) {
    cur_ = end;
  } else {
    SetError(Errorf("unsupported value: {}", FormatFloatVerb(v)));
  }
}

void JsonWriter::WriteFloat64(double v) {
  char* p = Room(kFloatTextMax);
  if (char* end = FormatFloat(p, v, 64, false)) {
    cur_ = end;
  } else {
    SetError(Errorf("unsupported value: {}", FormatFloatVerb(v)));
  }
}

}  // namespace sorvik::jsonio
