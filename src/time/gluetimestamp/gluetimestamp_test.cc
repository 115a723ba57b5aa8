/*
 * Checks that instants come out as quoted UTC text with nine fractional digits, and that the
 * encoder adds to JSON the writer already holds. Encode starts each case with a fresh writer, so
 * the expected text is the whole buffer.
 */
#include "time/gluetimestamp/gluetimestamp.h"

#include <gtest/gtest.h>

namespace sorvik::gluetimestamp {
namespace {

std::string Encode(const Instant& t) {
  jsonio::JsonWriter w;
  CodecTimeEncoder().EncodeTime(t, w);
  return w.buffer();
}

TEST(CodecTimeEncoderTest, WritesUtcWithNineFractionalDigits) {
  struct Case {
    Instant t;
    const char* want;
  };
  // Two hours ahead of UTC, 01:00 on 1 January 2024 is 23:00 on 31 December 2023, so this zone's
  // case changes day, month and year.
  const Zone plus_two = Zone::Fixed("", 2 * 3600);
  const Case cases[] = {
      {Instant(), "null"},
      {Instant::Date(2024, 3, 5, 7, 8, 9, 120000000, Zone::UTC()), R"("2024-03-05 07:08:09.120000000")"},
      {Instant::Date(2024, 3, 5, 7, 8, 9, 0, Zone::UTC()), R"("2024-03-05 07:08:09.000000000")"},
      // Converted to UTC, across a day boundary.
      {Instant::Date(2024, 1, 1, 1, 0, 0, 5, plus_two), R"("2023-12-31 23:00:00.000000005")"},
      // The first second of the zero instant's day is not the zero instant.
      {Instant::Date(1, 1, 1, 0, 0, 0, 1, Zone::UTC()), R"("0001-01-01 00:00:00.000000001")"},
      {Instant::Date(12345, 6, 7, 8, 9, 10, 0, Zone::UTC()), R"("12345-06-07 08:09:10.000000000")"},
      {Instant::Date(-1, 1, 1, 0, 0, 0, 0, Zone::UTC()), R"("-0001-01-01 00:00:00.000000000")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.t), c.want) << c.t.ToString();
}

TEST(CodecTimeEncoderTest, AppendsToWhatTheWriterHolds) {
  jsonio::JsonWriter w;
  w.WriteArrayStart();
  CodecTimeEncoder().EncodeTime(Instant::Date(2020, 2, 29, 23, 59, 59, 999999999, Zone::UTC()), w);
  // The encoder writes no separator, so the comma has to come from this call.
  w.WriteMore();
  CodecTimeEncoder().EncodeTime(Instant(), w);
  w.WriteArrayEnd();
  EXPECT_EQ(w.buffer(), R"(["2020-02-29 23:59:59.999999999",null])");
}

}  // namespace
}  // namespace sorvik::gluetimestamp
