// RFC 3339 texts of instants on the row path.
//
// The same texts and results as Instant::AppendRFC3339 and
// Instant::ParseRFC3339, produced directly for what rows carry: instants in
// UTC between the years 0000 and 9999, and texts of the form
// "2006-01-02T15:04:05[.fraction]Z". Anything else is handed to the Instant
// functions, so errors and unusual zones read exactly as theirs.
//
// The direct forms take a few dozen instructions: calendar arithmetic by
// multiplications instead of divisions, and digits checked, converted and
// written eight at a time in one 64-bit word.
#ifndef SORVIK_TIME_TCODEC_RFC3339_H_
#define SORVIK_TIME_TCODEC_RFC3339_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/instant/instant.h"

namespace sorvik::tcodec {

// Appends t.AppendRFC3339(out, max_frac_digits)'s text.
void AppendRFC3339(std::string& out, const Instant& t, int max_frac_digits = 9);

// The same text as a JSON string: in double quotes (an RFC 3339 text holds
// nothing that JSON escapes).
void AppendQuotedRFC3339(std::string& out, const Instant& t, int max_frac_digits = 9);

// Instant::ParseRFC3339(text).
ErrorOr<Instant> ParseRFC3339(std::string_view text);

// The direct form alone, for callers that report errors themselves: the
// instant of a valid UTC text of the form above, the one that
// Instant::ParseRFC3339 gives; nothing for every other text, valid or not.
std::optional<Instant> ParseCommonRFC3339(std::string_view text);

}  // namespace sorvik::tcodec

#endif  // SORVIK_TIME_TCODEC_RFC3339_H_
