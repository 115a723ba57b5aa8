#include "time/tcodec/rfc3339.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sorvik::tcodec {
namespace {

// Both functions must give exactly what the Instant functions give; the
// cases below are checked against them rather than against fixed texts.
void ExpectSameText(const Instant& t, int digits) {
  std::string want, got;
  t.AppendRFC3339(want, digits);
  AppendRFC3339(got, t, digits);
  EXPECT_EQ(got, want) << "digits " << digits;
}

void ExpectSameParse(std::string_view text) {
  ErrorOr<Instant> want = Instant::ParseRFC3339(text);
  ErrorOr<Instant> got = ParseRFC3339(text);
  ASSERT_EQ(got.ok(), want.ok()) << text;
  if (want.ok()) {
    EXPECT_TRUE(*got == *want) << text << ": " << got->ToString() << " vs " << want->ToString();
  } else {
    EXPECT_EQ(got.error().message(), want.error().message()) << text;
  }
}

TEST(RFC3339Test, FormatsAsInstantDoes) {
  const Zone utc = Zone::UTC();
  std::vector<Instant> cases = {
      Instant(),                                               // the zero instant
      Instant::Date(0, 1, 1, 0, 0, 0, 0, utc),                 // first four-digit year
      Instant::Date(9999, 12, 31, 23, 59, 59, 999999999, utc),  // last
      Instant::Date(10000, 1, 1, 0, 0, 0, 0, utc),             // five digits: handed over
      Instant::Date(-1, 12, 31, 23, 59, 59, 0, utc),           // negative year: handed over
      Instant::Date(1969, 12, 31, 23, 59, 59, 500000000, utc),
      Instant::Date(1970, 1, 1, 0, 0, 0, 1, utc),
      Instant::Date(2000, 2, 29, 12, 0, 0, 120000000, utc),
      Instant::Date(2024, 3, 5, 7, 8, 9, 123456000, utc),
      Instant::Date(2100, 3, 1, 0, 0, 0, 0, utc),
      // Not UTC: handed over, offsets written as the Instant writes them.
      Instant::Date(2024, 3, 5, 7, 8, 9, 0, Zone::Fixed("", 2 * 3600)),
      Instant::Date(2024, 3, 5, 7, 8, 9, 0, Zone::Fixed("GMT", 0)),
      Instant::Date(2024, 3, 5, 7, 8, 9, 5, Zone::Local()),
  };
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> sec(-62167219200 - 86400, 253402300799 + 86400);
  std::uniform_int_distribution<int64_t> nsec(0, 999999999);
  for (int i = 0; i < 2000; ++i) {
    int64_t ns = nsec(rng);
    if (i % 3 == 0) ns -= ns % 1000000;  // trailing zeros
    if (i % 7 == 0) ns = 0;
    cases.push_back(Instant::FromUnix(sec(rng), ns).UTC());
  }
  for (const Instant& t : cases) {
    for (int digits : {-1, 0, 3, 6, 9, 12}) ExpectSameText(t, digits);
  }
  // Appends: what was in the buffer stays.
  std::string out = "x";
  AppendRFC3339(out, Instant::Date(2024, 3, 5, 7, 8, 9, 0, utc));
  EXPECT_EQ(out, "x2024-03-05T07:08:09Z");
}

TEST(RFC3339Test, ParsesAsInstantDoes) {
  for (std::string_view text : {
           "2024-03-05T07:08:09Z", "2024-03-05T07:08:09.123456Z", "2024-03-05T07:08:09,5Z",
           "2024-03-05T07:08:09.1234567891234Z",  // digits past nine are dropped
           "0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", "2000-02-29T00:00:00Z",
           "1969-12-31T23:59:59.9Z", "2024-03-05T07:08:09.000Z",
           // Errors, and forms the general parser handles: their results and
           // messages must not change.
           "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-00-01T00:00:00Z",
           "2024-01-00T00:00:00Z", "2024-01-32T00:00:00Z", "2024-03-05T24:00:00Z",
           "2024-03-05T07:60:00Z", "2024-03-05T07:08:60Z", "2024-03-05T07:08:09.Z",
           "2024-03-05T07:08:09.12a4Z", "2024-03-05T07:08:09ZZ", "2024-03-05t07:08:09Z",
           "2024-03-05T07:08:09z", "2024-3-05T07:08:09Z", "20a4-03-05T07:08:09Z",
           "2024-03-05 07:08:09Z", "2024-03-05T07:08:09+02:00", "2024-03-05T07:08:09-00:00",
           "2024-03-05T07:08:09.5+00:00", "2024-03-05T07:08", "", "Z", "2024-03-05T07:08:09",
       }) {
    ExpectSameParse(text);
  }
  // Round trips of random instants.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int64_t> sec(-62167219200, 253402300799);
  std::uniform_int_distribution<int64_t> nsec(0, 999999999);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    Instant::FromUnix(sec(rng), i % 5 == 0 ? 0 : nsec(rng)).UTC().AppendRFC3339(text, 9);
    ExpectSameParse(text);
  }
}

}  // namespace
}  // namespace sorvik::tcodec
