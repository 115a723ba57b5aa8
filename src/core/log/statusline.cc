#include "core/log/statusline.h"

#include <unistd.h>

namespace sorvik::log {
namespace {

// Back to the start of the line, then erase to its end.
constexpr std::string_view kEraseLine = "\r\x1b[K";
// Erase from the cursor to the end of the line.
constexpr std::string_view kEraseRest = "\x1b[K";

}  // namespace

StatusLine::StatusLine(std::FILE* out, Pacing pacing) : StatusLine(out, isatty(fileno(out)) == 1, pacing) {}

StatusLine::StatusLine(std::FILE* out, bool terminal, Pacing pacing)
    : out_(out), terminal_(terminal), pacing_(pacing), made_(Clock::now()) {}

bool StatusLine::Due() const {
  if (!terminal_) return false;
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mu_);
  return now - made_ >= pacing_.first_after && (!ever_shown_ || now - shown_at_ >= pacing_.every);
}

void StatusLine::Show(std::string_view text) {
  if (!terminal_ || text.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  status_ = text;
  shown_at_ = Clock::now();
  ever_shown_ = true;
  // Draw over the old one, then erase what it had beyond the new text.
  std::string bytes;
  bytes.reserve(1 + status_.size() + kEraseRest.size());
  bytes.append("\r").append(status_).append(kEraseRest);
  Write(bytes);
}

void StatusLine::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  if (status_.empty()) return;
  status_.clear();
  Write(kEraseLine);
}

void StatusLine::WriteAbove(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (status_.empty()) return Write(text);
  // The status line makes way for the text and comes back below it.
  std::string bytes;
  bytes.reserve(kEraseLine.size() + text.size() + 1 + status_.size() + kEraseRest.size());
  bytes.append(kEraseLine).append(text).append("\r").append(status_).append(kEraseRest);
  Write(bytes);
}

void StatusLine::Write(std::string_view bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), out_);
  std::fflush(out_);
}

}  // namespace sorvik::log
