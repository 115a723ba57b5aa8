// ddb: name rules of saved queries.
#ifndef SORVIK_SERVICES_DDB_DDB_H_
#define SORVIK_SERVICES_DDB_DDB_H_

#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/errors/errors.h"

namespace sorvik::ddb {

// Start-up step: compiles the name patterns and seeds the process-wide
// pseudo-random generator (std::rand) with the current time in nanoseconds
// since the Unix epoch. Cannot fail; a second call changes nothing.
Error Init();

// "^[_0-9]+": a run of underscores and digits at the start of a name.
// Compiled on first use when start-up has not run.
const RE2& LeadingDigitsPattern();
// "([^\w]+)": a run of characters other than ASCII letters, digits and
// underscore. Compiled on first use when start-up has not run.
const RE2& NonWordPattern();

// `name` with every ".", "-" and blank turned into "_".
std::string ReplaceSeparators(std::string_view name);

}  // namespace sorvik::ddb

#endif  // SORVIK_SERVICES_DDB_DDB_H_
