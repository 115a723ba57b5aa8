/*
 * Checks strftime formatting and parsing through the public functions, with tables that pair a
 * format and a value with the exact text, instant or error reason expected. Formatting rows go
 * through one helper that runs both the string-returning and the appending function, so the two
 * cannot drift apart. Zone cases name their default and reference zones explicitly, which keeps
 * the results independent of the machine's local zone. The last test joins both directions by
 * parsing text that was just formatted. The tests share only constants, so they can run in any
 * order.
 */
#include "time/strftime/strftime.h"

#include "core/text/text.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::strftime {
namespace {

// Years outside four digits are passed here too: the -5 and 12345 rows depend on them reaching the
// formatter unchanged.
Instant UTCAt(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, int64_t ns) {
  return Instant::Date(y, mo, d, h, mi, s, ns, Zone::UTC());
}

// Tuesday 2024-03-05 07:08:09.123456789 UTC.
const Instant kT = UTCAt(2024, 3, 5, 7, 8, 9, 123456789);

struct FormatCase {
  Instant t;
  const char* format;
  // An owning string, because some rows build their expected text at run time, such as 1020 zeros
  // followed by a year.
  std::string want;
};

// Mismatches are non-fatal, so one bad row does not hide the rows after it; the message names the
// format and instant because the loop shares one source line.
void ExpectFormats(const std::vector<FormatCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.format, c.t), c.want) << "format " << c.format << " at " << c.t.ToString();
    // Starting from a non-empty buffer proves that the text is added after what is already there;
    // clearing or overwriting the buffer would lose the prefix.
    std::string buf = "prefix:";
    EXPECT_EQ(AppendFormat(buf, c.t, c.format), "prefix:" + c.want);
  }
}

// A width is a minimum and never shortens a number: %3N prints all nine digits of 123456789 but
// pads 5 to 005. The - flag drops the default padding, yet with a width it still fills with
// spaces. A width too large for an integer is cut like any other, giving 1020 zeros plus four
// digits.
TEST(FormatTest, DirectivesAndNumberPadding) {
  // 2024-03-05 is day 31 + 29 + 5 = 65. The year starts on a Monday, so %W counts from January 1
  // and reaches 10, while %U counts from the first Sunday, January 7, and reaches 9. %G and %V can
  // belong to a neighbouring year: 2024-12-30 lies in week 01 of 2025.
  ExpectFormats({
      {kT, "%Y-%m-%dT%H:%M:%S.%N%z", "2024-03-05T07:08:09.123456789+0000"},
      {kT, "%e|%-d|%_m|%3N|%j|%s|%f", " 5|5| 3|123456789|065|1709622489|123456"},
      {kT, "%C %y %G %g %V %U %W %u %w", "20 24 2024 24 10 09 10 2 2"},
      {kT, "%B %b %h %A %a", "March Mar Mar Tuesday Tue"},
      {kT, "%k|%_H|%-H|%0e|%-e|%10d|%-10d|%_10d", " 7| 7|7|05|5|0000000005|         5|         5"},
      {kT, "%5u|%-5w|%_3u|%-u", "00002|    2|  2|2"},
      {kT, "%12s|%012s|%-12s", "  1709622489|001709622489|  1709622489"},
      {kT, "%1024Y", std::string(1020, '0') + "2024"},
      {kT, "%99999999999999999999999Y", std::string(1020, '0') + "2024"},
      {UTCAt(2024, 3, 5, 7, 8, 9, 5), "%N|%3N|%f|%2f", "000000005|005|000000|00"},
      {UTCAt(12345, 1, 1, 0, 0, 0, 0), "%Y %C %y", "12345 123 45"},
      // Negative values put the padding in front of the sign.
      {UTCAt(-5, 6, 1, 0, 0, 0, 0), "%Y", "00-5"},
      {UTCAt(1969, 12, 31, 23, 59, 59, 0), "%s", "-1"},
      // Week numbers at a year start: 2023-01-01 is a Sunday.
      {UTCAt(2023, 1, 1, 0, 0, 0, 0), "%U %W %V %G %g %u %w", "01 00 52 2022 22 7 0"},
      {UTCAt(2024, 12, 30, 0, 0, 0, 0), "%V %G %j", "01 2025 365"},
  });
}

TEST(FormatTest, LongFormats) {
  // Directives on both sides of the point where the usual-format path hands
  // over to the general one, and a directive split across it.
  std::string format, want;
  // Forty copies give 200 bytes of format and 280 bytes of output, well past the 64 bytes that
  // Format's buffer starts with.
  for (int i = 0; i < 40; ++i) {
    format += "%Y%e|";
    want += "2024 5|";
  }
  EXPECT_EQ(Format(format, kT), want);
  // The padding moves %Y one byte at a time over offset 64: with 62 it ends just before, with 63
  // it is split, with 64 it starts there. The lone % at the end must still come out as text.
  for (int pad = 60; pad <= 66; ++pad) {
    EXPECT_EQ(Format(std::string(pad, 'x') + "%Y-%m%", kT), std::string(pad, 'x') + "2024-03%") << pad;
  }
  // Only the first Q belongs to the unknown directive; the others are ordinary bytes, and none may
  // be lost.
  EXPECT_EQ(Format("%Y-%" + std::string(2000, 'Q'), kT), "2024-%" + std::string(2000, 'Q'));
  EXPECT_EQ(Format("%2000Y|%-3000d", kT),
            std::string(1020, '0') + "2024|" + std::string(1023, ' ') + "5");  // widths cut to 1024
  // The name is far longer than the starting buffer and must still be copied whole. The # flag
  // lowers it, unlike weekday and month names, which # raises.
  const std::string long_name(300, 'N');
  EXPECT_EQ(Format("%Z|%#Z", kT.In(Zone::Fixed(long_name, 60))), long_name + "|" + std::string(300, 'n'));
}

// Hours 0 and 12 both show as 12, and 13 shows as 1. The # flag depends on the directive: it
// lowers %p and %Z but raises %P and names, and for %Z it wins over ^. Text is padded with spaces
// by default, where numbers get zeros.
TEST(FormatTest, TwelveHourClockAndCase) {
  ExpectFormats({
      {UTCAt(2024, 3, 4, 0, 30, 0, 0), "%I|%l|%p|%P|%#p|%#P|%^P", "12| 0|AM|am|am|AM|AM"},
      {UTCAt(2024, 3, 4, 12, 0, 0, 0), "%I|%l|%p", "12|12|PM"},
      {UTCAt(2024, 3, 4, 13, 0, 0, 0), "%I|%l|%p|%-l", "01| 1|PM|1"},
      // 2024-03-04 is a Monday.
      {UTCAt(2024, 3, 4, 0, 0, 0, 0), "%^a|%#a|%^A|%#B|%^b|%#Z|%^#Z", "MON|MON|MONDAY|MARCH|MAR|utc|utc"},
      {kT, "%10B|%-10B|%010B|%_10a|%^10A", "     March|     March|00000March|       Tue|   TUESDAY"},
  });
}

// Composites ignore width, padding flags and #; only ^ takes effect. The %c text has 24
// characters, so %30c would show six extra spaces if the width were applied.
TEST(FormatTest, Composites) {
  ExpectFormats({
      {kT, "%c", "Tue Mar  5 07:08:09 2024"},
      {kT, "%^c", "TUE MAR  5 07:08:09 2024"},
      {kT, "%30c|%0c|%-c|%_c|%#c",
       "Tue Mar  5 07:08:09 2024|Tue Mar  5 07:08:09 2024|Tue Mar  5 07:08:09 2024|"
       "Tue Mar  5 07:08:09 2024|Tue Mar  5 07:08:09 2024"},
      {kT, "%+", "Tue Mar  5 07:08:09 UTC 2024"},
      {kT, "%F|%D|%x|%v|%T|%X|%r|%R", "2024-03-05|03/05/24|03/05/24| 5-Mar-2024|07:08:09|07:08:09|07:08:09 AM|07:08"},
      {kT, "%^v|%^r", " 5-MAR-2024|07:08:09 AM"},
  });
}

// %z drops the seconds of an offset, %::z always shows them, and %:::z prints the shortest exact
// form: +05, +05:30 or +05:30:15. Space padding goes before the sign and takes the place of the
// hour's leading zero, so -0030 becomes " -030".
TEST(FormatTest, ZoneOffsetsAndNames) {
  const Instant t = kT;
  const Zone ist = Zone::Fixed("", 5 * 3600 + 30 * 60);
  const Zone five = Zone::Fixed("", 5 * 3600);
  const Zone west = Zone::Fixed("", -30 * 60);
  const Zone secs = Zone::Fixed("LMT", 5 * 3600 + 30 * 60 + 15);
  ErrorOr<Zone> ny = Zone::Load("America/New_York");
  // The table below dereferences the loaded zone, so a failed load has to end the test here.
  ASSERT_TRUE(ny.ok());
  ExpectFormats({
      {t.In(ist), "%z|%:z|%::z|%:::z", "+0530|+05:30|+05:30:00|+05:30"},
      {t.In(five), "%:::z|%z", "+05|+0500"},
      {t.In(secs), "%::z|%:::z|%z", "+05:30:15|+05:30:15|+0530"},
      {t.In(ist), "%_z|%-z|%6z|%_8z|%-8z|%3z", " +530|+530|+00530|    +530|    +530|+0530"},
      {t.In(west), "%z|%:z|%_z", "-0030|-00:30| -030"},
      {t.In(ist), "%Z|%5Z", "+0530|+0530"},  // no abbreviation: the offset
      {t.In(secs), "%Z|%#Z|%6Z", "LMT|lmt|   LMT"},
      {t.In(*ny), "%Z %z %H", "EST -0500 02"},
      {t.In(*ny).Add(120 * 24 * kHour), "%Z %:z", "EDT -04:00"},
  });
}

// A width also applies to a malformed directive, counting its own bytes: %5 is two bytes and gets
// three spaces. In %5:x the directive ends at the colon, so "%5:" is padded to five and x follows
// as ordinary text.
TEST(FormatTest, MalformedDirectivesAreCopied) {
  ExpectFormats({
      {kT, "", ""},
      {kT, "plain", "plain"},
      {kT, "100%", "100%"},
      {kT, "%5", "   %5"},
      {kT, "%-", "%-"},
      {kT, "%_^", "%_^"},
      {kT, "%Q|%5Q|%-5Q|%E|%O", "%Q|  %5Q| %-5Q|%E|%O"},
      {kT, "%:x|%::|%::::z|%5:x", "%:x|%::|%::::z|  %5:x"},
      {kT, "%%|%5%|%n|%t|%3t", "%|    %|\n|\t|  \t"},
      {kT, "%\xc3\xa9", "%\xc3\xa9"},
  });
}

// Two-digit years turn over between 68 (2068) and 69 (1969). %C replaces the century and keeps the
// last two digits, so 2024 with 19 gives 1924, while 00 leaves the year alone. A day is not
// checked against its month: 31 February 2023 runs over to 3 March. Digits of %N and %f are read
// as a fraction, so "5" means half a second.
TEST(ParseTest, Values) {
  struct Case {
    const char* format;
    const char* input;
    const char* want;  // RFC 3339 in the parsed zone
  } cases[] = {
      {"%b %e %H:%M:%S", "Jan  2 15:04:05", "1900-01-02T15:04:05Z"},
      {"%b %e %H:%M:%S", "jan 12 15:04:05", "1900-01-12T15:04:05Z"},
      {"%B %d %Y", "FEBRUARY 29 2024", "2024-02-29T00:00:00Z"},
      {"%a %A %h", "tue Tuesday Mar", "1900-03-01T00:00:00Z"},
      {"%y", "68", "2068-01-01T00:00:00Z"},
      {"%y", "69", "1969-01-01T00:00:00Z"},
      {"%g", "24", "2024-01-01T00:00:00Z"},
      {"%G-%V-%u", "2024-10-2", "2024-01-01T00:00:00Z"},  // week fields are read and ignored
      {"%C%y", "1999", "1999-01-01T00:00:00Z"},
      {"%Y %C", "2024 19", "1924-01-01T00:00:00Z"},
      {"%Y %C", "2024 00", "2024-01-01T00:00:00Z"},
      {"%Y-%j", "2024-060", "2024-02-29T00:00:00Z"},
      {"%Y-%m-%d %j", "2024-12-25 001", "2024-01-01T00:00:00Z"},  // day of year wins
      {"%r", "12:00:00 AM", "1900-01-01T00:00:00Z"},
      {"%r", "12:00:00 PM", "1900-01-01T12:00:00Z"},
      {"%r", "12:00:00 pm", "1900-01-01T12:00:00Z"},
      {"%l:%M %P", " 1:05 pm", "1900-01-01T13:05:00Z"},
      {"%k", " 7", "1900-01-01T07:00:00Z"},
      {"%d/%m/%Y", "31/02/2023", "2023-03-03T00:00:00Z"},
      {"%H", "25", "1900-01-02T01:00:00Z"},
      {"%S.%N", "01.5", "1900-01-01T00:00:01.5Z"},
      {"%S.%N", "01.123456789", "1900-01-01T00:00:01.123456789Z"},
      {"%S.%f", "01.000012", "1900-01-01T00:00:01.000012Z"},
      {"%S.%f", "01.5", "1900-01-01T00:00:01.5Z"},
      {"%s", "1709622489", "2024-03-05T07:08:09Z"},
      {"%s.%N", "1709622489.25", "2024-03-05T07:08:09.25Z"},
      {"%F%n%T", "2024-03-05 \t\n07:08:09", "2024-03-05T07:08:09Z"},
      {"%c", "Tue Mar  5 07:08:09 2024", "2024-03-05T07:08:09Z"},
      {"%D", "03/05/24", "2024-03-05T00:00:00Z"},
      {"%v", " 5-Mar-2024", "2024-03-05T00:00:00Z"},
      {"100%%", "100%", "1900-01-01T00:00:00Z"},
      {"%T%z", "07:08:09+05", "1900-01-01T07:08:09+05:00"},
      {"%T%z", "07:08:09-0530", "1900-01-01T07:08:09-05:30"},
      {"%T%z", "07:08:09+05:30", "1900-01-01T07:08:09+05:30"},
      {"%T%z", "07:08:09+05:30:15", "1900-01-01T07:08:09+05:30"},
      {"%T%z", "07:08:09Z", "1900-01-01T07:08:09Z"},
      {"%T%:z", "07:08:09Z", "1900-01-01T07:08:09Z"},
      {"%T%::z", "07:08:09-01:00:00", "1900-01-01T07:08:09-01:00"},
      {"%T %Z", "07:08:09 UTC", "1900-01-01T07:08:09Z"},
  };
  for (const auto& c : cases) {
    ErrorOr<Instant> t = Parse(c.format, c.input);
    // Fatal, because the next check dereferences the result.
    ASSERT_TRUE(t.ok()) << c.format << " / " << c.input << ": " << t.error().message();
    EXPECT_EQ(t->FormatRFC3339(), c.want) << c.format << " / " << c.input;
  }
  // The RFC 3339 text shows an offset only to the minute, so the 15 seconds need this separate
  // check: 18000 + 1800 + 15 = 19815.
  EXPECT_EQ(Parse("%T%z", "07:08:09+05:30:15")->ZoneOffset(), 5 * 3600 + 30 * 60 + 15);
}

TEST(ParseTest, Zones) {
  ErrorOr<Zone> ny = Zone::Load("America/New_York");
  ASSERT_TRUE(ny.ok());
  auto parse = [&](const char* format, const char* input) {
    ErrorOr<Instant> t = ParseInZone(format, input, Zone::UTC(), *ny);
    // A fatal assertion cannot be used in a lambda that returns a value. On failure a default
    // instant is returned instead, so that the caller's comparison runs without dereferencing an
    // error.
    EXPECT_TRUE(t.ok()) << format << " / " << input << ": " << t.error().message();
    return t.ok() ? *t : Instant();
  };
  // An abbreviation of the reference zone gives that zone, with its rules
  // deciding the offset on the parsed date.
  Instant est = parse("%F %T %Z", "2024-01-05 10:00:00 EST");
  EXPECT_EQ(est.Zone(), *ny);
  EXPECT_EQ(est.FormatRFC3339(), "2024-01-05T10:00:00-05:00");
  // EST selects the New York zone, not a fixed -05:00. The wall clock stays at 10:00 and July's
  // daylight time makes the offset -04:00.
  EXPECT_EQ(parse("%F %T %Z", "2024-07-05 10:00:00 EST").FormatRFC3339(), "2024-07-05T10:00:00-04:00");
  // A plausible abbreviation that the reference zone does not use: offset 0.
  Instant cest = parse("%F %T %Z", "2024-07-05 10:00:00 CEST");
  EXPECT_EQ(cest.ToString(), "2024-07-05 10:00:00 +0000 CEST");
  // %Z then %z: the abbreviation names the fixed zone of the offset.
  EXPECT_EQ(parse("%Z %z %F", "EST -0500 2024-01-05").ToString(), "2024-01-05 00:00:00 -0500 EST");
  EXPECT_EQ(parse("%Z %z %F", "CEST +0200 2024-01-05").ToString(), "2024-01-05 00:00:00 +0200 CEST");
  // %z then %Z: the offset stays, the name comes from %Z.
  EXPECT_EQ(parse("%z %Z %F", "+0100 ABC 2024-01-05").ToString(), "2024-01-05 00:00:00 +0100 ABC");
  // After %z, even UTC supplies just a name and does not reset the offset to zero.
  EXPECT_EQ(parse("%z %Z %F", "+0100 UTC 2024-01-05").ToString(), "2024-01-05 00:00:00 +0100 UTC");
  // Without a zone in the input the default zone applies.
  ErrorOr<Instant> local = ParseInZone("%F", "2024-01-05", *ny, Zone::UTC());
  // The reference zone serves only to resolve abbreviations, so passing UTC there has no effect on
  // this input.
  EXPECT_EQ(local->FormatRFC3339(), "2024-01-05T00:00:00-05:00");
  // An unnamed offset zone.
  EXPECT_EQ(parse("%F %z", "2024-01-05 +0530").ToString(), "2024-01-05 00:00:00 +0530 +0530");
}

TEST(ParseTest, Errors) {
  struct Case {
    const char* format;
    const char* input;
    const char* reason;
  } cases[] = {
      {"%Y-%m-%d", "2024-01-01x", R"(unconverted string: "x")"},
      {"%Y-%m", "2024", "expected '-'"},
      {"%Y-%m", "2024/", "expected '-'"},
      {"%H:%M", "07-08", "expected ':'"},
      {"%Y%", "2024", "stray %"},
      {"%Y", "", "cannot parse %Y"},
      {"%Y", "x", "cannot parse %Y"},
      {"%d/%m/%Y", "00/02/2023", "cannot parse %d"},
      {"%d", "32", "cannot parse %d"},
      {"%e", " x", "cannot parse %d"},
      {"%k", "x", "cannot parse %k"},
      {"%k", " x", "cannot parse %k"},
      {"%H", "x", "cannot parse %H"},
      {"%l", " x", "cannot parse %I"},
      {"%m", "13", "cannot parse %m"},
      {"%m", "00", "cannot parse %m"},
      {"%b", "Foo", "cannot parse %b"},
      {"%B", "Mar", "cannot parse %B"},
      {"%A", "Tue", "cannot parse %A"},
      {"%P", "XM", "cannot parse %p"},
      {"%u", "8", "cannot parse %u"},
      {"%w", "7", "cannot parse %w"},
      {"%N", "x", "cannot parse %N"},
      {"%%", "x", "expected '%'"},
      {"%n", "x", "expected a space for %n"},
      {"%t", "", "expected a space for %t"},
      {"%E", "x", R"(unexpected format: "%E")"},
      {"%O", "x", R"(unexpected format: "%O")"},
      {"%-d", "5", R"(unexpected format: "%-")"},
      {"%5Y", "2024", R"(unexpected format: "%5")"},
      {"%:", "+05:00", R"(expected 'z' after "%:")"},
      {"%:x", "+05:00", R"(expected 'z' after "%:")"},
      {"%::x", "+05:00", R"(expected 'z' after "%::")"},
      {"%:::z", "+05:00", R"(expected 'z' after "%::")"},
      {"%z", "+5", "cannot parse %z"},
      {"%z", "05", "cannot parse %z"},
      {"%z", "+05:3", "cannot parse %z"},
      {"%:z", "+0530", "expected ':' for %:z"},
      {"%:z", "+05:3", "cannot parse %:z"},
      {"%::z", "+05:30", "expected ':' for %::z"},
      {"%::z", "+0530", "expected ':' for %::z"},
      {"%::z", "+05:30:1", "cannot parse %::z"},
      {"%::z", "x", "cannot parse %::z"},
      {"%Z", "est", R"(cannot parse "" with "%Z")"},
      {"%Z", "ESTXX", R"(cannot parse "ESTXX" with "%Z")"},
      {"%c", "Tue Mar  5 07:08:09", "expected ' '"},
      {"%T", "07:08", "expected ':'"},
      {"%F", "2024-03-05T", R"(unconverted string: "T")"},
  };
  for (const auto& c : cases) {
    ErrorOr<Instant> t = Parse(c.format, c.input);
    ASSERT_FALSE(t.ok()) << c.format << " / " << c.input;
    // Compares the whole message, so the quoting and order of input and format are checked along
    // with the reason.
    EXPECT_EQ(t.error().message(),
              "failed to parse " + text::Quote(c.input) + " with " + text::Quote(c.format) + ": " + c.reason);
  }
}

TEST(ParseTest, RoundTripsItsOwnFormatting) {
  // Each format carries either an offset or Unix seconds; without one, the text would be read back
  // in the default zone as another instant. The two-digit year of %D works because the years used
  // lie between 1969 and 2068.
  const char* formats[] = {"%Y-%m-%dT%H:%M:%S.%N%z", "%c %z", "%a, %d %b %Y %T %::z", "%D %r %:z", "%s.%f"};
  const Zone zones[] = {Zone::UTC(), Zone::Fixed("", -(3 * 3600 + 30 * 60)), Zone::Fixed("", 14 * 3600)};
  // 1000 ns is the smallest fraction %f can hold. The 2038 instant is 2^31 seconds, one more than
  // a signed 32-bit count can store. At +14:00 the 1999 instant also falls in the next year.
  for (const Instant& base : {kT, UTCAt(1999, 12, 31, 23, 59, 59, 1000), UTCAt(2038, 1, 19, 3, 14, 8, 0)}) {
    for (Zone zone : zones) {
      const Instant t = base.In(zone);
      for (const char* format : formats) {
        ErrorOr<Instant> back = Parse(format, Format(format, t));
        ASSERT_TRUE(back.ok()) << back.error().message();
        // %c keeps whole seconds only; %s.%f keeps microseconds.
        const Duration precision = std::string_view(format).find("%N") != std::string_view::npos   ? 1
                                   : std::string_view(format).find("%f") != std::string_view::npos ? kMicrosecond
                                                                                                   : kSecond;
        // The original is cut to what the format can carry: with %f, .123456789 is compared as
        // .123456.
        EXPECT_TRUE(back->Equal(t.Truncate(precision))) << format << ": " << Format(format, t);
      }
    }
  }
}

}  // namespace
}  // namespace sorvik::strftime
