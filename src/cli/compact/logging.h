// The compact program's logger: console lines on standard error.
#ifndef SORVIK_CLI_COMPACT_LOGGING_H_
#define SORVIK_CLI_COMPACT_LOGGING_H_

#include <cstdio>

#include "core/errors/error.h"
#include "core/log/log.h"

namespace sorvik::compact {

// Builds the console logger (minimum level debug, or info when `verbose` is
// false; no caller annotations or stack traces; coloured level names),
// installs it as the process-wide logger and returns it for the front end's
// printf-style calls. Fails when `out` cannot take lines (a closed standard
// error), so a run never goes on without a place to report.
ErrorOr<log::Logger> logInit(bool verbose, std::FILE* out = stderr);

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_LOGGING_H_
