/*
 * Converts between points in time, calendar fields and text, in UTC, fixed-offset and tz-database
 * zones. An instant is a count of seconds since 1970 in UTC, nanoseconds within [0, kSecond) and a
 * pointer to its zone's ZoneRep; changing the zone leaves the count alone. Date turns wall-clock
 * fields into that count by subtracting the zone's offset, and Fields adds the offset back and
 * splits the sum for the formatters. ZoneReps are built once, shared by pointer and not freed, so
 * instants can hold plain pointers to them.
 */
#include "core/instant/instant.h"

#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <absl/time/civil_time.h>

#include "core/instant/instant_internal.h"
#include "core/text/text.h"

namespace sorvik {
namespace instant_internal {

// The flag fixed selects which members count: when set, offset and abbreviation answer lookups and
// tz is left at its default; otherwise tz and periods do. A rep is filled in before a Zone
// pointing to it is handed out and is const from then on, so lookups read it without a lock.
struct ZoneRep {
  std::string name;
  bool fixed = false;
  int offset = 0;            // fixed zones
  std::string abbreviation;  // fixed zones
  absl::TimeZone tz;         // tz-database zones
  // Every (abbreviation, offset) a tz-database zone has used, oldest first.
  std::vector<std::pair<std::string, int>> periods;
};

}  // namespace instant_internal

namespace {

using instant_internal::ZoneRep;

constexpr int64_t kSecondsPerDay = 86400;
// Seconds from 0001-01-01 to 1970-01-01, both UTC.
constexpr int64_t kZeroToUnix = 62135596800;

// Integer division in C++ rounds toward zero, which would put one second before 1970 on day 0.
// Here FloorDiv(-1, 86400) starts with q = 0, finds a remainder and differing signs, and returns
// -1. b must not be 0.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Go's norm: moves whole multiples of base from lo into hi so that lo ends in
// [0, base).
void Norm(int64_t& hi, int64_t& lo, int64_t base) {
  // With hi = 5, lo = -1 and base = 60, q is -1, so hi becomes 4 and lo becomes 59.
  int64_t q = FloorDiv(lo, base);
  hi += q;
  lo -= q * base;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so the leap day comes last and month lengths follow one formula.
  // January 1970 therefore belongs to year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 counts the days before a month: 0, 31, 61, 92 and
  // so on. d is simply added, so a day beyond the month's end runs on into the next one.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The civil date of a day count since 1970-01-01, and its day of the year
// (1-366). Within an era of 400 years everything fits 32-bit unsigned
// arithmetic, which keeps this cheap: formatting calls it for every instant.
void CivilFromDays(int64_t z, int64_t* year, int* month, int* day, int* yearday = nullptr) {
  z += 719468;  // days since 0000-03-01
  // Subtracting 146096 first makes the truncating division round down for negative z, which keeps
  // doe nonnegative and its cast to unsigned correct.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<uint32_t>(z - era * 146097);                    // [0, 146096]
  // Leap days are taken out before dividing by 365. For the last day of an era, 146096 - 100 + 4 -
  // 1 = 145999, which gives year 399; dividing 146096 directly would give 400, one past the range.
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365], from March
  const uint32_t mp = (5 * doy + 2) / 153;
  const uint32_t m = mp < 10 ? mp + 3 : mp - 9;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(m);
  *year = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
  if (yearday != nullptr) {
    // January 1 is day 306 of the March-based year and so maps to 1. March 1 is its day 0 and maps
    // to 60, or to 61 in a leap year.
    if (m <= 2) {
      *yearday = static_cast<int>(doy - 306 + 1);
    } else {
      // The calendar year is yoe + 400k, so yoe alone decides leapness.
      const bool leap = yoe % 4 == 0 && (yoe % 100 != 0 || yoe == 0);
      *yearday = static_cast<int>(doy + 59 + (leap ? 1 : 0) + 1);
    }
  }
}

// Days since 1970-01-01 of the first day of a month, for years within a
// million of year 0: Neri and Schneider's 32-bit form of DaysFromCivil.
constexpr uint32_t kEraShift = 2500;  // keeps every value below unsigned
constexpr uint32_t NeriDays(int64_t y, int m) {
  // y must be above -1000000: the smallest allowed year, shifted by 1000000 and reduced by one for
  // January or February, is then 0 and does not wrap. Date checks this range before it calls here.
  const auto Y = static_cast<uint32_t>(y + 400 * kEraShift) - (m < 3 ? 1 : 0);
  const uint32_t c = Y / 100;
  // For years below 1000000, c is at most 19999, so 146097 * c stays near 2.9 billion and fits 32
  // bits.
  const uint32_t y_star = 1461 * (Y % 100) / 4 + 146097 * c / 4;
  const uint32_t M = m < 3 ? m + 12 : m;
  // January and February count as months 13 and 14 of the preceding year. The formula gives the
  // days before the month: March (979 * 3 - 2919) / 32 = 0, April 997 / 32 = 31, January 9808 / 32
  // = 306.
  const uint32_t m_star = (979 * M - 2919) / 32;
  return y_star + m_star;
}
constexpr uint32_t kNeriEpoch = NeriDays(1970, 1);

int64_t FastDaysFromCivil(int64_t y, int m) {
  // Both counts are widened before subtracting, since the difference is negative for months before
  // 1970. The era shift cancels out.
  return static_cast<int64_t>(NeriDays(y, m)) - static_cast<int64_t>(kNeriEpoch);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1 to 12 because it indexes the table; the parsers reject other months before they
// get here.
int DaysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

const ZoneRep* UTCRep() {
  static const ZoneRep* rep = [] {
    auto* r = new ZoneRep;
    r->name = "UTC";
    r->fixed = true;
    r->abbreviation = "UTC";
    return r;
  }();
  return rep;
}

// Steps through the zone's offset changes and records each new abbreviation and offset pair.
// Duplicates are skipped, so a zone that alternates between winter and summer time adds two
// entries, not two per year. The order matters to UsesAbbreviation, which takes the first match.
void CollectPeriods(ZoneRep* rep) {
  const absl::TimeZone& tz = rep->tz;
  auto add = [&](absl::Time t) {
    absl::TimeZone::CivilInfo ci = tz.At(t);
    std::pair<std::string, int> p(ci.zone_abbr, ci.offset);
    for (const auto& q : rep->periods) {
      if (q == p) return;
    }
    rep->periods.push_back(std::move(p));
  };
  absl::Time t = absl::FromUnixSeconds(-5364662400);         // 1800-01-01
  const absl::Time end = absl::FromUnixSeconds(4102444800);  // 2100-01-01
  add(t);
  absl::TimeZone::CivilTransition tr;
  for (int i = 0; i < 4000 && tz.NextTransition(t, &tr); ++i) {
    absl::TimeZone::TimeInfo info = tz.At(tr.to);
    // tr.to is the wall-clock time just after the change. When clocks go forward it occurs once
    // and pre is the instant; when they go back it occurs twice, and trans is the instant of the
    // change itself.
    absl::Time at = info.kind == absl::TimeZone::TimeInfo::UNIQUE ? info.pre : info.trans;
    // Stopping when the instant does not advance, together with the cap of 4000 steps, guarantees
    // that the loop ends.
    if (at <= t || at > end) break;
    add(at);
    t = at;
  }
}

// mu guards both maps. Entries are added but not removed, and each ZoneRep has its own allocation,
// so a pointer handed out stays valid after the lock is released.
struct ZoneRegistry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<ZoneRep>, std::less<>> named;
  std::map<std::pair<std::string, int>, std::unique_ptr<ZoneRep>> fixed;
};

ZoneRegistry& Registry() {
  // Allocated and deliberately not destroyed, so instants used while the program's other statics
  // are torn down still have their zones.
  static ZoneRegistry* r = new ZoneRegistry;
  return *r;
}

// Go's time.quote: like %q but every non-ASCII or control byte as \xNN.
std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // The bytes are read as unsigned so that 0xC3 compares as 195 and its high half indexes kHex at
  // 12. A signed char would make it negative and the index invalid.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out.append("\\x");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

// width counts digits and not the sign, so -5 at width 4 becomes "-0005". Longer numbers are
// written in full.
void AppendInt(std::string& out, int64_t v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  char buf[24];
  int n = 0;
  // The body runs at least once so that 0 yields a digit. Digits arrive lowest first and are
  // copied out in reverse.
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// "2006-01-02", `separator`, then "15:04:05".
void AppendDateAndClock(std::string& out, const CivilFields& f, char separator) {
  AppendInt(out, f.year, 4);
  out.push_back('-');
  AppendInt(out, f.month, 2);
  out.push_back('-');
  AppendInt(out, f.day, 2);
  out.push_back(separator);
  AppendInt(out, f.hour, 2);
  out.push_back(':');
  AppendInt(out, f.minute, 2);
  out.push_back(':');
  AppendInt(out, f.second, 2);
}

void AppendNumericOffset(std::string& out, int offset, bool colon) {
  // offset is in seconds, and anything below a minute is dropped: -19800 becomes -330 minutes and
  // prints as -05:30, while -30 becomes 0 and prints with a plus sign.
  int zone = offset / 60;
  if (zone < 0) {
    out.push_back('-');
    zone = -zone;
  } else {
    out.push_back('+');
  }
  AppendInt(out, zone / 60, 2);
  if (colon) out.push_back(':');
  AppendInt(out, zone % 60, 2);
}

// A small cursor for the fixed layouts this package parses, producing Go's
// parse error texts.
class LayoutParser {
 public:
  LayoutParser(std::string_view value, std::string_view layout) : whole_(value), rest_(value), layout_(layout) {}

  std::string_view rest() const { return rest_; }

  // rest_ is where parsing stopped, because Literal and Digits consume input on success alone; the
  // message thus quotes the text from the failing element onward.
  Error Mismatch(std::string_view layout_elem) const {
    return Error::New("parsing time " + TimeQuote(whole_) + " as " + TimeQuote(layout_) + ": cannot parse " +
                      TimeQuote(rest_) + " as " + TimeQuote(layout_elem));
  }
  Error Message(std::string_view message) const {
    return Error::New("parsing time " + TimeQuote(whole_) + std::string(message));
  }

  bool Literal(std::string_view lit) {
    if (rest_.substr(0, lit.size()) != lit) return false;
    rest_.remove_prefix(lit.size());
    return true;
  }
  // Exactly n digits.
  bool Digits(int n, int64_t* out) {
    // On failure neither the position nor *out changes, so a caller can still report the mismatch
    // from the same place.
    if (rest_.size() < static_cast<size_t>(n)) return false;
    int64_t v = 0;
    for (int i = 0; i < n; ++i) {
      char c = rest_[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    rest_.remove_prefix(n);
    *out = v;
    return true;
  }

 private:
  std::string_view whole_;
  std::string_view rest_;
  std::string_view layout_;
};

// The layouts are quoted in error messages and do not drive the parsing; the order of elements is
// written out in the functions that use the cursor.
constexpr std::string_view kRFC3339Layout = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kDateLayout = "2006-01-02";

// Reads "2006-01-02" at the parser's position. Whether the day exists in its
// month is checked by the caller once the whole text has matched, as Go does.
Error ParseDay(LayoutParser& p, int64_t* y, int64_t* m, int64_t* d) {
  if (!p.Digits(4, y)) return p.Mismatch("2006");
  if (!p.Literal("-")) return p.Mismatch("-");
  if (!p.Digits(2, m)) return p.Mismatch("01");
  if ((*m < 1 || *m > 12)) return p.Message(": month out of range");
  if (!p.Literal("-")) return p.Mismatch("-");
  if (!p.Digits(2, d)) return p.Mismatch("02");
  if ((*d < 1 || *d > 31)) return p.Message(": day out of range");
  return Error();
}

}  // namespace

// ---------------------------------------------------------------- Zone

Zone::Zone() : rep_(UTCRep()) {}

Zone Zone::UTC() { return Zone(UTCRep()); }

Zone Zone::Local() {
  // Built on first use and kept for the life of the process, so a later change of the system's
  // zone setting is not picked up.
  static const ZoneRep* rep = [] {
    auto* r = new ZoneRep;
    r->name = "Local";
    r->tz = absl::LocalTimeZone();
    CollectPeriods(r);
    return r;
  }();
  return Zone(rep);
}

ErrorOr<Zone> Zone::Load(std::string_view name) {
  if (name.empty() || name == "UTC") return UTC();
  if (name == "Local") return Local();
  // Zone names are looked up as paths within the tz database, so forms that would lead elsewhere
  // are refused before the loader sees them.
  if (name.find("..") != std::string_view::npos || name.front() == '/' || name.front() == ':') {
    return Error::New("time: invalid location name");
  }
  ZoneRegistry& reg = Registry();
  // Held through loading and collecting, so threads that ask for the same new name share one rep.
  // A failed load stores nothing, and the next call tries again.
  std::lock_guard<std::mutex> lock(reg.mu);
  auto it = reg.named.find(name);
  if (it != reg.named.end()) return Zone(it->second.get());
  auto rep = std::make_unique<ZoneRep>();
  if (!absl::LoadTimeZone(std::string(name), &rep->tz)) {
    return Error::New("unknown time zone " + std::string(name));
  }
  rep->name = std::string(name);
  CollectPeriods(rep.get());
  // Taken before the move below, which leaves rep empty.
  const ZoneRep* raw = rep.get();
  reg.named.emplace(std::string(name), std::move(rep));
  return Zone(raw);
}

Zone Zone::Fixed(std::string_view name, int offset_seconds) {
  ZoneRegistry& reg = Registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  // The key holds both parts, so the same name with another offset is another zone, and equal
  // calls return the same rep.
  auto key = std::make_pair(std::string(name), offset_seconds);
  auto it = reg.fixed.find(key);
  if (it != reg.fixed.end()) return Zone(it->second.get());
  auto rep = std::make_unique<ZoneRep>();
  rep->name = std::string(name);
  rep->fixed = true;
  rep->offset = offset_seconds;
  rep->abbreviation = std::string(name);
  const ZoneRep* raw = rep.get();
  reg.fixed.emplace(std::move(key), std::move(rep));
  return Zone(raw);
}

const std::string& Zone::name() const { return rep_->name; }
// Compares addresses: Fixed("UTC", 0) has the same name and offset but its own rep, so the answer
// for it is false.
bool Zone::IsUTC() const { return rep_ == UTCRep(); }
bool Zone::IsFixed() const { return rep_->fixed; }

Zone::Period Zone::Lookup(int64_t unix_seconds) const {
  if (rep_->fixed) return {rep_->offset, rep_->abbreviation};
  absl::TimeZone::CivilInfo ci = rep_->tz.At(absl::FromUnixSeconds(unix_seconds));
  return {ci.offset, ci.zone_abbr};
}

bool Zone::UsesAbbreviation(std::string_view abbreviation, int64_t unix_seconds, int* offset) const {
  if (rep_->fixed) {
    if (rep_->abbreviation != abbreviation) return false;
    if (offset) *offset = rep_->offset;
    return true;
  }
  // The period in force at the given instant wins. Otherwise the oldest recorded use of the
  // abbreviation supplies the offset, which matters when a zone has used one abbreviation with
  // several offsets. offset may be null when the caller needs just the yes or no.
  Period now = Lookup(unix_seconds);
  if (now.abbreviation == abbreviation) {
    if (offset) *offset = now.offset;
    return true;
  }
  for (const auto& p : rep_->periods) {
    if (p.first == abbreviation) {
      if (offset) *offset = p.second;
      return true;
    }
  }
  return false;
}

bool IsPlausibleZoneAbbreviation(std::string_view s) {
  // ChST and MeST contain a lower-case letter and must be accepted before the loop, which rejects
  // anything but A to Z. After it, length decides: "CEST" passes because it ends in T, "WITA" is a
  // named exception, and empty text fails.
  if (s == "ChST" || s == "MeST" || s == "GMT") return true;
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  switch (s.size()) {
    case 3: return true;
    case 4: return s[3] == 'T' || s == "WITA";
    case 5: return s[4] == 'T';
    default: return false;
  }
}

// ---------------------------------------------------------------- Instant

Instant::Instant() : sec_(-kZeroToUnix), nsec_(0), zone_(UTCRep()) {}

Instant Instant::Now() {
  // The kernel's clock through the vDSO: unlike absl::Now's calibrated cycle
  // clock it keeps no state shared between threads, which every parsed row
  // would otherwise bounce between cores.
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

Instant Instant::FromUnix(int64_t sec, int64_t nsec) {
  // nsec may be of any size or sign: FromUnix(0, -1) becomes second -1 with 999999999 nanoseconds.
  // Afterwards it fits the 32-bit field.
  Norm(sec, nsec, kSecond);
  return Instant(sec, static_cast<int32_t>(nsec), sorvik::Zone::Local().rep_);
}

Instant Instant::FromUnixNanos(int64_t nanos) { return FromUnix(0, nanos); }

Instant Instant::FromAbsl(absl::Time t, sorvik::Zone zone) {
  int64_t sec = absl::ToUnixSeconds(t);
  int64_t nsec = absl::ToInt64Nanoseconds(t - absl::FromUnixSeconds(sec));
  Norm(sec, nsec, kSecond);
  return Instant(sec, static_cast<int32_t>(nsec), zone.rep_);
}

Instant Instant::Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                      int64_t nanosecond, sorvik::Zone zone) {
  int64_t unix;
  if (month >= 1 && month <= 12 && year > -1000000 && year < 1000000 && day > -1000000 && day < 1000000 && hour >= 0 &&
      hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 && nanosecond >= 0 &&
      nanosecond < kSecond) {
    // Fields in range (the day may overflow its month, which the day count
    // absorbs): no normalisation needed.
    unix = (FastDaysFromCivil(year, static_cast<int>(month)) + day - 1) * kSecondsPerDay + hour * 3600 + minute * 60 +
           second;
  } else {
    // Months go to base 0 for the carry: month 14 of 2023 becomes 13, then year 2024 and m = 1,
    // which is February.
    int64_t m = month - 1;
    Norm(year, m, 12);
    // The smallest unit goes first, since each step can push the next unit out of range. Days are
    // left alone and absorbed by the day count.
    Norm(second, nanosecond, kSecond);
    Norm(minute, second, 60);
    Norm(hour, minute, 60);
    Norm(day, hour, 24);
    int64_t days = DaysFromCivil(year, m + 1, 1) + day - 1;
    unix = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  }
  if (zone.rep_->fixed) {
    return Instant(unix - zone.rep_->offset, static_cast<int32_t>(nanosecond), zone.rep_);
  }
  // As Go: guess the offset at the wall clock read as UTC, then check it
  // against the instant that guess gives.
  int offset = zone.Lookup(unix).offset;
  if (offset != 0) {
    // For 02:30 on 10 March 2024 in New York, a time the clocks skip, the first guess is -5 hours.
    // That leads to 07:30 UTC, where -4 hours applies, so -4 is used and the result is 06:30 UTC,
    // which shows as 01:30.
    int other = zone.Lookup(unix - offset).offset;
    if (other != offset) offset = other;
  }
  return Instant(unix - offset, static_cast<int32_t>(nanosecond), zone.rep_);
}

bool Instant::IsZero() const { return sec_ == -kZeroToUnix && nsec_ == 0; }

int64_t Instant::UnixNanos() const {
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000000000u + static_cast<uint64_t>(nsec_));
}
// Like UnixNanos, these wrap (rather than overflow, which is undefined) when
// the instant lies beyond what the unit can count.
int64_t Instant::UnixMicros() const {
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000000u + static_cast<uint64_t>(nsec_ / 1000));
}
int64_t Instant::UnixMillis() const {
  // nsec_ is never negative, so this rounds toward the past: one nanosecond before 1970 is second
  // -1 plus 999999999, giving -1000 + 999 = -1.
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000u + static_cast<uint64_t>(nsec_ / 1000000));
}

absl::Time Instant::ToAbsl() const { return absl::FromUnixSeconds(sec_) + absl::Nanoseconds(nsec_); }

Instant Instant::In(sorvik::Zone zone) const { return Instant(sec_, nsec_, zone.rep_); }

namespace {

// Calendar fields from seconds since 1970-01-01 on the local wall clock, by
// Neri and Schneider's Euclidean affine functions ("Euclidean affine
// functions and their application to calendar algorithms", 2022): a handful
// of 32-bit multiplications instead of divisions. Valid for day counts that
// fit their shifted 32-bit range (roughly years -5.8 million to +5.8
// million); returns false outside it.
bool FastCivil(int64_t local, CivilFields* f) {
  int64_t days = local / kSecondsPerDay;
  int64_t sod = local % kSecondsPerDay;
  if (sod < 0) {
    sod += kSecondsPerDay;
    --days;
  }
  constexpr int64_t kShift = 82;  // eras moved so everything is unsigned
  constexpr int64_t kK = 719468 + 146097 * kShift;
  constexpr int64_t kL = 400 * kShift;
  const int64_t shifted = days + kK;
  // The upper limit is 2^30 - 1, the largest n for which 4 * n + 3 still fits 32 bits. On failure
  // nothing has been written to f, and Fields takes the slower route.
  if (shifted < 0 || shifted > 1073741823) return false;
  const auto n = static_cast<uint32_t>(shifted);
  const uint32_t n1 = 4 * n + 3;
  const uint32_t c = n1 / 146097;
  const uint32_t nc = n1 % 146097 / 4;
  const uint32_t n2 = 4 * nc + 3;
  // 2939745 is 2^32 / 1461 rounded up, 1461 being the days in four years. The high half of the
  // product is thus the year within the century, and the low half holds the remainder from which
  // the day is recovered.
  const uint64_t p2 = uint64_t{2939745} * n2;
  const auto z = static_cast<uint32_t>(p2 >> 32);
  const uint32_t ny = static_cast<uint32_t>(p2) / 2939745 / 4;  // day of the March-based year
  const uint32_t y = 100 * c + z;
  // One linear function carries the month in its high 16 bits and the day in the rest. Day 30
  // gives 262143, month 3 and 65535 / 2141 + 1 = 31, so March 31; day 31 gives 264284, month 4 and
  // day 1.
  const uint32_t n3 = 2141 * ny + 197913;
  const uint32_t m = n3 >> 16;
  const bool jan_feb = ny >= 306;
  f->year = static_cast<int64_t>(y) - kL + (jan_feb ? 1 : 0);
  f->month = static_cast<int>(jan_feb ? m - 12 : m);
  f->day = static_cast<int>((n3 & 0xFFFF) / 2141 + 1);
  if (jan_feb) {
    f->yearday = static_cast<int>(ny - 306 + 1);
  } else {
    const int64_t cy = f->year;
    const bool leap = (cy & 3) == 0 && (cy % 100 != 0 || cy % 400 == 0);
    f->yearday = static_cast<int>(ny + 59 + (leap ? 1 : 0) + 1);
  }
  f->weekday = static_cast<int>((n + 3) % 7);  // kK is 1 modulo 7; 1970-01-01 was a Thursday
  const auto sd = static_cast<uint32_t>(sod);
  f->hour = static_cast<int>(sd / 3600);
  f->minute = static_cast<int>(sd / 60 % 60);
  f->second = static_cast<int>(sd % 60);
  return true;
}

}  // namespace

CivilFields Instant::Fields() const {
  CivilFields f;
  if (zone_->fixed) {
    f.offset = zone_->offset;
    f.abbreviation = zone_->abbreviation;
  } else {
    absl::TimeZone::CivilInfo ci = zone_->tz.At(absl::FromUnixSeconds(sec_));
    f.offset = ci.offset;
    f.abbreviation = ci.zone_abbr;
  }
  const int64_t local = sec_ + f.offset;
  f.nanosecond = nsec_;
  // FastCivil leaves offset, abbreviation and nanosecond as they were set above, so its success
  // completes the fields.
  if (FastCivil(local, &f)) return f;
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t sod = local - days * kSecondsPerDay;
  CivilFromDays(days, &f.year, &f.month, &f.day, &f.yearday);
  const auto sd = static_cast<uint32_t>(sod);
  f.hour = static_cast<int>(sd / 3600);
  f.minute = static_cast<int>(sd / 60 % 60);
  f.second = static_cast<int>(sd % 60);
  f.nanosecond = nsec_;
  // days % 7 lies between -6 and 6, and 11 is Thursday's 4 plus 7, so the sum stays positive. Day
  // -5, 27 December 1969, gives 6, a Saturday.
  f.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return f;
}

std::pair<int64_t, int> Instant::ISOWeek() const {
  CivilFields f = Fields();
  const int64_t days = DaysFromCivil(f.year, f.month, f.day);
  const int iso_weekday = (f.weekday + 6) % 7;  // 0 = Monday
  // An ISO week belongs to the year that contains its Thursday. For Friday 1 January 2027,
  // iso_weekday is 4, so the Thursday is 31 December 2026, day 364 from 0, and the result is week
  // 53 of 2026.
  const int64_t thursday = days - iso_weekday + 3;
  int64_t year;
  int month, day;
  CivilFromDays(thursday, &year, &month, &day);
  const int64_t yday0 = thursday - DaysFromCivil(year, 1, 1);
  return {year, static_cast<int>(yday0 / 7 + 1)};
}

Instant Instant::Add(Duration d) const {
  int64_t sec = sec_ + d / kSecond;
  // The remainder takes the sign of d, so nsec can leave its range on either side; Norm carries it
  // back into the seconds.
  int64_t nsec = nsec_ + d % kSecond;
  Norm(sec, nsec, kSecond);
  return Instant(sec, static_cast<int32_t>(nsec), zone_);
}

Instant Instant::AddDate(int64_t years, int64_t months, int64_t days) const {
  CivilFields f = Fields();
  // The sum is made on wall-clock fields, so the hour stays the same across a daylight saving
  // change where that time exists. Date rolls over excess days: 31 January 2023 plus one month is
  // 31 February, which becomes 3 March.
  return Date(f.year + years, f.month + months, f.day + days, f.hour, f.minute, f.second, f.nanosecond,
              sorvik::Zone(zone_));
}

Duration Instant::Sub(const Instant& other) const {
  // The product needs 128 bits, since 64 bits of nanoseconds span about 292 years each way. Longer
  // differences are clamped to the nearest limit.
  __int128 d = static_cast<__int128>(sec_ - other.sec_) * kSecond + (nsec_ - other.nsec_);
  if (d > INT64_MAX) return INT64_MAX;
  if (d < INT64_MIN) return INT64_MIN;
  return static_cast<Duration>(d);
}

Instant Instant::Truncate(Duration d) const {
  if (d <= 0) return *this;
  // Multiples of d are counted from 1 January of year 1 in UTC, not from 1970 or local midnight.
  // That day was a Monday, so truncating to seven days lands on a Monday.
  __int128 since_zero = (static_cast<__int128>(sec_) + kZeroToUnix) * kSecond + nsec_;
  __int128 r = since_zero % d;
  // Before year 1 the remainder is negative; raising it makes the result round toward the past
  // there too.
  if (r < 0) r += d;
  __int128 t = since_zero - r;
  __int128 sec = t / kSecond;
  __int128 nsec = t % kSecond;
  if (nsec < 0) {
    nsec += kSecond;
    sec -= 1;
  }
  return Instant(static_cast<int64_t>(sec - kZeroToUnix), static_cast<int32_t>(nsec), zone_);
}

std::string Instant::FormatRFC3339(int max_frac_digits) const {
  std::string out;
  // 35 is the length of a date and time with nine fractional digits and a numeric offset: 19 + 10
  // + 6.
  out.reserve(35);
  AppendRFC3339(out, max_frac_digits);
  return out;
}

std::string Instant::ToString() const {
  CivilFields f = Fields();
  std::string out;
  out.reserve(48);
  AppendDateAndClock(out, f, ' ');
  if (nsec_ != 0) {
    std::string frac;
    // Padding to nine digits keeps leading zeros, so 5000000 gives "005" once trailing zeros go.
    // The trimming stops because nsec_ is not 0.
    AppendInt(frac, nsec_, 9);
    while (frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out.append(frac);
  }
  out.push_back(' ');
  AppendNumericOffset(out, f.offset, false);
  out.push_back(' ');
  // A zone without a name, such as the ones ParseRFC3339General creates, shows its offset twice,
  // as in "+0530 +0530".
  if (f.abbreviation.empty()) {
    AppendNumericOffset(out, f.offset, false);
  } else {
    out.append(f.abbreviation);
  }
  return out;
}

ErrorOr<Instant> Instant::ParseDate(std::string_view text) {
  LayoutParser p(text, kDateLayout);
  int64_t y, m, d;
  if (Error e = ParseDay(p, &y, &m, &d)) return e;
  if (!p.rest().empty()) return p.Message(": extra text: " + TimeQuote(p.rest()));
  // Date would accept the excess day and turn 2023-02-30 into 2 March, so it must be rejected
  // here.
  if (d > DaysIn(static_cast<int>(m), y)) return p.Message(": day out of range");
  return Date(y, m, d, 0, 0, 0, 0, sorvik::Zone::UTC());
}

// ---------------------------------------------------------------- RFC 3339, every instant
//
// The direct forms for UTC instants of four-digit years are in rfc3339.cc;
// these handle the rest.

void instant_internal::AppendRFC3339General(std::string& out, const Instant& t, int max_frac_digits) {
  CivilFields f = t.Fields();
  AppendDateAndClock(out, f, 'T');
  if (max_frac_digits > 9) max_frac_digits = 9;
  if (max_frac_digits > 0 && f.nanosecond != 0) {
    char digits[9];
    int v = f.nanosecond;
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    // Extra digits are cut off, not rounded, and trailing zeros go as well. With a limit of 3,
    // 120000000 gives ".12", while 400 leaves no digits and so no point.
    int n = max_frac_digits;
    while (n > 0 && digits[n - 1] == '0') --n;
    if (n > 0) {
      out.push_back('.');
      out.append(digits, n);
    }
  }
  if (f.offset == 0) {
    out.push_back('Z');
  } else {
    AppendNumericOffset(out, f.offset, true);
  }
}

ErrorOr<Instant> instant_internal::ParseRFC3339General(std::string_view text) {
  LayoutParser p(text, kRFC3339Layout);
  int64_t y, mo, d, h, mi, s;
  if (Error e = ParseDay(p, &y, &mo, &d)) return e;
  if (!p.Literal("T")) return p.Mismatch("T");
  if (!p.Digits(2, &h)) return p.Mismatch("15");
  if (h > 23) return p.Message(": hour out of range");
  if (!p.Literal(":")) return p.Mismatch(":");
  if (!p.Digits(2, &mi)) return p.Mismatch("04");
  if (mi > 59) return p.Message(": minute out of range");
  if (!p.Literal(":")) return p.Mismatch(":");
  if (!p.Digits(2, &s)) return p.Mismatch("05");
  if (s > 59) return p.Message(": second out of range");
  int64_t nsec = 0;
  std::string_view rest = p.rest();
  // A separator with no digit after it is left in place, so the zone check below reports the
  // mismatch.
  if (rest.size() >= 2 && (rest[0] == '.' || rest[0] == ',') && rest[1] >= '0' && rest[1] <= '9') {
    p.Literal(rest.substr(0, 1));
    int64_t scale = 100000000;
    while (!p.rest().empty() && p.rest()[0] >= '0' && p.rest()[0] <= '9') {
      nsec += (p.rest()[0] - '0') * scale;
      // After nine digits scale is 0, so further digits are consumed but add nothing.
      scale /= 10;
      p.Literal(p.rest().substr(0, 1));
    }
  }
  bool utc = false;
  int offset = 0;
  if (p.Literal("Z")) {
    utc = true;
  } else {
    rest = p.rest();
    int64_t oh, om;
    char sign = rest.empty() ? 0 : rest[0];
    // A second cursor reads the offset so that p still stands before the sign if it is malformed,
    // and the error quotes the whole zone text.
    LayoutParser tz(rest.substr(rest.empty() ? 0 : 1), "");
    if ((sign != '+' && sign != '-') || !tz.Digits(2, &oh) || !tz.Literal(":") || !tz.Digits(2, &om)) {
      return p.Mismatch("Z07:00");
    }
    p.Literal(rest.substr(0, 6));
    if (oh > 24) return p.Message(": time zone offset hour out of range");
    if (om > 60) return p.Message(": time zone offset minute out of range");
    offset = static_cast<int>((oh * 60 + om) * 60) * (sign == '-' ? -1 : 1);
  }
  if (!p.rest().empty()) return p.Message(": extra text: " + TimeQuote(p.rest()));
  if (d > DaysIn(static_cast<int>(mo), y)) return p.Message(": day out of range");
  Instant t = Instant::Date(y, mo, d, h, mi, s, nsec, Zone::UTC());
  if (utc) return t;
  // t holds the wall clock read as UTC, so the offset is taken away: 12:00+02:00 becomes 10:00
  // UTC.
  t = Instant::FromUnixIn(t.Unix() - offset, t.Nanosecond(), Zone::UTC());
  Zone local = Zone::Local();
  // If the local zone has the same offset at that instant, it is used and its abbreviation is
  // kept; otherwise the result gets an unnamed fixed zone. Text ending in Z has already returned
  // in UTC, but "+00:00" comes through here.
  if (local.Lookup(t.Unix()).offset == offset) return t.In(local);
  return t.In(Zone::Fixed("", offset));
}

}  // namespace sorvik
