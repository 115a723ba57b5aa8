#include "core/jsonio/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace sorvik::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte: 0 copy as is, 1 escape always, 2 escape only in HTML mode.
constexpr auto kEscape = [] {
  struct Table {
    unsigned char v[256] = {};
  } t;
  for (int c = 0; c < 0x20; ++c) t.v[c] = 1;
  t.v[static_cast<unsigned char>('"')] = 1;
  t.v[static_cast<unsigned char>('\\')] = 1;
  t.v[static_cast<unsigned char>('<')] = 2;
  t.v[static_cast<unsigned char>('>')] = 2;
  t.v[static_cast<unsigned char>('&')] = 2;
  t.v[0xE2] = 2;  // lead byte of U+2028 and U+2029
  return t;
}();

// Advances p to the first quote, backslash or control byte before end (or
// to end), eight bytes at a time; see the reader's scanner for the method.
const char* SkipPlain(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    const uint64_t quote = v ^ (kOnes * '"');
    const uint64_t slash = v ^ (kOnes * '\\');
    if ((((v - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes)) & ~v & kHigh) != 0) break;
    p += 8;
  }
  return p;
}

}  // namespace

bool AppendFloat(std::string& out, double value, int bits, bool trim_exponent) {
  if (!std::isfinite(value)) return false;
  const double abs = std::fabs(value);
  bool exponent = false;
  if (abs != 0) {
    if (bits == 32) {
      const float f = static_cast<float>(abs);
      exponent = f < 1e-6f || f >= 1e21f;
    } else {
      exponent = abs < 1e-6 || abs >= 1e21;
    }
  }
  char buf[64];
  std::to_chars_result r;
  const auto fmt = exponent ? std::chars_format::scientific : std::chars_format::fixed;
  if (bits == 32) {
    r = std::to_chars(buf, buf + sizeof buf, static_cast<float>(value), fmt);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, value, fmt);
  }
  char* end = r.ptr;
  if (exponent) {
    // to_chars writes "e-07"/"e+21" already; only the short form needs work.
    if (trim_exponent && end - buf >= 4 && end[-4] == 'e' && end[-2] == '0') {
      end[-2] = end[-1];
      --end;
    }
  }
  out.append(buf, end);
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
  const unsigned char limit = html ? 2 : 1;
  buf_.reserve(buf_.size() + s.size() + 2);
  buf_.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;  // start of bytes not yet copied
  while (p < end) {
    if (!html) {
      p = SkipPlain(p, end);
      if (p == end) break;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    const unsigned char e = kEscape.v[c];
    if (e == 0 || e > limit) {
      ++p;
      continue;
    }
    if (c == 0xE2) {
      // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
      if (end - p >= 3 && static_cast<unsigned char>(p[1]) == 0x80 &&
          (static_cast<unsigned char>(p[2]) & 0xFE) == 0xA8) {
        buf_.append(run, p);
        buf_.append(p[2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
        p += 3;
        run = p;
      } else {
        ++p;
      }
      continue;
    }
    buf_.append(run, p);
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
  buf_.append(run, end);
  buf_.push_back('"');
}

void JsonWriter::WriteInt64(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  buf_.append(buf, r.ptr);
}

void JsonWriter::WriteUint64(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  buf_.append(buf, r.ptr);
}

void JsonWriter::WriteFloat32(float v) {
  if (!AppendFloat(buf_, v, 32)) SetError(Errorf("unsupported value: {}", FormatFloatVerb(v)));
}

void JsonWriter::WriteFloat64(double v) {
  if (!AppendFloat(buf_, v, 64)) SetError(Errorf("unsupported value: {}", FormatFloatVerb(v)));
}

}  // namespace sorvik::json
