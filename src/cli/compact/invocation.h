// What compact does while its one synchronous invocation runs: it shows on
// a terminal that the run is alive, and it answers Ctrl-C honestly.
//
// A synchronous Lambda invocation cannot be cancelled from the client: once
// the request has gone out, the function runs to its end whatever the
// client does. So an interrupt after that point ends compact at once with
// status 130 and says that the function keeps running; an interrupt before
// anything was sent ends the program as it always did.
#ifndef SORVIK_CLI_COMPACT_INVOCATION_H_
#define SORVIK_CLI_COMPACT_INVOCATION_H_

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "cli/outputfile/outputfile.h"
#include "core/errors/errors.h"
#include "core/log/log.h"
#include "core/log/statusline.h"

namespace sorvik::compact {

// Exit status after an interrupt, as shells report a death by SIGINT; the
// same for every tool.
inline constexpr int kInterruptedStatus = outputfile::kInterruptedStatus;

// "waiting for <function>: 1m05s", the status line.
std::string StatusText(std::string_view function, std::chrono::seconds elapsed);
// The line logged when an interrupt leaves the function running.
std::string InterruptedMessage(std::string_view function);
// The fatal line when the request reached the service but no answer came
// back: the function may still be running, and it was not invoked again.
std::string UnansweredMessage(std::string_view function, const Error& error);

// Watches one invocation from construction to destruction: a status line
// updated about once a second on a terminal console, and SIGINT handling
// (unless SIGINT was ignored, as it is for background jobs). Destruction
// erases the status line and restores SIGINT as it was. One at a time.
class InvocationWatch {
 public:
  InvocationWatch(std::shared_ptr<log::StatusLine> status, log::Logger logger, std::string function);
  ~InvocationWatch();
  InvocationWatch(const InvocationWatch&) = delete;
  InvocationWatch& operator=(const InvocationWatch&) = delete;

  // The request is about to go out: from now on an interrupt leaves the
  // function running. Safe to call from any thread.
  void MarkSent() { sent_ = true; }

 private:
  void Run();
  // Ends the process: as SIGINT would before anything was sent, with the
  // message and status 130 after.
  [[noreturn]] void OnInterrupt();

  std::shared_ptr<log::StatusLine> status_;
  log::Logger logger_;
  std::string function_;
  std::atomic<bool> sent_{false};
  bool handling_ = false;
  struct sigaction previous_ {};
  int wake_[2] = {-1, -1};  // written to when the watch ends
  std::thread thread_;
};

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_INVOCATION_H_
