/*
 * Checks that the output stream is usable, then builds a logger and a status line that share it
 * and installs the logger globally.
 */
#include "cli/compact/logging.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sorvik::compact {

ErrorOr<ConsoleLogger> logInit(bool verbose, std::FILE* out) {
  if (out == nullptr) return Error::New("no output for log lines");
  int fd = fileno(out);
  // F_GETFL tests the descriptor without writing to it; a closed one fails here with errno set.
  if (fd < 0 || fcntl(fd, F_GETFL) < 0) {
    return Error::New(std::string("open log output: ") + std::strerror(errno));
  }
  auto status = std::make_shared<log::StatusLine>(out);
  log::ConsoleOptions options;
  options.min_level = verbose ? log::Level::kDebug : log::Level::kInfo;
  log::Logger logger = log::NewConsoleLogger(status, std::move(options));
  log::ReplaceGlobal(logger);
  return ConsoleLogger{logger, status};
}

}  // namespace sorvik::compact
