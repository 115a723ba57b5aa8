/*
 * Checks Instant and Zone from the outside: calendar arithmetic, zone lookups, RFC 3339 and day
 * texts, and the wording of parse errors. Expected values are mostly written out by hand in small
 * case tables; the calendar fields are also compared with Abseil's civil time over many seconds.
 * UTCDate and NewYork build most inputs, and FormatRFC3339 turns many results into text, so a
 * formatting fault can show up in tests about something else. Messages are compared whole, so a
 * changed word in one of them fails here. The New York cases need a tz database on the machine.
 */
#include "core/instant/instant.h"

#include <vector>

#include <absl/time/civil_time.h>
#include <gtest/gtest.h>

namespace sorvik {
namespace {

// A fatal ASSERT cannot be used in a function that returns a value, hence the EXPECT. The streamed
// message is evaluated only when the check fails, so error() is not called on a zone that loaded.
Zone NewYork() {
  ErrorOr<Zone> z = Zone::Load("America/New_York");
  EXPECT_TRUE(z.ok()) << z.error().message();
  return *z;
}

// Fields left out mean midnight. Nothing is range-checked here, so out-of-range values reach Date
// and are carried there.
Instant UTCDate(int64_t y, int64_t mo, int64_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0, int64_t ns = 0) {
  return Instant::Date(y, mo, d, h, mi, s, ns, Zone::UTC());
}

TEST(InstantTest, ZeroInstant) {
  Instant zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.ToString(), "0001-01-01 00:00:00 +0000 UTC");
  EXPECT_EQ(zero.FormatRFC3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(zero.Weekday(), 1);  // a Monday
  EXPECT_EQ(zero, UTCDate(1, 1, 1));
  // One nanosecond is enough to leave zero, so IsZero has to look at the nanoseconds as well as
  // the seconds.
  EXPECT_FALSE(zero.Add(1).IsZero());
  // The same point seen from another zone is still zero, but not == to it.
  EXPECT_TRUE(zero.In(NewYork()).IsZero());
  // The three checks here separate the notions of sameness: IsZero and Equal ignore the zone,
  // while == also compares the interned zone pointer.
  EXPECT_NE(zero.In(NewYork()), zero);
  EXPECT_TRUE(zero.In(NewYork()).Equal(zero));
  // Second 0 is 1970, which lies 62135596800 seconds after the zero instant, so a Unix time of 0
  // does not read as unset.
  EXPECT_FALSE(Instant::FromUnix(0, 0).IsZero());
}

TEST(InstantTest, DateNormalisesLikeGo) {
  // Each row puts one or two fields out of range, or sits on a leap-year or year-width edge. Month
  // 0 is December of the year before, so month -11 of 2024 is eleven months earlier still, January
  // 2023. In the nanosecond row, 59 s plus 1500000000 ns is 60.5 s, which carries into the minute
  // and leaves .5. Years -1 and 10000 fall outside what the direct writer covers, so those two
  // rows exercise the general form.
  struct Case {
    int64_t y, mo, d, h, mi, s, ns;
    const char* want;
  } cases[] = {
      {2023, 2, 31, 0, 0, 0, 0, "2023-03-03T00:00:00Z"},
      {2024, 2, 30, 0, 0, 0, 0, "2024-03-01T00:00:00Z"},
      {2024, 2, 29, 0, 0, 0, 0, "2024-02-29T00:00:00Z"},
      {1900, 2, 29, 0, 0, 0, 0, "1900-03-01T00:00:00Z"},
      {2000, 2, 29, 0, 0, 0, 0, "2000-02-29T00:00:00Z"},
      {2024, 1, 5, 25, 0, 0, 0, "2024-01-06T01:00:00Z"},
      {2024, 13, 1, 0, 0, 0, 0, "2025-01-01T00:00:00Z"},
      {2024, 0, 1, 0, 0, 0, 0, "2023-12-01T00:00:00Z"},
      {2024, -11, 1, 0, 0, 0, 0, "2023-01-01T00:00:00Z"},
      {2024, 3, 0, 0, 0, 0, 0, "2024-02-29T00:00:00Z"},
      {2024, 1, 1, 0, -1, 0, 0, "2023-12-31T23:59:00Z"},
      {2024, 1, 1, 0, 0, 0, -1, "2023-12-31T23:59:59.999999999Z"},
      {2024, 1, 1, 0, 0, 59, 1500000000, "2024-01-01T00:01:00.5Z"},
      {2024, 1, 1, -24, 0, 0, 0, "2023-12-31T00:00:00Z"},
      {2024, 1, 1 + 365, 0, 0, 0, 0, "2024-12-31T00:00:00Z"},
      {-1, 12, 31, 0, 0, 0, 0, "-0001-12-31T00:00:00Z"},
      {10000, 1, 1, 0, 0, 0, 0, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    Instant t = Instant::Date(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ns, Zone::UTC());
    EXPECT_EQ(t.FormatRFC3339(), c.want) << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
  }
}

TEST(InstantTest, CalendarFields) {
  Instant t = UTCDate(2024, 3, 5, 7, 8, 9, 123456789);
  CivilFields f = t.Fields();
  EXPECT_EQ(f.year, 2024);
  EXPECT_EQ(f.month, 3);
  EXPECT_EQ(f.day, 5);
  EXPECT_EQ(f.hour, 7);
  EXPECT_EQ(f.minute, 8);
  EXPECT_EQ(f.second, 9);
  EXPECT_EQ(f.nanosecond, 123456789);
  EXPECT_EQ(f.weekday, 2);  // Tuesday
  // 31 days of January, 29 of February in a leap year, and 5 of March make 65.
  EXPECT_EQ(f.yearday, 65);
  EXPECT_EQ(f.abbreviation, "UTC");
  EXPECT_EQ(t.Unix(), 1709622489);
  EXPECT_EQ(t.UnixNanos(), 1709622489123456789);
  EXPECT_EQ(UTCDate(2023, 12, 31).YearDay(), 365);
  EXPECT_EQ(UTCDate(2024, 12, 31).YearDay(), 366);
  // This is second -1. The day count must round down to day -1, a Wednesday; rounding toward zero
  // would give day 0, a Thursday.
  EXPECT_EQ(UTCDate(1969, 12, 31, 23, 59, 59).Weekday(), 3);  // before the epoch
  EXPECT_EQ(Instant::FromUnix(-1, 0).UTC().FormatRFC3339(), "1969-12-31T23:59:59Z");
  // A negative nsec borrows from the seconds, keeping the stored nanoseconds within 0-999999999: 1
  // s less 1 ns is second 0 with 999999999 ns.
  EXPECT_EQ(Instant::FromUnix(1, -1).UTC().FormatRFC3339(), "1970-01-01T00:00:00.999999999Z");
  EXPECT_EQ(Instant::FromUnixNanos(-1).UTC().FormatRFC3339(), "1969-12-31T23:59:59.999999999Z");
}

TEST(InstantTest, FieldsAgreeWithAbseilCivilTime) {
  // Spans the fast 32-bit range, its edges and far beyond (the slow path).
  const absl::TimeZone utc = absl::UTCTimeZone();
  // A fixed seed makes each run test the same seconds, so a failure can be repeated. It must not
  // be zero, because the xorshift steps below would then yield zero forever.
  uint64_t x = 0x2545F4914F6CDD1Dull;
  // The two long constants are the first second of year 1 and the last second of year 9999.
  std::vector<int64_t> secs = {0,
                               -1,
                               86399,
                               86400,
                               -86400,
                               -62135596800,
                               253402300799,
                               int64_t{1} << 40,
                               -(int64_t{1} << 40),
                               int64_t{1} << 50,
                               -(int64_t{1} << 50)};
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // x >> 12 has up to 52 bits, and a further shift of 0 to 51 spreads the samples over many
    // magnitudes. Without it nearly all would be huge, and few would land in ordinary years.
    const int shift = static_cast<int>(x % 52);
    secs.push_back(static_cast<int64_t>(x >> 12) >> shift);
    secs.push_back(-(static_cast<int64_t>(x >> 12) >> shift));
  }
  for (int64_t sec : secs) {
    // FromUnix yields the local zone, so UTC() is needed for the fields to be comparable with
    // Abseil's UTC ones.
    const CivilFields f = Instant::FromUnix(sec, 0).UTC().Fields();
    const absl::CivilSecond cs = absl::ToCivilSecond(absl::FromUnixSeconds(sec), utc);
    ASSERT_EQ(f.year, cs.year()) << sec;
    ASSERT_EQ(f.month, cs.month()) << sec;
    ASSERT_EQ(f.day, cs.day()) << sec;
    ASSERT_EQ(f.hour, cs.hour()) << sec;
    ASSERT_EQ(f.minute, cs.minute()) << sec;
    ASSERT_EQ(f.second, cs.second()) << sec;
    ASSERT_EQ(f.yearday, absl::GetYearDay(absl::CivilDay(cs))) << sec;
    ASSERT_EQ(f.weekday, (static_cast<int>(absl::GetWeekday(cs)) + 1) % 7) << sec;  // absl: Monday = 0
    // And back: Date of the fields is the same second, whether it takes the
    // in-range path or (hour 24 of the previous day) the normalising one.
    ASSERT_EQ(Instant::Date(f.year, f.month, f.day, f.hour, f.minute, f.second, 0, Zone::UTC()).Unix(), sec);
    // On the first of a month this passes day 0, which has to borrow from the previous month
    // before hour 24 brings it back.
    ASSERT_EQ(Instant::Date(f.year, f.month, f.day - 1, f.hour + 24, f.minute, f.second, 0, Zone::UTC()).Unix(), sec);
  }
}

// A week belongs to the year that holds its Thursday. Sunday 2021-01-03 shares its week with
// Thursday 2020-12-31, hence week 53 of 2020; Monday 2024-12-30 shares its week with Thursday
// 2025-01-02, hence week 1 of 2025.
TEST(InstantTest, ISOWeeksAroundYearEnds) {
  struct Case {
    int y, m, d;
    int64_t iso_year;
    int week;
  } cases[] = {
      {2021, 1, 3, 2020, 53},  {2021, 1, 4, 2021, 1},  {2024, 12, 29, 2024, 52}, {2024, 12, 30, 2025, 1},
      {2008, 12, 29, 2009, 1}, {2010, 1, 3, 2009, 53}, {2026, 12, 31, 2026, 53}, {2027, 1, 1, 2026, 53},
      {2023, 1, 1, 2022, 52},  {2024, 1, 1, 2024, 1},  {2024, 3, 5, 2024, 10},
  };
  for (const auto& c : cases) {
    auto [y, w] = UTCDate(c.y, c.m, c.d).ISOWeek();
    EXPECT_EQ(y, c.iso_year) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w, c.week) << c.y << "-" << c.m << "-" << c.d;
  }
}

TEST(InstantTest, ArithmeticAndComparison) {
  Instant t = UTCDate(2024, 1, 31, 12);
  // The month is added first and the day carried afterwards: 31 February 2024 is two days past the
  // 29th, so 2 March. The next line gives 32 February 2025, four days past the 28th.
  EXPECT_EQ(t.AddDate(0, 1, 0).FormatRFC3339(), "2024-03-02T12:00:00Z");
  EXPECT_EQ(t.AddDate(1, 1, 1).FormatRFC3339(), "2025-03-04T12:00:00Z");
  EXPECT_EQ(t.AddDate(0, 0, -31).FormatRFC3339(), "2023-12-31T12:00:00Z");
  EXPECT_EQ(t.Add(-13 * kHour - 1).FormatRFC3339(), "2024-01-30T22:59:59.999999999Z");
  EXPECT_EQ(t.Add(kHour).Sub(t), kHour);
  EXPECT_EQ(t.Sub(t.Add(kHour)), -kHour);
  // An int64_t of nanoseconds spans about 292 years either way, so a gap of some 2261 years must
  // stop at the limit instead of wrapping. The next line checks the negative limit.
  EXPECT_EQ(UTCDate(2262, 1, 1).Sub(Instant()), INT64_MAX);
  EXPECT_EQ(Instant().Sub(UTCDate(2262, 1, 1)), INT64_MIN);

  EXPECT_TRUE(t.Before(t.Add(1)));
  EXPECT_TRUE(t.Add(1).After(t));
  EXPECT_LT(t, t.Add(1));
  EXPECT_GE(t, t);
  EXPECT_FALSE(t.Before(t));

  // Truncation counts from the zero instant, so a day is a UTC day.
  EXPECT_EQ(UTCDate(2024, 3, 10, 23, 30, 5, 7).Truncate(24 * kHour).FormatRFC3339(), "2024-03-10T00:00:00Z");
  EXPECT_EQ(UTCDate(2024, 3, 10, 23, 30, 5, 7).Truncate(kSecond).FormatRFC3339(), "2024-03-10T23:30:05Z");
  // Rounding goes down even before 1970. Rounding toward the epoch would give midnight of 1
  // January 1970.
  EXPECT_EQ(UTCDate(1969, 12, 31, 23, 59, 59, 5).Truncate(kHour).FormatRFC3339(), "1969-12-31T23:00:00Z");
  EXPECT_EQ(t.Truncate(0), t);
  // The zone is kept; truncation of a New York instant still yields UTC midnight.
  Instant ny = UTCDate(2024, 3, 11, 3).In(NewYork());
  // 03:00 UTC is 23:00 on 10 March in New York. The result is 00:00 UTC on the 11th, 20:00 local
  // on the 10th, so this is not the local midnight.
  EXPECT_EQ(ny.Truncate(24 * kHour).UTC().FormatRFC3339(), "2024-03-11T00:00:00Z");
  EXPECT_EQ(ny.Truncate(24 * kHour).Zone(), NewYork());
}

TEST(InstantTest, Zones) {
  Zone ny = NewYork();
  EXPECT_EQ(ny.name(), "America/New_York");
  EXPECT_EQ(Zone::Load("America/New_York")->name(), "America/New_York");
  EXPECT_EQ(*Zone::Load("America/New_York"), ny);  // interned
  EXPECT_EQ(*Zone::Load("UTC"), Zone::UTC());
  EXPECT_EQ(*Zone::Load(""), Zone::UTC());
  EXPECT_EQ(*Zone::Load("Local"), Zone::Local());
  EXPECT_EQ(Zone::Load("Mars/Olympus").error().message(), "unknown time zone Mars/Olympus");
  // A name that walks up the directory tree must be refused as a zone.
  EXPECT_FALSE(Zone::Load("../etc/passwd").ok());
  EXPECT_EQ(Zone(), Zone::UTC());

  Instant winter = Instant::Date(2024, 1, 5, 0, 0, 0, 0, ny);
  EXPECT_EQ(winter.ToString(), "2024-01-05 00:00:00 -0500 EST");
  EXPECT_EQ(winter.FormatRFC3339(), "2024-01-05T00:00:00-05:00");
  EXPECT_EQ(winter.UTC().FormatRFC3339(), "2024-01-05T05:00:00Z");
  Instant summer = Instant::Date(2024, 7, 4, 12, 0, 0, 0, ny);
  EXPECT_EQ(summer.ZoneAbbreviation(), "EDT");
  EXPECT_EQ(summer.ZoneOffset(), -4 * 3600);
  // A repeated hour takes the earlier (daylight) offset; a skipped hour is
  // moved as Go moves it.
  EXPECT_EQ(Instant::Date(2024, 11, 3, 1, 30, 0, 0, ny).FormatRFC3339(), "2024-11-03T01:30:00-04:00");
  // 02:30 does not exist on this day. Read with the daylight offset of -4 h it is 06:30 UTC, which
  // is before the change at 07:00 UTC, so it shows as 01:30 at -05:00.
  EXPECT_EQ(Instant::Date(2024, 3, 10, 2, 30, 0, 0, ny).FormatRFC3339(), "2024-03-10T01:30:00-05:00");
  // Adding a day across a transition keeps the wall clock.
  EXPECT_EQ(Instant::Date(2024, 3, 9, 12, 0, 0, 0, ny).AddDate(0, 0, 1).FormatRFC3339(), "2024-03-10T12:00:00-04:00");

  int offset = 0;
  EXPECT_TRUE(ny.UsesAbbreviation("EST", winter.Unix(), &offset));
  EXPECT_EQ(offset, -5 * 3600);
  // Daylight time is not in force at the winter instant, so the offset comes from the first period
  // that uses EDT.
  EXPECT_TRUE(ny.UsesAbbreviation("EDT", winter.Unix(), &offset));
  EXPECT_EQ(offset, -4 * 3600);
  EXPECT_FALSE(ny.UsesAbbreviation("PST", winter.Unix()));
  EXPECT_TRUE(Zone::UTC().UsesAbbreviation("UTC", 0));

  Zone ist = Zone::Fixed("IST", 19800);
  Zone anon = Zone::Fixed("", -1800);
  EXPECT_EQ(ist, Zone::Fixed("IST", 19800));
  // The name is part of a fixed zone's identity, so equal offsets alone do not make two zones
  // equal.
  EXPECT_NE(ist, Zone::Fixed("", 19800));
  Instant t = UTCDate(2024, 1, 5);
  EXPECT_EQ(t.In(ist).ToString(), "2024-01-05 05:30:00 +0530 IST");
  // An unnamed zone has no abbreviation to print, so the offset appears twice. At half an hour
  // west the hour part is 00, and the minus sign must still survive.
  EXPECT_EQ(t.In(anon).ToString(), "2024-01-04 23:30:00 -0030 -0030");
  EXPECT_EQ(t.In(anon).FormatRFC3339(), "2024-01-04T23:30:00-00:30");
  // The zone is not UTC itself, so this takes the general form, which must also write Z for a zero
  // offset.
  EXPECT_EQ(t.In(Zone::Fixed("X", 0)).FormatRFC3339(), "2024-01-05T00:00:00Z");
  EXPECT_EQ(Instant::Date(2024, 1, 5, 5, 30, 0, 0, ist), t.In(ist));
}

TEST(InstantTest, IsPlausibleZoneAbbreviation) {
  for (const char* ok : {"EST", "GMT", "CEST", "WITA", "ChST", "MeST", "AKDT", "ABCDT"}) {
    EXPECT_TRUE(IsPlausibleZoneAbbreviation(ok)) << ok;
  }
  // ESTX and ABCDE have an accepted length but do not end in T, and ABCDEF is too long.
  for (const char* bad : {"", "E", "ES", "ESTX", "ABCDE", "ABCDEF", "est", "+05"}) {
    EXPECT_FALSE(IsPlausibleZoneAbbreviation(bad)) << bad;
  }
}

TEST(InstantTest, RFC3339Formatting) {
  Instant t = UTCDate(2024, 3, 5, 7, 8, 9, 120000000);
  EXPECT_EQ(t.FormatRFC3339(), "2024-03-05T07:08:09.12Z");
  // The fraction .12 is cut after one digit, not rounded.
  EXPECT_EQ(t.FormatRFC3339(1), "2024-03-05T07:08:09.1Z");
  EXPECT_EQ(t.FormatRFC3339(0), "2024-03-05T07:08:09Z");
  EXPECT_EQ(UTCDate(2024, 3, 5, 7, 8, 9, 9).FormatRFC3339(), "2024-03-05T07:08:09.000000009Z");
  // The only non-zero digit is the ninth. Six digits leave just zeros, so the point goes too.
  EXPECT_EQ(UTCDate(2024, 3, 5, 7, 8, 9, 9).FormatRFC3339(6), "2024-03-05T07:08:09Z");
  EXPECT_EQ(UTCDate(2024, 3, 5, 7, 8, 9, 500000000).ToString(), "2024-03-05 07:08:09.5 +0000 UTC");
  // The text already in the buffer must stay, since the function appends.
  std::string buf = "[";
  t.AppendRFC3339(buf, 3);
  EXPECT_EQ(buf, "[2024-03-05T07:08:09.12Z");
  // fmt goes through ToString, so it prints the form with the zone abbreviation, not RFC 3339.
  EXPECT_EQ(fmt::format("{}", UTCDate(2024, 1, 5)), "2024-01-05 00:00:00 +0000 UTC");
}

TEST(InstantTest, RFC3339RoundTrips) {
  Zone ny = NewYork();
  for (const Instant& t :
       {UTCDate(2024, 3, 5, 7, 8, 9, 123456789), UTCDate(1, 1, 1), UTCDate(9999, 12, 31, 23, 59, 59, 999999999),
        UTCDate(1969, 7, 20, 20, 17), Instant::Date(2024, 7, 4, 12, 0, 0, 1000, ny),
        Instant::Date(2024, 7, 4, 12, 0, 0, 0, Zone::Fixed("", 5 * 3600 + 45 * 60))}) {
    ErrorOr<Instant> back = Instant::ParseRFC3339(t.FormatRFC3339());
    ASSERT_TRUE(back.ok()) << back.error().message();
    // Equal is used instead of == because a text carries only an offset. New York's -04:00 comes
    // back as the local zone if that matches, else as an unnamed fixed zone. Comparing the texts
    // on the next line shows that the offset survived.
    EXPECT_TRUE(back->Equal(t)) << t.FormatRFC3339() << " vs " << back->FormatRFC3339();
    EXPECT_EQ(back->FormatRFC3339(), t.FormatRFC3339());
  }
  ErrorOr<Instant> z = Instant::ParseRFC3339("2024-03-05T07:08:09Z");
  EXPECT_EQ(z->Zone(), Zone::UTC());
  ErrorOr<Instant> half = Instant::ParseRFC3339("2024-03-05T07:08:09.5+01:00");
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(half->UTC().FormatRFC3339(), "2024-03-05T06:08:09.5Z");
  EXPECT_EQ(half->ZoneOffset(), 3600);
  // Digits past nanoseconds are dropped, a comma also starts a fraction.
  EXPECT_EQ(Instant::ParseRFC3339("2024-03-05T07:08:09.1234567891Z")->Nanosecond(), 123456789);
  // One digit is read as 5 and scaled by 10^8 to nanoseconds.
  EXPECT_EQ(Instant::ParseRFC3339("2024-03-05T07:08:09,5Z")->Nanosecond(), 500000000);
}

TEST(InstantTest, RFC3339ParseErrors) {
  // The direct parser declines these texts without a reason, and the general one then words the
  // error. A text that breaks the layout is reported with the unread rest and the layout part
  // expected there; a field with the right shape but an impossible value is reported by name only.
  // In "09.Z" the point has no digit after it, so it is not taken as a fraction and the rest
  // starts at the point.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2024-03-05", R"(parsing time "2024-03-05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "T")"},
      {"2024-03-05 07:08:09Z",
       R"(parsing time "2024-03-05 07:08:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 07:08:09Z" as "T")"},
      {"2024-03-05T07:08:09",
       R"(parsing time "2024-03-05T07:08:09" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2024-03-05T07:08:09+0100",
       R"(parsing time "2024-03-05T07:08:09+0100" as "2006-01-02T15:04:05Z07:00": cannot parse "+0100" as "Z07:00")"},
      {"2024-03-05T7:08:09Z",
       R"(parsing time "2024-03-05T7:08:09Z" as "2006-01-02T15:04:05Z07:00": cannot parse "7:08:09Z" as "15")"},
      {"2024-13-05T07:08:09Z", R"(parsing time "2024-13-05T07:08:09Z": month out of range)"},
      {"2023-02-29T07:08:09Z", R"(parsing time "2023-02-29T07:08:09Z": day out of range)"},
      {"2024-03-05T24:08:09Z", R"(parsing time "2024-03-05T24:08:09Z": hour out of range)"},
      {"2024-03-05T07:60:09Z", R"(parsing time "2024-03-05T07:60:09Z": minute out of range)"},
      {"2024-03-05T07:08:60Z", R"(parsing time "2024-03-05T07:08:60Z": second out of range)"},
      {"2024-03-05T07:08:09Zjunk", R"(parsing time "2024-03-05T07:08:09Zjunk": extra text: "junk")"},
      {"2024-03-05T07:08:09.Z",
       R"(parsing time "2024-03-05T07:08:09.Z" as "2006-01-02T15:04:05Z07:00": cannot parse ".Z" as "Z07:00")"},
      {"2024-03-05t07:08:09z",
       R"(parsing time "2024-03-05t07:08:09z" as "2006-01-02T15:04:05Z07:00": cannot parse "t07:08:09z" as "T")"},
  };
  for (const auto& c : cases) {
    ErrorOr<Instant> r = Instant::ParseRFC3339(c.in);
    // Fatal, so that error() is not asked of a result that holds a value.
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(InstantTest, ParseDate) {
  ErrorOr<Instant> d = Instant::ParseDate("2024-01-05");
  ASSERT_TRUE(d.ok());
  // Since == also compares zones, this shows that the day is midnight in UTC and not in the local
  // zone.
  EXPECT_EQ(*d, UTCDate(2024, 1, 5));
  EXPECT_EQ(Instant::ParseDate("2024-02-29")->FormatRFC3339(), "2024-02-29T00:00:00Z");
  // In the last row the input is the single byte 0xFF, while the raw string expects the four
  // characters \xff: bytes that are not valid UTF-8 must appear escaped in the message.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"2024-1-5", R"(parsing time "2024-1-5" as "2006-01-02": cannot parse "1-5" as "01")"},
      {"2024-01-5", R"(parsing time "2024-01-5" as "2006-01-02": cannot parse "5" as "02")"},
      {"24-01-05", R"(parsing time "24-01-05" as "2006-01-02": cannot parse "24-01-05" as "2006")"},
      {"2024/01/05", R"(parsing time "2024/01/05" as "2006-01-02": cannot parse "/01/05" as "-")"},
      {"2023-02-30", R"(parsing time "2023-02-30": day out of range)"},
      {"2023-04-31", R"(parsing time "2023-04-31": day out of range)"},
      {"2024-00-10", R"(parsing time "2024-00-10": month out of range)"},
      {"2024-01-00", R"(parsing time "2024-01-00": day out of range)"},
      {"2024-01-05 ", R"(parsing time "2024-01-05 ": extra text: " ")"},
      {"2024-01-05T00:00:00Z", R"(parsing time "2024-01-05T00:00:00Z": extra text: "T00:00:00Z")"},
      {"", R"(parsing time "" as "2006-01-02": cannot parse "" as "2006")"},
      {"\xff", R"(parsing time "\xff" as "2006-01-02": cannot parse "\xff" as "2006")"},
  };
  for (const auto& c : cases) {
    ErrorOr<Instant> r = Instant::ParseDate(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace sorvik
