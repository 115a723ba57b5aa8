/*
 * Writes an instant as a JSON string holding its UTC date and time. EncodeTime turns the zero
 * instant into null, and otherwise puts quotes around what AppendTimestamp adds straight to the
 * writer's buffer; digits, dashes, colons, a dot and a space need no JSON escaping.
 */
#include "time/gluetimestamp/gluetimestamp.h"

#include <cstdint>

namespace sorvik::gluetimestamp {
namespace {

// Zero-padded to `width` digits; a negative value gets its minus sign in
// front of the padding, as layouts print negative years.
void AppendPadded(std::string& out, int64_t v, int width) {
  uint64_t u = static_cast<uint64_t>(v);
  if (v < 0) {
    out.push_back('-');
    // Negating as unsigned also works for the smallest int64_t, whose magnitude no int64_t holds.
    // The sign is not counted in width: -1 at width 4 gives "-0001".
    u = 0 - u;
  }
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace

void AppendTimestamp(std::string& out, const Instant& t) {
  const CivilFields f = t.UTC().Fields();
  AppendPadded(out, f.year, 4);
  out.push_back('-');
  AppendPadded(out, f.month, 2);
  out.push_back('-');
  AppendPadded(out, f.day, 2);
  out.push_back(' ');
  AppendPadded(out, f.hour, 2);
  out.push_back(':');
  AppendPadded(out, f.minute, 2);
  out.push_back(':');
  AppendPadded(out, f.second, 2);
  out.push_back('.');
  AppendPadded(out, f.nanosecond, 9);
}

void CodecTimeEncoder::EncodeTime(const Instant& t, jsonio::JsonWriter& w) const {
  if (t.IsZero()) {
    w.WriteNull();
    return;
  }
  std::string& buf = w.mutable_buffer();
  buf.push_back('"');
  AppendTimestamp(buf, t);
  buf.push_back('"');
}

}  // namespace sorvik::gluetimestamp
