// Instants: points in time with nanoseconds and a time zone.
//
// An Instant is a small value (16 bytes of time plus a pointer to an interned
// zone); copying it never allocates. The default-constructed Instant is the
// zero instant, 0001-01-01 00:00:00 UTC, which the system uses as "unset".
//
// The semantics follow Go's time package, because the system's texts and
// calendar rules are defined that way: Date normalises out-of-range fields
// (31 February is early March, hour 25 is the next day), Now and FromUnix
// carry the local zone, == compares both the point in time and the zone
// while Equal compares only the point in time.
#ifndef SORVIK_CORE_INSTANT_INSTANT_H_
#define SORVIK_CORE_INSTANT_INSTANT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <absl/time/time.h>
#include <fmt/format.h>

#include "core/errors/errors.h"

namespace sorvik {

// Nanoseconds, as Go's time.Duration.
using Duration = int64_t;
inline constexpr Duration kNanosecond = 1;
inline constexpr Duration kMicrosecond = 1000;
inline constexpr Duration kMillisecond = 1000 * kMicrosecond;
inline constexpr Duration kSecond = 1000 * kMillisecond;
inline constexpr Duration kMinute = 60 * kSecond;
inline constexpr Duration kHour = 60 * kMinute;

namespace instant_internal {
struct ZoneRep;
}

// A time zone. Zones are interned for the life of the process, so a Zone is a
// pointer-sized handle, equal to another exactly when both name the same zone.
class Zone {
 public:
  // UTC.
  Zone();

  static Zone UTC();
  // The process's local zone, from TZ or /etc/localtime (UTC when neither
  // names a usable zone). Named "Local".
  static Zone Local();
  // A zone of the tz database such as "America/New_York". "" and "UTC" give
  // UTC and "Local" the local zone, as Go's LoadLocation does. Unknown names
  // fail with "unknown time zone <name>".
  static ErrorOr<Zone> Load(std::string_view name);
  // A zone that is always `offset_seconds` east of UTC. `name` is both its
  // name and its abbreviation and may be empty.
  static Zone Fixed(std::string_view name, int offset_seconds);

  // "UTC", "Local", the tz-database name, or the fixed zone's name.
  const std::string& name() const;
  bool IsUTC() const;
  bool IsFixed() const;

  // The offset east of UTC and the abbreviation in force at a Unix second.
  // The abbreviation is empty for an unnamed fixed zone.
  struct Period {
    int offset = 0;
    std::string_view abbreviation;
  };
  Period Lookup(int64_t unix_seconds) const;

  // Whether the zone uses `abbreviation` at any time (UTC uses "UTC"; a
  // fixed zone uses its name). When it does and `offset` is set, stores the
  // offset that goes with it: the one in force at `unix_seconds` if the
  // abbreviation is in force then, else the first period that uses it.
  bool UsesAbbreviation(std::string_view abbreviation, int64_t unix_seconds, int* offset = nullptr) const;

  friend bool operator==(Zone a, Zone b) { return a.rep_ == b.rep_; }
  friend bool operator!=(Zone a, Zone b) { return a.rep_ != b.rep_; }

 private:
  explicit Zone(const instant_internal::ZoneRep* rep) : rep_(rep) {}
  friend class Instant;
  const instant_internal::ZoneRep* rep_;
};

// Whether a text has the shape of a zone abbreviation as Go's time parser
// accepts one: three upper-case letters; four ending in T (or "WITA"); five
// ending in T; "ChST" and "MeST"; "GMT". Used to accept abbreviations that
// no known zone defines, with offset 0.
bool IsPlausibleZoneAbbreviation(std::string_view text);

// Every calendar field of an instant in its own zone, computed at once.
struct CivilFields {
  int64_t year = 1;
  int month = 1;                  // 1-12
  int day = 1;                    // 1-31
  int hour = 0;                   // 0-23
  int minute = 0;                 // 0-59
  int second = 0;                 // 0-59
  int nanosecond = 0;             // 0-999999999
  int weekday = 1;                // 0 = Sunday
  int yearday = 1;                // 1-366
  int offset = 0;                 // seconds east of UTC
  std::string_view abbreviation;  // empty for an unnamed fixed zone
};

class Instant {
 public:
  // The zero instant, 0001-01-01 00:00:00 UTC.
  Instant();

  // The current time, in the local zone.
  static Instant Now();
  // The instant `sec` seconds and `nsec` nanoseconds after 1970-01-01 UTC,
  // in the local zone (as Go's time.Unix). nsec may be outside [0, 1e9).
  static Instant FromUnix(int64_t sec, int64_t nsec);
  static Instant FromUnixNanos(int64_t nanos);
  // FromUnix(sec, nsec).In(zone), without looking the local zone up: the
  // hot paths that make UTC instants call it per value.
  static Instant FromUnixIn(int64_t sec, int64_t nsec, sorvik::Zone zone) {
    if (nsec >= 0 && nsec < kSecond) return Instant(sec, static_cast<int32_t>(nsec), zone.rep_);
    return FromUnix(sec, nsec).In(zone);
  }
  // The instant whose wall clock in `zone` reads the given fields. Values out
  // of range are carried into the next larger unit (month 13 is January of
  // the next year, day 0 the last day of the previous month, negative values
  // borrow). A wall clock that a zone transition skips or repeats is
  // resolved as Go's time.Date resolves it (the earlier offset for a
  // repeated hour).
  static Instant Date(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second,
                      int64_t nanosecond, sorvik::Zone zone);
  static Instant FromAbsl(absl::Time t, sorvik::Zone zone);

  // RFC 3339 date-time: "2006-01-02T15:04:05" with an optional fraction of
  // any length (digits past nine are dropped), then "Z" (UTC) or "+hh:mm" /
  // "-hh:mm" (the local zone when its offset at that instant matches, else
  // an unnamed fixed zone). Errors name the part that was wrong:
  //   parsing time "2024-03-05T07:08" as "2006-01-02T15:04:05Z07:00": cannot parse "" as ":"
  static ErrorOr<Instant> ParseRFC3339(std::string_view text);
  // ParseRFC3339's instant for the texts rows carry, without an error to
  // build: valid UTC texts "2006-01-02T15:04:05[.fraction]Z" of the years
  // 0000-9999. Nothing for every other text, valid or not, which
  // ParseRFC3339 then reads.
  static std::optional<Instant> ParseCommonRFC3339(std::string_view text);
  // A calendar day "2006-01-02" (four-digit year, two-digit month and day,
  // the day must exist, nothing may follow); midnight UTC of that day.
  //   parsing time "2024-1-5" as "2006-01-02": cannot parse "1-5" as "01"
  //   parsing time "2023-02-30": day out of range
  static ErrorOr<Instant> ParseDate(std::string_view text);

  bool IsZero() const;

  int64_t Unix() const { return sec_; }
  // Nanoseconds since 1970-01-01 UTC; wraps outside years 1678-2262.
  int64_t UnixNanos() const;
  int64_t UnixMicros() const;
  int64_t UnixMillis() const;
  absl::Time ToAbsl() const;

  Instant In(sorvik::Zone zone) const;
  Instant UTC() const { return In(sorvik::Zone::UTC()); }
  Instant Local() const { return In(sorvik::Zone::Local()); }

  CivilFields Fields() const;
  int64_t Year() const { return Fields().year; }
  int Month() const { return Fields().month; }
  int Day() const { return Fields().day; }
  int Hour() const { return Fields().hour; }
  int Minute() const { return Fields().minute; }
  int Second() const { return Fields().second; }
  int Nanosecond() const { return nsec_; }
  int Weekday() const { return Fields().weekday; }
  int YearDay() const { return Fields().yearday; }
  // ISO 8601 year and week (1-53); weeks start on Monday and week 1 holds
  // the year's first Thursday.
  std::pair<int64_t, int> ISOWeek() const;
  std::string_view ZoneAbbreviation() const { return Fields().abbreviation; }
  int ZoneOffset() const { return Fields().offset; }

  Instant Add(Duration d) const;
  // Date(Year()+years, Month()+months, Day()+days, ...) with normalisation.
  Instant AddDate(int64_t years, int64_t months, int64_t days) const;
  // this - other, saturated at the limits of Duration.
  Duration Sub(const Instant& other) const;
  // Rounds down to a multiple of d counted from the zero instant, on absolute
  // time (the zone plays no part, as in Go); d <= 0 returns the instant.
  // Truncate(24 * kHour) of a UTC instant is midnight of its UTC day.
  Instant Truncate(Duration d) const;

  bool Before(const Instant& o) const { return sec_ < o.sec_ || (sec_ == o.sec_ && nsec_ < o.nsec_); }
  bool After(const Instant& o) const { return o.Before(*this); }
  // Same point in time, whatever the zones.
  bool Equal(const Instant& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  // Same point in time and same zone.
  friend bool operator==(const Instant& a, const Instant& b) { return a.Equal(b) && a.zone_ == b.zone_; }
  friend bool operator!=(const Instant& a, const Instant& b) { return !(a == b); }
  friend bool operator<(const Instant& a, const Instant& b) { return a.Before(b); }
  friend bool operator>(const Instant& a, const Instant& b) { return b.Before(a); }
  friend bool operator<=(const Instant& a, const Instant& b) { return !b.Before(a); }
  friend bool operator>=(const Instant& a, const Instant& b) { return !a.Before(b); }

  // "2006-01-02T15:04:05.999999999Z07:00" with at most `max_frac_digits`
  // fractional digits (0-9, truncated, trailing zeros dropped, no point when
  // nothing remains); "Z" whenever the offset is zero.
  // UTC instants of the years 0000-9999, what rows carry, are written
  // directly, a word at a time.
  std::string FormatRFC3339(int max_frac_digits = 9) const;
  void AppendRFC3339(std::string& out, int max_frac_digits = 9) const;
  // The same text as a JSON string, in double quotes (an RFC 3339 text holds
  // nothing that JSON escapes).
  void AppendQuotedRFC3339(std::string& out, int max_frac_digits = 9) const;

  // Go's %v: "2006-01-02 15:04:05.999999999 -0700 MST": the fraction only
  // when not zero, the abbreviation (or the offset again for an unnamed
  // fixed zone). Example: "2024-01-05 00:00:00 +0000 UTC".
  std::string ToString() const;

  sorvik::Zone Zone() const { return sorvik::Zone(zone_); }

 private:
  Instant(int64_t sec, int32_t nsec, const instant_internal::ZoneRep* zone) : sec_(sec), nsec_(nsec), zone_(zone) {}

  int64_t sec_;   // seconds since 1970-01-01 00:00:00 UTC
  int32_t nsec_;  // 0-999999999
  const instant_internal::ZoneRep* zone_;
};

}  // namespace sorvik

template <>
struct fmt::formatter<sorvik::Instant> : fmt::formatter<std::string_view> {
  auto format(const sorvik::Instant& t, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.ToString(), ctx);
  }
};

#endif  // SORVIK_CORE_INSTANT_INSTANT_H_
