// StatusLine: one line of status at the foot of a terminal ("waiting for the
// function, 12s", "logtool: 41.0 of 110.2 MB ..."), drawn, replaced and
// erased in place, with whole lines written above it.
//
//   auto status = std::make_shared<log::StatusLine>(stderr);
//   if (status->Due()) status->Show(fmt::format("{} MB", mb));
//   status->WriteAbove("file.jsonl:3: not JSON\n");  // the status stays below
//   status->Clear();                                  // before the program ends
//
// The line is drawn only when the output is a terminal; elsewhere Show and
// Clear do nothing and WriteAbove writes its text alone, so what reaches a
// file or a pipe is exactly the lines written. What stays on the screen is
// the same: the status line makes way for each text and comes back below it.
//
// The bytes. Show writes CR, the text, then ESC [ K (erase what an older,
// longer status left beyond it); Clear writes CR, ESC [ K. WriteAbove, while
// a status is shown, writes CR, ESC [ K, the text, then the status again as
// Show does, in one write. Every call flushes. The status text must be one
// short line of terminal-safe text (see AppendTerminalSafe): no line feed,
// carriage return or escape of its own.
//
// Threads: every member may be called from any thread; each call's bytes
// reach the output whole.
#ifndef SORVIK_CORE_LOG_STATUSLINE_H_
#define SORVIK_CORE_LOG_STATUSLINE_H_

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace sorvik::log {

// How often a redrawn status is worth its bytes, for StatusLine::Due: not
// before `first_after` since the StatusLine was made (a short run ends
// before anyone reads it), then at most once per `every`.
struct StatusPacing {
  std::chrono::steady_clock::duration first_after{};
  std::chrono::steady_clock::duration every{};
};

class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Pacing = StatusPacing;

  // Draws on `out` when it is a terminal (isatty).
  explicit StatusLine(std::FILE* out, Pacing pacing = {});
  // Draws on `out` when `terminal` says so, whatever `out` is.
  StatusLine(std::FILE* out, bool terminal, Pacing pacing = {});
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Whether a status line can be shown: the output is a terminal.
  bool terminal() const { return terminal_; }

  // Whether a Show now keeps to the pacing; never off a terminal. For a
  // caller whose status text costs something to make, or that would
  // otherwise redraw on every step of its work.
  bool Due() const;

  // Shows `text` as the status line, replacing the one shown. An empty text
  // changes nothing.
  void Show(std::string_view text);
  // Erases the status line, if one is shown.
  void Clear();
  // Writes `text` (whole lines, each ending in a line feed) above the status
  // line.
  void WriteAbove(std::string_view text);

 private:
  void Write(std::string_view bytes);

  std::FILE* const out_;
  const bool terminal_;
  const Pacing pacing_;
  const Clock::time_point made_;
  mutable std::mutex mu_;
  std::string status_;          // empty when none is shown
  Clock::time_point shown_at_;  // of the last Show
  bool ever_shown_ = false;
};

}  // namespace sorvik::log

#endif  // SORVIK_CORE_LOG_STATUSLINE_H_
