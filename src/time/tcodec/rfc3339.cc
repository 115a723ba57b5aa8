#include "time/tcodec/rfc3339.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace sorvik::tcodec {
namespace {

// Seconds of 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the years that
// four digits hold.
constexpr int64_t kFirstSecond = -62167219200;
constexpr int64_t kLastSecond = 253402300799;
constexpr int64_t kSecondsPerDay = 86400;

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

// Civil date of a day count from 1970-01-01 and back (proleptic Gregorian;
// H. Hinnant's algorithms).
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

unsigned DaysIn(unsigned month, int64_t year) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// The two-digit number at s[at], or -1.
int Two(std::string_view s, size_t at) {
  if (!Digit(s[at]) || !Digit(s[at + 1])) return -1;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

void AppendRFC3339(std::string& out, const Instant& t, int max_frac_digits) {
  const int64_t sec = t.Unix();
  static const Zone utc = Zone::UTC();
  if (sec < kFirstSecond || sec > kLastSecond || t.Zone() != utc) {
    t.AppendRFC3339(out, max_frac_digits);
    return;
  }
  int64_t days = sec / kSecondsPerDay;
  int64_t sod = sec - days * kSecondsPerDay;
  if (sod < 0) {
    sod += kSecondsPerDay;
    --days;
  }
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  const auto s = static_cast<unsigned>(sod);
  // "2006-01-02T15:04:05" + "." + nine digits + "Z".
  char buf[30];
  Put2(buf, static_cast<unsigned>(year / 100));
  Put2(buf + 2, static_cast<unsigned>(year % 100));
  buf[4] = '-';
  Put2(buf + 5, month);
  buf[7] = '-';
  Put2(buf + 8, day);
  buf[10] = 'T';
  Put2(buf + 11, s / 3600);
  buf[13] = ':';
  Put2(buf + 14, s / 60 % 60);
  buf[16] = ':';
  Put2(buf + 17, s % 60);
  size_t n = 19;
  if (max_frac_digits > 9) max_frac_digits = 9;
  if (max_frac_digits > 0 && t.Nanosecond() != 0) {
    // The point and all nine digits (one, then four pairs) go in place; the
    // row then ends before the digits past max_frac_digits and the trailing
    // zeros, or before the point when no digit is left.
    char* frac = buf + n;
    const auto v = static_cast<unsigned>(t.Nanosecond());
    frac[0] = '.';
    frac[1] = static_cast<char>('0' + v / 100000000);
    const unsigned low = v % 100000000;
    Put2(frac + 2, low / 1000000);
    Put2(frac + 4, low / 10000 % 100);
    Put2(frac + 6, low / 100 % 100);
    Put2(frac + 8, low % 100);
    int k = max_frac_digits;
    while (k > 0 && frac[k] == '0') --k;
    if (k > 0) n += 1 + static_cast<size_t>(k);
  }
  buf[n++] = 'Z';
  out.append(buf, n);
}

ErrorOr<Instant> ParseRFC3339(std::string_view s) {
  // "2006-01-02T15:04:05Z" at least; anything else is the general parser's.
  if (s.size() < 20 || s.back() != 'Z' || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
      s[13] != ':' || s[16] != ':') {
    return Instant::ParseRFC3339(s);
  }
  const int hi = Two(s, 0), lo = Two(s, 2), month = Two(s, 5), day = Two(s, 8);
  const int hour = Two(s, 11), minute = Two(s, 14), second = Two(s, 17);
  if (hi < 0 || lo < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 59) {
    return Instant::ParseRFC3339(s);
  }
  const int64_t year = hi * 100 + lo;
  if (static_cast<unsigned>(day) > DaysIn(static_cast<unsigned>(month), year)) {
    return Instant::ParseRFC3339(s);
  }
  int64_t nsec = 0;
  const size_t zone = s.size() - 1;
  if (zone > 19) {
    // A fraction: a point or comma and at least one digit; digits past the
    // ninth are dropped.
    if ((s[19] != '.' && s[19] != ',') || zone == 20) return Instant::ParseRFC3339(s);
    int64_t scale = 100000000;
    for (size_t i = 20; i < zone; ++i) {
      if (!Digit(s[i])) return Instant::ParseRFC3339(s);
      nsec += (s[i] - '0') * scale;
      scale /= 10;
    }
  }
  const int64_t sec = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) *
                          kSecondsPerDay +
                      hour * 3600 + minute * 60 + second;
  return Instant::FromUnix(sec, nsec).UTC();
}

}  // namespace sorvik::tcodec
