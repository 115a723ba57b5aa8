// Checks formatting and parsing against glibc where a directive means the
// same in both.
//
// Deliberate differences from glibc's strftime, not compared here (the unit
// tests pin our behaviour):
//   %l at midnight    writes 0 (the hour minus 12 only for 13-23); glibc writes 12.
//   %^P, %#P          case flags apply to %P as to %p; glibc keeps "am"/"pm".
//   %z with a flag or width, %:z %::z %:::z
//                     our offset rule (padding before the sign, moved next to
//                     the digits); glibc pads differently and has no %:z.
//   composites with a width (%12T, %012F, ...)
//                     width and padding of a composite are ignored; glibc pads
//                     the whole expansion.
//   %N %f %v %+       not glibc directives.
//   %Z of an unnamed fixed zone
//                     writes the numeric offset; glibc has no such zone.
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "time/strftime/strftime.h"

namespace sorvik {
namespace {

// Sets TZ for glibc's localtime_r while alive.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTZ() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

bool KnownDifference(const std::string& flags, char directive, const struct tm& tm) {
  const bool has_width = flags.find_first_of("123456789") != std::string::npos;
  switch (directive) {
    case 'l': return tm.tm_hour == 0;
    case 'P': return flags.find_first_of("^#") != std::string::npos;
    case 'z': return !flags.empty();
    case 'c':
    case 'D':
    case 'F':
    case 'R':
    case 'T':
    case 'X':
    case 'x':
    case 'r': return has_width;
    default: return false;
  }
}

std::vector<int64_t> Instants() {
  std::vector<int64_t> out = {
      0,         -1, 946684799, 951782400 /* 2000-02-29 */, 1709622489, 2147483648, -2208988800 /* 1900-01-01 */,
      4102444799 /* 2099-12-31 23:59:59 */};
  // Every day-of-week and year-boundary shape: the first and last days of
  // years 1995-2030 at several hours, plus a spread of pseudo-random instants.
  for (int y = 1995; y <= 2030; ++y) {
    int64_t jan1 = Instant::Date(y, 1, 1, 0, 0, 0, 0, Zone::UTC()).Unix();
    for (int64_t delta :
         {int64_t{0}, int64_t{12 * 3600 + 5}, int64_t{-1}, int64_t{-11 * 3600}, int64_t{86400 * 6 + 13 * 3600}}) {
      out.push_back(jan1 + delta);
    }
  }
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 400; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out.push_back(static_cast<int64_t>(x % 7000000000ull) - 2208988800);
  }
  return out;
}

TEST(GlibcCompareTest, FormattingMatchesStrftime) {
  const char* zones[] = {
      "UTC",          "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham", "America/St_Johns",
      "Europe/Dublin"};
  const std::string directives = "YCygGmBbhAadejHkIlMSspPuwUWVzZnt%cFDxXTRr";
  const char* flag_sets[] = {"",  "-", "_",  "0",   "^",  "#",   "^#",  "-5",  "_5", "05",
                             "3", "5", "12", "^12", "#8", "-12", "012", "_12", "1"};
  const std::vector<int64_t> instants = Instants();
  int compared = 0;
  for (const char* zone_name : zones) {
    ScopedTZ tz(zone_name);
    ErrorOr<Zone> zone = Zone::Load(zone_name);
    ASSERT_TRUE(zone.ok()) << zone.error().message();
    for (int64_t sec : instants) {
      const time_t tt = static_cast<time_t>(sec);
      struct tm tm;
      ASSERT_NE(localtime_r(&tt, &tm), nullptr);
      const Instant t = Instant::FromUnix(sec, 987654321).In(*zone);
      std::string ours;
      for (char d : directives) {
        for (const char* flags : flag_sets) {
          if (KnownDifference(flags, d, tm)) continue;
          const std::string format = std::string("%") + flags + d;
          char buf[512];
          const size_t n = ::strftime(buf, sizeof buf, format.c_str(), &tm);
          ours.clear();
          strftime::AppendFormat(ours, t, format);
          ASSERT_EQ(ours, std::string(buf, n)) << format << " at " << t.ToString() << " in " << zone_name;
          ++compared;
        }
      }
      // A realistic format with literal text around the directives.
      const char* log_format = "[%d/%b/%Y:%H:%M:%S %z] %A %j %U %W %V %G";
      char buf[256];
      const size_t n = ::strftime(buf, sizeof buf, log_format, &tm);
      EXPECT_EQ(strftime::Format(log_format, t), std::string(buf, n));
    }
  }
  EXPECT_GT(compared, 100000);
}

TEST(GlibcCompareTest, ParsingMatchesStrptime) {
  // Formats whose parse rules agree with glibc's strptime; the texts are
  // produced by glibc's strftime for the same instants, in UTC.
  const char* formats[] = {
      "%Y-%m-%dT%H:%M:%S", "%a %b %e %H:%M:%S %Y", "%d/%m/%y %I:%M:%S %p", "%A, %B %d %Y %T", "%F %R", "%D %r", "%c",
      "%C%y.%m.%d %k:%M",  "%h %d %Y %l%p",
  };
  ScopedTZ tz("UTC");
  for (int64_t sec : Instants()) {
    // strptime's %y and %D cover 1969-2068 only.
    if (sec < -31536000 || sec >= 3124137600) continue;
    const time_t tt = static_cast<time_t>(sec);
    struct tm tm;
    gmtime_r(&tt, &tm);
    for (const char* format : formats) {
      char text[128];
      const size_t n = ::strftime(text, sizeof text, format, &tm);
      ASSERT_GT(n, 0u);
      struct tm parsed = {};
      parsed.tm_mday = 1;
      const char* end = strptime(text, format, &parsed);
      ASSERT_NE(end, nullptr) << format << " " << text;
      ASSERT_EQ(*end, '\0') << format << " " << text;
      const int64_t want = static_cast<int64_t>(timegm(&parsed));
      ErrorOr<Instant> got = strftime::Parse(format, std::string_view(text, n));
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(got->Unix(), want) << format << " " << text;
      EXPECT_EQ(got->Zone(), Zone::UTC());
    }
  }
}

}  // namespace
}  // namespace sorvik
