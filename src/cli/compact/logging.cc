#include "cli/compact/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sorvik::compact {
namespace {

// Back to the start of the line, then erase to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";

}  // namespace

Console::Console(std::FILE* out, log::Level min_level)
    : out_(out), min_level_(min_level), terminal_(isatty(fileno(out)) == 1) {}

void Console::Write(const log::Entry& entry) {
  log::Entry e = entry;
  e.time = Instant::Now();
  std::string text = log::FormatConsoleLine(e);
  std::lock_guard<std::mutex> lock(mu_);
  // The status line makes way for the log line and comes back below it.
  if (!status_.empty()) text = std::string(kEraseLine) + text + "\r" + status_ + "\x1b[K";
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fflush(out_);
}

void Console::ShowStatus(std::string_view text) {
  if (!terminal_ || text.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  status_ = text;
  // Draw over the old one, then erase what it had beyond the new text.
  std::string out = "\r" + status_ + "\x1b[K";
  std::fwrite(out.data(), 1, out.size(), out_);
  std::fflush(out_);
}

void Console::ClearStatus() {
  std::lock_guard<std::mutex> lock(mu_);
  if (status_.empty()) return;
  status_.clear();
  std::fwrite(kEraseLine.data(), 1, kEraseLine.size(), out_);
  std::fflush(out_);
}

ErrorOr<ConsoleLogger> LogInit(bool verbose, std::FILE* out) {
  if (out == nullptr) return Error::New("no output for log lines");
  int fd = fileno(out);
  if (fd < 0 || fcntl(fd, F_GETFL) < 0) {
    return Error::New(std::string("open log output: ") + std::strerror(errno));
  }
  auto console = std::make_shared<Console>(out, verbose ? log::Level::kDebug : log::Level::kInfo);
  log::Logger logger(console);
  log::ReplaceGlobal(logger);
  return ConsoleLogger{logger, console};
}

}  // namespace sorvik::compact
