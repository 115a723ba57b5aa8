// The compact program's console: log lines on standard error and, while the
// invocation runs on a terminal, one status line below them.
#ifndef SORVIK_CLI_COMPACT_LOGGING_H_
#define SORVIK_CLI_COMPACT_LOGGING_H_

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/log/log.h"

namespace sorvik::compact {

// Writes console log lines (log::FormatConsoleLine) and, on a terminal, a
// status line that is redrawn in place. The status line is erased before
// each log line and drawn again after it, so what stays on the screen is
// exactly the log lines. Off a terminal there is never a status line, and
// the output is the log lines alone, byte for byte.
class Console : public log::Sink {
 public:
  Console(std::FILE* out, log::Level min_level);

  bool Enabled(log::Level level) const override { return level >= min_level_; }
  void Write(const log::Entry& entry) override;
  bool Development() const override { return true; }

  // Whether the output is a terminal, where a status line can be shown.
  bool terminal() const { return terminal_; }
  // Shows `text` (one short line) as the status line, replacing the one
  // shown. Does nothing off a terminal.
  void ShowStatus(std::string_view text);
  // Erases the status line, if one is shown.
  void ClearStatus();

 private:
  std::mutex mu_;
  std::FILE* out_;
  log::Level min_level_;
  bool terminal_;
  std::string status_;  // empty when none is shown
};

struct ConsoleLogger {
  log::Logger logger;
  std::shared_ptr<Console> console;
};

// Builds the console logger (minimum level debug, or info when `verbose` is
// false; no caller annotations or stack traces; coloured level names),
// installs it as the process-wide logger and returns it for the front end's
// printf-style calls. Fails when `out` cannot take lines (a closed standard
// error), so a run never goes on without a place to report.
ErrorOr<ConsoleLogger> LogInit(bool verbose, std::FILE* out = stderr);

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_LOGGING_H_
