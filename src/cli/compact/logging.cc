#include "cli/compact/logging.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace sorvik::compact {

ErrorOr<log::Logger> logInit(bool verbose, std::FILE* out) {
  if (out == nullptr) return Error::New("no output for log lines");
  int fd = fileno(out);
  if (fd < 0 || fcntl(fd, F_GETFL) < 0) {
    return Error::New(std::string("open log output: ") + std::strerror(errno));
  }
  log::ConsoleOptions options;
  options.min_level = verbose ? log::Level::kDebug : log::Level::kInfo;
  log::Logger logger = log::NewConsoleLogger(out, std::move(options));
  log::ReplaceGlobal(logger);
  return logger;
}

}  // namespace sorvik::compact
