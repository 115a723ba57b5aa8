#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/instant/instant.h"
#include "core/instant/instant_internal.h"

namespace sorvik {
namespace {

using instant_internal::AppendRFC3339General;
using instant_internal::ParseRFC3339General;

// Instant's forms, direct where they can be, must give exactly what the
// general forms give; the cases below are checked against those rather than
// against fixed texts (instant_test.cc holds the fixed texts).
void ExpectSameText(const Instant& t, int digits) {
  std::string want, got;
  AppendRFC3339General(want, t, digits);
  t.AppendRFC3339(got, digits);
  EXPECT_EQ(got, want) << "digits " << digits;
}

void ExpectSameParse(std::string_view text) {
  ErrorOr<Instant> want = ParseRFC3339General(text);
  ErrorOr<Instant> got = Instant::ParseRFC3339(text);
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
      Instant(),                                                // the zero instant
      Instant::Date(0, 1, 1, 0, 0, 0, 0, utc),                  // first four-digit year
      Instant::Date(9999, 12, 31, 23, 59, 59, 999999999, utc),  // last
      Instant::Date(10000, 1, 1, 0, 0, 0, 0, utc),              // five digits: handed over
      Instant::Date(-1, 12, 31, 23, 59, 59, 0, utc),            // negative year: handed over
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
  Instant::Date(2024, 3, 5, 7, 8, 9, 0, utc).AppendRFC3339(out);
  EXPECT_EQ(out, "x2024-03-05T07:08:09Z");
}

TEST(RFC3339Test, ParsesAsInstantDoes) {
  for (std::string_view text : {
           "2024-03-05T07:08:09Z",
           "2024-03-05T07:08:09.123456Z",
           "2024-03-05T07:08:09,5Z",
           "2024-03-05T07:08:09.1234567891234Z",  // digits past nine are dropped
           "0000-01-01T00:00:00Z",
           "9999-12-31T23:59:59.999999999Z",
           "2000-02-29T00:00:00Z",
           "1969-12-31T23:59:59.9Z",
           "2024-03-05T07:08:09.000Z",
           // Errors, and forms the general parser handles: their results and
           // messages must not change.
           "2023-02-29T00:00:00Z",
           "2024-13-01T00:00:00Z",
           "2024-00-01T00:00:00Z",
           "2024-01-00T00:00:00Z",
           "2024-01-32T00:00:00Z",
           "2024-03-05T24:00:00Z",
           "2024-03-05T07:60:00Z",
           "2024-03-05T07:08:60Z",
           "2024-03-05T07:08:09.Z",
           "2024-03-05T07:08:09.12a4Z",
           "2024-03-05T07:08:09ZZ",
           "2024-03-05t07:08:09Z",
           "2024-03-05T07:08:09z",
           "2024-3-05T07:08:09Z",
           "20a4-03-05T07:08:09Z",
           "2024-03-05 07:08:09Z",
           "2024-03-05T07:08:09+02:00",
           "2024-03-05T07:08:09-00:00",
           "2024-03-05T07:08:09.5+00:00",
           "2024-03-05T07:08",
           "",
           "Z",
           "2024-03-05T07:08:09",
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

// The quoted form is the plain one between quotes, on both paths.
TEST(RFC3339Test, QuotedIsPlainInQuotes) {
  for (const Instant& t : {Instant::Date(2024, 3, 5, 7, 8, 9, 120000000, Zone::UTC()),
                           Instant::Date(2024, 3, 5, 7, 8, 9, 0, Zone::Fixed("", 3600)),
                           Instant::Date(10000, 1, 1, 0, 0, 0, 0, Zone::UTC())}) {
    std::string plain, quoted = "x";
    t.AppendRFC3339(plain, 9);
    t.AppendQuotedRFC3339(quoted, 9);
    EXPECT_EQ(quoted, "x\"" + plain + "\"");
  }
}

// Where the direct forms could part from the general ones: every digit
// count of the fraction, each limit on it, leap days of leap and non-leap
// centuries, month ends, and the edges of the four-digit years.
TEST(RFC3339Test, FractionsAndCalendarEdges) {
  const Zone utc = Zone::UTC();
  for (int64_t year : {0, 1, 4, 99, 100, 400, 999, 1000, 1582, 1900, 1970, 2000, 2100, 2400, 9999}) {
    for (int month = 1; month <= 12; ++month) {
      // The 1st and the last day of the month (day 0 of the next one).
      for (const Instant& day :
           {Instant::Date(year, month, 1, 0, 0, 0, 0, utc), Instant::Date(year, month + 1, 0, 23, 59, 59, 0, utc)}) {
        std::string text;
        day.AppendRFC3339(text, 0);
        ExpectSameText(day, 9);
        ExpectSameParse(text);
      }
    }
    std::string feb29 = fmt::format("{:04}-02-29T12:00:00Z", year);
    ExpectSameParse(feb29);  // valid in leap years only
  }
  // Fractions of 1 to 9 significant digits, written with every limit.
  for (int digits = 1; digits <= 9; ++digits) {
    int nsec = 0;
    for (int i = 0; i < digits; ++i) nsec += (i % 9 + 1) * static_cast<int>(std::pow(10, 8 - i));
    for (int64_t sec : {int64_t{-62167219200}, int64_t{-1}, int64_t{0}, int64_t{1709622489}}) {
      const Instant t = Instant::FromUnix(sec, nsec).UTC();
      for (int limit = 0; limit <= 10; ++limit) ExpectSameText(t, limit);
      std::string text;
      t.AppendRFC3339(text, 9);
      ExpectSameParse(text);
    }
  }
  for (std::string_view text :
       {"2024-03-05T07:08:09.1Z", "2024-03-05T07:08:09.12Z", "2024-03-05T07:08:09.1234Z",
        "2024-03-05T07:08:09.12345678Z", "2024-03-05T07:08:09.123456789Z", "2024-03-05T07:08:09.0000000001Z",
        "2024-03-05T07:08:09.9999999999Z", "2024-03-05T07:08:09.00000000012aZ", "2016-12-31T23:59:60Z",
        "2024-03-05T07:08:09.000000000Z"}) {
    ExpectSameParse(text);
  }
}

// The texts of recent days are kept per thread: switching between days,
// returning to an older one and crossing midnight must never show a stale
// date.
TEST(RFC3339Test, RecentDaysNeverGoStale) {
  const Zone utc = Zone::UTC();
  const Instant a = Instant::Date(2024, 2, 28, 23, 59, 59, 999999999, utc);
  const Instant b = Instant::Date(2024, 2, 29, 0, 0, 0, 0, utc);    // one nanosecond later
  const Instant c = Instant::Date(2024, 3, 1, 0, 0, 0, 1000, utc);  // a third day
  const Instant old = Instant::Date(1, 1, 1, 0, 0, 0, 0, utc);
  const Instant other_zone = Instant::Date(2024, 2, 28, 23, 0, 0, 0, Zone::Fixed("", 3600));
  for (const Instant& t : {a, b, a, c, a, b, c, c, b, old, a, other_zone, a, b, a.Add(-kSecond), b.Add(kSecond)}) {
    ExpectSameText(t, 9);
  }
  // Another thread keeps its own days.
  std::thread other([&] {
    for (const Instant& t : {c, old, c, b}) ExpectSameText(t, 9);
  });
  other.join();
  ExpectSameText(a, 9);
}

// Every day of the four-digit years, formatted and parsed back, and every
// second of a day: the calendar and clock arithmetic have no untested case.
TEST(RFC3339Test, EveryDayRoundTrips) {
  int64_t expected_days = 0;
  for (int64_t year = 0; year <= 9999; ++year) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    expected_days += leap ? 366 : 365;
  }
  int64_t days = 0;
  int failures = 0;
  for (int64_t sec = -62167219200; sec <= 253402300799; sec += 86400, ++days) {
    const Instant t = Instant::FromUnix(sec + 3723, 0).UTC();
    std::string got, want;
    t.AppendRFC3339(got, 9);
    if (days % 97 == 0) {
      AppendRFC3339General(want, t, 9);
      if (got != want && ++failures < 10) ADD_FAILURE() << got << " vs " << want;
    }
    std::optional<Instant> back = Instant::ParseCommonRFC3339(got);
    if ((!back || !(*back == t)) && ++failures < 10) {
      ADD_FAILURE() << "day " << days << ": " << got;
    }
  }
  EXPECT_EQ(days, expected_days);
  // And every second of one day.
  for (int64_t sec = 1709596800; sec < 1709596800 + 86400; ++sec) {
    const Instant t = Instant::FromUnix(sec, 0).UTC();
    std::string got, want;
    t.AppendRFC3339(got, 9);
    AppendRFC3339General(want, t, 9);
    if (got != want && ++failures < 10) ADD_FAILURE() << got << " vs " << want;
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace sorvik
