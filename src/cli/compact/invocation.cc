#include "cli/compact/invocation.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "cli/outputfile/outputfile.h"
#include "core/descriptors/descriptors.h"

namespace sorvik::compact {
namespace {

// The handler removes temporary output files and writes a byte to this
// pipe (both async-signal-safe); the watch's thread does the rest.
int g_interrupt_pipe[2] = {-1, -1};

void OnSigint(int) {
  int saved = errno;
  outputfile::RemoveTemporaryFiles();
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(g_interrupt_pipe[1], &byte, 1);
  errno = saved;
}

// A close-on-exec pipe, non-blocking if asked; on failure both ends are -1.
bool OpenPipe(int (&fds)[2], bool non_blocking) {
  if (pipe(fds) == 0) {
    bool set = true;
    for (int fd : fds)
      set = set && descriptors::SetCloseOnExec(fd) && (!non_blocking || descriptors::SetNonBlocking(fd));
    if (set) return true;
    close(fds[0]);
    close(fds[1]);
  }
  fds[0] = fds[1] = -1;
  return false;
}

}  // namespace

std::string StatusText(std::string_view function, std::chrono::seconds elapsed) {
  long long s = elapsed.count();
  std::string took = s < 60     ? fmt::format("{}s", s)
                     : s < 3600 ? fmt::format("{}m{:02}s", s / 60, s % 60)
                                : fmt::format("{}h{:02}m{:02}s", s / 3600, s / 60 % 60, s % 60);
  return fmt::format("waiting for {}: {}", function, took);
}

std::string InterruptedMessage(std::string_view function) {
  return fmt::format(
      "interrupted: the function \"{}\" keeps running on AWS (a synchronous invocation cannot be cancelled "
      "from the client); its outcome is in the function's logs",
      function);
}

std::string UnansweredMessage(std::string_view function, const Error& error) {
  return fmt::format(
      "the invocation of \"{}\" reached the service but no complete answer came back ({}); the function may still "
      "be running, and the invocation was not retried, so that no second compaction starts; its outcome is in "
      "the function's logs",
      function, error.message());
}

InvocationWatch::InvocationWatch(std::shared_ptr<log::StatusLine> status, log::Logger logger, std::string function)
    : status_(std::move(status)), logger_(std::move(logger)), function_(std::move(function)) {
  OpenPipe(wake_, /*non_blocking=*/false);
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  // An ignored SIGINT (a background job) stays ignored.
  if (current.sa_handler != SIG_IGN && OpenPipe(g_interrupt_pipe, /*non_blocking=*/true)) {
    struct sigaction on_interrupt {};
    on_interrupt.sa_handler = OnSigint;
    sigemptyset(&on_interrupt.sa_mask);
    on_interrupt.sa_flags = SA_RESTART;
    handling_ = sigaction(SIGINT, &on_interrupt, &previous_) == 0;
  }
  thread_ = std::thread([this] { Run(); });
}

InvocationWatch::~InvocationWatch() {
  char byte = 0;
  if (wake_[1] < 0 || write(wake_[1], &byte, 1) != 1) {
    // Without a way to wake it, the thread cannot be told to stop; it only
    // sleeps in poll, so leaving it behind is harmless.
    thread_.detach();
  } else {
    thread_.join();
  }
  if (handling_) {
    sigaction(SIGINT, &previous_, nullptr);
    close(g_interrupt_pipe[0]);
    close(g_interrupt_pipe[1]);
    g_interrupt_pipe[0] = g_interrupt_pipe[1] = -1;
  }
  if (status_) status_->Clear();
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

void InvocationWatch::Run() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const bool show_status = status_ && status_->terminal();
  Clock::time_point next_status = start + std::chrono::seconds(1);
  for (;;) {
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {handling_ ? g_interrupt_pipe[0] : -1, POLLIN, 0}};
    int timeout = -1;
    if (show_status) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_status - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(left);
    }
    int r = poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (fds[1].revents != 0) OnInterrupt();
    if (show_status && Clock::now() >= next_status) {
      auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
      status_->Show(StatusText(function_, elapsed));
      next_status = start + elapsed + std::chrono::seconds(1);
    }
  }
}

void InvocationWatch::OnInterrupt() {
  if (status_) status_->Clear();
  if (!sent_) {
    // Nothing went out: the interrupt does what it did before the watch.
    sigaction(SIGINT, &previous_, nullptr);
    raise(SIGINT);
    // A previous handler that returned: end the process as it would have.
    std::fflush(nullptr);
    _exit(kInterruptedStatus);
  }
  logger_.Error(InterruptedMessage(function_));
  std::fflush(nullptr);
  // The main thread is still inside the transport: end at once, without
  // running destructors under its feet.
  _exit(kInterruptedStatus);
}

}  // namespace sorvik::compact
