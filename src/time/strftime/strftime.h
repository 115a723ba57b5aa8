// strftime-style formatting and parsing of instants.
//
// Formatting copies ordinary bytes and expands %-directives, with the flags
// - (no padding), 0 (zeros), _ (spaces), ^ (upper case), # (swap case), a
// width of up to 1024, and %:z, %::z, %:::z for offsets with colons. It never
// fails: a malformed or unknown directive is copied into the output as text.
//
// Parsing accepts a narrower set (no flags, no widths, no %:::z) and reports
// every mismatch as an error whose message reads
//   failed to parse "<input>" with "<format>": <reason>
// Names of weekdays and months are English; everything works on ASCII bytes.
//
// Both directions are safe to call from any number of threads.
#ifndef SORVIK_TIME_STRFTIME_STRFTIME_H_
#define SORVIK_TIME_STRFTIME_STRFTIME_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/instant/instant.h"

namespace sorvik::strftime {

// Appends `t` formatted with `format` to `buf` and returns `buf`. Calendar
// fields are taken in the instant's own zone. Allocates only when `buf` must
// grow.
std::string& AppendFormat(std::string& buf, const Instant& t, std::string_view format);

// The formatted text, built in a buffer that starts with 64 bytes.
std::string Format(std::string_view format, const Instant& t);

// Parses `input` with `format`. Fields the format does not read keep their
// defaults (1900-01-01 00:00:00); the zone is UTC unless the input names one
// with %z or %Z; %Z abbreviations are resolved against the local zone.
ErrorOr<Instant> Parse(std::string_view format, std::string_view input);

// Parse with an explicit default zone (used when the input names none) and
// reference zone (whose abbreviations %Z recognises, in addition to "UTC"
// and any abbreviation of plausible shape, which gets offset 0).
ErrorOr<Instant> ParseInZone(std::string_view format, std::string_view input, Zone default_zone, Zone reference_zone);

}  // namespace sorvik::strftime

#endif  // SORVIK_TIME_STRFTIME_STRFTIME_H_
