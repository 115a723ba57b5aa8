// Test support: the general RFC 3339 forms, which Instant's own hand every
// text and instant that the direct forms do not cover. Tests and fuzz
// targets of any package hold Instant::ParseRFC3339 and AppendRFC3339 to
// them: both must agree on every input.
#ifndef SORVIK_CORE_INSTANT_TESTRFC3339_H_
#define SORVIK_CORE_INSTANT_TESTRFC3339_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/instant/instant.h"

namespace sorvik::instant_testing {

// Instant::AppendRFC3339 and Instant::ParseRFC3339 for every instant, zone
// and text, through the calendar fields and the layout parser.
void AppendRFC3339General(std::string& out, const Instant& t, int max_frac_digits);
ErrorOr<Instant> ParseRFC3339General(std::string_view text);

}  // namespace sorvik::instant_testing

#endif  // SORVIK_CORE_INSTANT_TESTRFC3339_H_
