// Not for other packages: the general RFC 3339 forms, which Instant's own
// hand every text and instant that the direct forms do not cover. Exposed
// to the package's tests; other packages' tests and fuzz targets reach them
// through testrfc3339.h.
#ifndef SORVIK_CORE_INSTANT_INSTANT_INTERNAL_H_
#define SORVIK_CORE_INSTANT_INSTANT_INTERNAL_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/instant/instant.h"

namespace sorvik::instant_internal {

// Instant::AppendRFC3339 and Instant::ParseRFC3339 for every instant, zone
// and text, through the calendar fields and the layout parser.
void AppendRFC3339General(std::string& out, const Instant& t, int max_frac_digits);
ErrorOr<Instant> ParseRFC3339General(std::string_view text);

}  // namespace sorvik::instant_internal

#endif  // SORVIK_CORE_INSTANT_INSTANT_INTERNAL_H_
