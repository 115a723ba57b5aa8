// The timestamp text of Glue tables: "2024-03-05 07:08:09.120000000", in
// UTC, always with nine fractional digits.
//
// The time codecs write this form for fields that accept several input
// formats: whatever the input looked like, the table gets one shape.
#ifndef SORVIK_TIME_GLUETIMESTAMP_GLUETIMESTAMP_H_
#define SORVIK_TIME_GLUETIMESTAMP_GLUETIMESTAMP_H_

#include <string>

#include "core/instant/instant.h"
#include "core/jsonio/writer.h"

namespace sorvik::gluetimestamp {

// The layout of the text, in the reference-time notation of layouts.
inline constexpr char kLayout[] = "2006-01-02 15:04:05.000000000";

// Appends `t`, converted to UTC, without quotes. Years outside 0-9999 keep
// all their digits (and a leading minus) so no instant is misrepresented.
void AppendTimestamp(std::string& out, const Instant& t);

// The time encoder of Glue timestamps. The time-codec package adapts it to
// its TimeEncoder interface; this package stays a leaf so that the codecs
// can depend on it.
class CodecTimeEncoder {
 public:
  // The zero instant writes null; any other instant its quoted timestamp.
  void EncodeTime(const Instant& t, jsonio::JsonWriter& w) const;
};

}  // namespace sorvik::gluetimestamp

#endif  // SORVIK_TIME_GLUETIMESTAMP_GLUETIMESTAMP_H_
