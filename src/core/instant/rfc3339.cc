// RFC 3339 texts of instants: the direct forms for what rows carry, instants
// in UTC between the years 0000 and 9999 and texts of the form
// "2006-01-02T15:04:05[.fraction]Z", and everything else handed to the
// general forms in instant.cc, so that errors and unusual zones read exactly
// as theirs.
//
// The direct forms take a few dozen instructions: calendar arithmetic by
// multiplications instead of divisions, and digits checked, converted and
// written eight at a time in one 64-bit word.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/instant/instant.h"
#include "core/instant/instant_internal.h"
#include "core/instant/testrfc3339.h"

namespace sorvik {
namespace {

// Seconds of 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years that
// four digits hold.
constexpr int64_t kFirstSecond = -62167219200;
constexpr int64_t kLastSecond = 253402300799;
constexpr int64_t kSecondsPerDay = 86400;

// --- Calendar ---------------------------------------------------------------
//
// Neri and Schneider's Euclidean affine functions ("Euclidean affine
// functions and their application to calendar algorithms", 2022): exact over
// the range used here, with multiplications and shifts where the textbook
// forms divide. Their calendar starts years on March 1 (leap days last);
// it is moved back one 400-year era so that every day from 0000-01-01 on
// has a non-negative count.
constexpr uint32_t kEraDays = 146097;
constexpr uint32_t kYearShift = 400;
// Days from -0400-03-01, the shifted origin, to 1970-01-01.
constexpr uint32_t kDaysTo1970 = 719468 + kEraDays;

struct CivilDate {
  uint32_t year;   // 0-9999
  uint32_t month;  // 1-12
  uint32_t day;    // 1-31
};

// The date `days` days after 1970-01-01; years 0000-9999 only.
CivilDate CivilFromDays(int64_t days) {
  const auto n = static_cast<uint32_t>(days + kDaysTo1970);
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / kEraDays;
  const uint32_t n2 = n1 % kEraDays / 4 * 4 + 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const auto year_of_century = static_cast<uint32_t>(p2 >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;  // from March 1
  const uint32_t n3 = 2141 * day_of_year + 197913;
  const uint32_t month = n3 >> 16;  // 3-14: January and February close the year
  const bool jan_feb = day_of_year >= 306;
  return CivilDate{100 * century + year_of_century + (jan_feb ? 1 : 0) - kYearShift, jan_feb ? month - 12 : month,
                   (n3 & 0xFFFF) / 2141 + 1};
}

// Days from 1970-01-01 to a valid date of the years 0000-9999.
int64_t DaysFromCivil(uint32_t year, uint32_t month, uint32_t day) {
  const bool jan_feb = month <= 2;
  const uint32_t y = year + kYearShift - (jan_feb ? 1 : 0);
  const uint32_t m = jan_feb ? month + 12 : month;
  const uint32_t century = y / 100;
  const uint32_t year_days = 1461 * y / 4 - century + century / 4;
  const uint32_t month_days = (979 * m - 2919) / 32;
  return static_cast<int64_t>(year_days + month_days + day - 1) - kDaysTo1970;
}

bool IsLeap(uint32_t year) {
  // A multiple of 400 is a multiple of 100 and of 16.
  return (year & 3) == 0 && (year % 100 != 0 || (year & 15) == 0);
}

uint32_t DaysIn(uint32_t month, uint32_t year) {
  static constexpr uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// --- Digits, a word at a time -------------------------------------------------
//
// A word holds eight text bytes with the first byte least significant,
// whatever the machine's byte order.

uint64_t LoadWord(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

void StoreWord(char* p, uint64_t w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

constexpr uint64_t kEachByte = 0x0101010101010101;

constexpr uint64_t ByteAt(int k, unsigned char v) { return uint64_t{v} << (8 * k); }
constexpr unsigned ByteOf(uint64_t w, int k) { return static_cast<unsigned>(w >> (8 * k)) & 0xFF; }

// A layout of eight text bytes: `base` holds '0' where a digit goes and the
// separator itself elsewhere; `limit` the largest difference allowed from
// it, 9 under a digit and 0 under a separator.
struct WordLayout {
  uint64_t base;
  uint64_t limit;
};

constexpr WordLayout SeparatorsAt(int a, char ca, int b, char cb) {
  const uint64_t separators = ByteAt(a, 0xFF) | ByteAt(b, 0xFF);
  return {('0' * kEachByte & ~separators) | ByteAt(a, static_cast<unsigned char>(ca)) |
              ByteAt(b, static_cast<unsigned char>(cb)),
          9 * kEachByte & ~separators};
}

// The digit values of `w` (0 under separators), or false when it does not
// match `layout`. A byte below its base borrows and wraps to 0x80 or more,
// so its own check fails whatever the borrow does to the byte above;
// adding 0x7F - limit sets the high bit exactly when a byte exceeds its
// limit, and can only carry out of a byte that fails already.
bool MatchDigits(uint64_t w, WordLayout layout, uint64_t* digits) {
  const uint64_t d = w - layout.base;
  if (((d + (0x7F * kEachByte - layout.limit)) | d) & (0x80 * kEachByte)) return false;
  *digits = d;
  return true;
}

// Byte k of the result is the two-digit number of digit bytes k and k+1.
uint64_t Pairs(uint64_t digits) { return digits * 10 + (digits >> 8); }

// The eight decimal digits of v < 10^8 as byte values 0-9, the most
// significant first: four digits in each 32-bit half, split into 2-digit
// numbers in 16-bit lanes, then into digits in bytes. The multiply-shift
// pairs divide exactly by 100 (below 43699) and by 10 (below 179).
uint64_t EightDigits(uint32_t v) {
  uint64_t x = (v / 10000) | (uint64_t{v % 10000} << 32);
  const uint64_t hundreds = ((x * 10486) >> 20) & 0x0000007F0000007F;
  x = hundreds | ((x - hundreds * 100) << 16);
  const uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000F;
  return tens | ((x - tens * 10) << 8);
}

// "HH:MM:SS" of a second of the day: the three numbers go in bytes 0, 3
// and 6, then each splits into tens and units (bytes k and k+1); the
// products stay within their own 24 bits.
uint64_t ClockWord(uint32_t second_of_day) {
  const uint32_t minutes = second_of_day / 60;
  const uint32_t hour = minutes / 60;
  const uint64_t x = hour | (uint64_t{minutes - hour * 60} << 24) | (uint64_t{second_of_day - minutes * 60} << 48);
  const uint64_t tens = ((x * 103) >> 10) & (ByteAt(0, 0xF) | ByteAt(3, 0xF) | ByteAt(6, 0xF));
  constexpr uint64_t kTemplate =
      ('0' * kEachByte & ~(ByteAt(2, 0xFF) | ByteAt(5, 0xFF))) | ByteAt(2, ':') | ByteAt(5, ':');
  return tens | ((x - tens * 10) << 8) | kTemplate;
}

constexpr std::array<char, 200> MakePairs() {
  std::array<char, 200> pairs{};
  for (int i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}
constexpr std::array<char, 200> kPairs = MakePairs();

void Put2(char* p, unsigned v) { std::memcpy(p, &kPairs[2 * v], 2); }

constexpr uint32_t kPow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// --- Days already written -------------------------------------------------------
//
// Rows carry a parse time and event times, and each tends to stay on one day
// for many rows: the "YYYY-MM-DDT" texts of the two days this thread wrote
// last are kept, so most texts skip the calendar arithmetic.

constexpr uint32_t kNoDay = UINT32_MAX;

struct DayText {
  uint32_t day = kNoDay;  // days since 0000-01-01
  char text[16] = {};     // "YYYY-MM-DDT", padded for a 16-byte copy
};

struct RecentDays {
  DayText slots[2];
  unsigned last = 0;  // the slot used most recently
};

thread_local constinit RecentDays t_recent_days;

void FillDayText(DayText& slot, uint32_t day) {
  constexpr int64_t kFirstDay = kFirstSecond / kSecondsPerDay;
  const CivilDate date = CivilFromDays(static_cast<int64_t>(day) + kFirstDay);
  slot.day = day;
  Put2(slot.text, date.year / 100);
  Put2(slot.text + 2, date.year % 100);
  slot.text[4] = '-';
  Put2(slot.text + 5, date.month);
  slot.text[7] = '-';
  Put2(slot.text + 8, date.day);
  slot.text[10] = 'T';
}

// The text of `day` (days since 0000-01-01, years 0000-9999), 16 bytes of
// which the first 11 count.
const char* TextOfDay(uint32_t day) {
  RecentDays& recent = t_recent_days;
  if (recent.slots[recent.last].day != day) {
    // The other slot holds it, or is the older one and takes it.
    recent.last ^= 1;
    DayText& slot = recent.slots[recent.last];
    if (slot.day != day) FillDayText(slot, day);
  }
  return recent.slots[recent.last].text;
}

// --- The direct forms ------------------------------------------------------------

const Zone& UTCZone() {
  static const Zone utc = Zone::UTC();
  return utc;
}

bool IsCommon(const Instant& t) { return t.Unix() >= kFirstSecond && t.Unix() <= kLastSecond && t.Zone() == UTCZone(); }

// Writes the text of an instant that IsCommon at `p`, which has room for 30
// bytes; returns the end of the text.
char* WriteCommon(char* p, const Instant& t, int max_frac_digits) {
  // Counted from 0000-01-01 the seconds are never negative, so the day and
  // the second of the day come from one unsigned division.
  const auto since_first = static_cast<uint64_t>(t.Unix() - kFirstSecond);
  const auto sod = static_cast<uint32_t>(since_first % kSecondsPerDay);
  std::memcpy(p, TextOfDay(static_cast<uint32_t>(since_first / kSecondsPerDay)), 16);
  StoreWord(p + 11, ClockWord(sod));
  p += 19;
  if (max_frac_digits > 0 && t.Nanosecond() != 0) {
    const auto v = static_cast<uint32_t>(t.Nanosecond());
    const uint32_t first = v / 100000000;
    uint64_t rest = EightDigits(v % 100000000);  // digits 2-9, one per byte
    if (max_frac_digits < 9) {
      // Digits past the limit are cut, not rounded.
      rest &= max_frac_digits > 1 ? ~uint64_t{0} >> (8 * (9 - max_frac_digits)) : 0;
    }
    // Trailing zeros are dropped: the last digit written is the highest
    // non-zero byte, or the first digit, or none.
    const int count = rest != 0 ? 2 + (63 - std::countl_zero(rest)) / 8 : (first != 0 ? 1 : 0);
    if (count > 0) {
      p[0] = '.';
      p[1] = static_cast<char>('0' + first);
      StoreWord(p + 2, rest | '0' * kEachByte);
      p += 1 + count;
    }
  }
  *p++ = 'Z';
  return p;
}

// The text last written on this thread: a row writes its event time twice
// (in the event and as its standard member), and the second time copies it.
struct LastText {
  int64_t sec = 0;
  int32_t nsec = -1;  // never a nanosecond: nothing written yet
  int digits = 0;
  uint8_t size = 0;
  char text[32] = {};
};

thread_local constinit LastText t_last_text;

// WriteCommon through the one-text cache.
char* WriteCommonOnce(char* p, const Instant& t, int max_frac_digits) {
  LastText& last = t_last_text;
  if (last.sec != t.Unix() || last.nsec != t.Nanosecond() || last.digits != max_frac_digits) {
    last.size = static_cast<uint8_t>(WriteCommon(last.text, t, max_frac_digits) - last.text);
    last.sec = t.Unix();
    last.nsec = t.Nanosecond();
    last.digits = max_frac_digits;
  }
  std::memcpy(p, last.text, sizeof last.text);
  return p + last.size;
}

}  // namespace

void Instant::AppendRFC3339(std::string& out, int max_frac_digits) const {
  if (!IsCommon(*this)) {
    instant_internal::AppendRFC3339General(out, *this, max_frac_digits);
    return;
  }
  char buf[32];
  const char* end = WriteCommonOnce(buf, *this, max_frac_digits);
  out.append(buf, static_cast<size_t>(end - buf));
}

void Instant::AppendQuotedRFC3339(std::string& out, int max_frac_digits) const {
  if (!IsCommon(*this)) {
    out.push_back('"');
    instant_internal::AppendRFC3339General(out, *this, max_frac_digits);
    out.push_back('"');
    return;
  }
  char buf[34];
  buf[0] = '"';
  char* end = WriteCommonOnce(buf + 1, *this, max_frac_digits);
  *end++ = '"';
  out.append(buf, static_cast<size_t>(end - buf));
}

std::optional<Instant> Instant::ParseCommonRFC3339(std::string_view s) {
  if (s.size() < 20 || s.back() != 'Z') return std::nullopt;
  // "2006-01-" and "02T15:04", then "15:04:05", which overlaps the second
  // word so that each word is whole.
  static constexpr WordLayout kDate = SeparatorsAt(4, '-', 7, '-');
  static constexpr WordLayout kDayHour = SeparatorsAt(2, 'T', 5, ':');
  static constexpr WordLayout kClock = SeparatorsAt(2, ':', 5, ':');
  uint64_t date, day_hour, clock;
  if (!MatchDigits(LoadWord(s.data()), kDate, &date) || !MatchDigits(LoadWord(s.data() + 8), kDayHour, &day_hour) ||
      !MatchDigits(LoadWord(s.data() + 11), kClock, &clock)) {
    return std::nullopt;
  }
  date = Pairs(date);
  clock = Pairs(clock);
  const uint32_t year = ByteOf(date, 0) * 100 + ByteOf(date, 2);
  const uint32_t month = ByteOf(date, 5);
  const uint32_t day = ByteOf(Pairs(day_hour), 0);
  const uint32_t hour = ByteOf(clock, 0), minute = ByteOf(clock, 3), second = ByteOf(clock, 6);
  // Second 60 (a leap second) and impossible dates are the general
  // parser's to report.
  if (month - 1 > 11 || day == 0 || (day > 28 && day > DaysIn(month, year)) || hour > 23 || minute > 59 ||
      second > 59) {
    return std::nullopt;
  }
  uint32_t nsec = 0;
  const size_t zone = s.size() - 1;
  if (zone > 19) {
    // A point or comma and at least one digit; digits past the ninth must
    // be digits but are dropped.
    if ((s[19] != '.' && s[19] != ',') || zone == 20) return std::nullopt;
    const size_t kept = zone < 29 ? zone : 29;
    for (size_t i = 20; i < zone; ++i) {
      const auto digit = static_cast<uint32_t>(static_cast<unsigned char>(s[i]) - '0');
      if (digit > 9) return std::nullopt;
      if (i < kept) nsec = nsec * 10 + digit;
    }
    nsec *= kPow10[29 - kept];
  }
  const int64_t sec = DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return FromUnixIn(sec, nsec, UTCZone());
}

ErrorOr<Instant> Instant::ParseRFC3339(std::string_view text) {
  if (std::optional<Instant> t = ParseCommonRFC3339(text)) return *t;
  return instant_internal::ParseRFC3339General(text);
}

namespace instant_testing {

void AppendRFC3339General(std::string& out, const Instant& t, int max_frac_digits) {
  instant_internal::AppendRFC3339General(out, t, max_frac_digits);
}

ErrorOr<Instant> ParseRFC3339General(std::string_view text) { return instant_internal::ParseRFC3339General(text); }

}  // namespace instant_testing

}  // namespace sorvik
