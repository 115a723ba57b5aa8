// The compact program's console: log lines on standard error and, while the
// invocation runs on a terminal, one status line below them.
#ifndef SORVIK_CLI_COMPACT_LOGGING_H_
#define SORVIK_CLI_COMPACT_LOGGING_H_

#include <cstdio>
#include <memory>

#include "core/errors/errors.h"
#include "core/log/log.h"
#include "core/log/statusline.h"

namespace sorvik::compact {

struct ConsoleLogger {
  log::Logger logger;
  // Where the logger writes: on a terminal it also shows the status line,
  // which each log line leaves below itself, so what stays on the screen is
  // exactly the log lines. Off a terminal there is never a status line.
  std::shared_ptr<log::StatusLine> status;
};

// Builds the console logger (log::NewConsoleLogger: minimum level debug, or
// info when `verbose` is false; development DPanic; coloured level names),
// installs it as the process-wide logger and returns it for the front end's
// printf-style calls. Fails when `out` cannot take lines (a closed standard
// error), so a run never goes on without a place to report.
ErrorOr<ConsoleLogger> logInit(bool verbose, std::FILE* out = stderr);

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_LOGGING_H_
