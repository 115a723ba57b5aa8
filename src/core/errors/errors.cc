/*
 * Builds failures as shared nodes: Wrap links to the cause's node, and WithMark copies a node and
 * adds a mark. Is searches causes and marks by address, not by text. Stack capture is split in
 * two: WithStack stores raw frame addresses, and the first call of stack() turns them into names.
 */
#include "core/errors/errors.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace sorvik {
namespace {

const std::string kEmpty;
const std::vector<std::string> kNoStack;

std::vector<void*> CaptureFrames() {
  void* frames[64];
  int n = backtrace(frames, 64);
  // Skip this function and the Error factory that called it.
  if (n <= 2) return {};
  return std::vector<void*>(frames + 2, frames + n);
}

}  // namespace

Error Error::New(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  return Error(std::move(rep));
}

Error Error::WithStack(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->frames = CaptureFrames();
  return Error(std::move(rep));
}

Error Error::Wrap(const Error& cause, std::string_view context) {
  if (cause.ok()) return Error();
  std::string message;
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

const std::string& Error::message() const { return rep_ ? rep_->message : kEmpty; }

Error Error::cause() const { return rep_ ? Error(rep_->cause) : Error(); }

const std::vector<std::string>& Error::stack() const {
  if (!rep_) return kNoStack;
  // Copies of an error share the node, so several threads may ask at once; one fills the list
  // while the others wait. If naming fails the list stays empty for good, since the flag is set by
  // then.
  std::call_once(rep_->named, [rep = rep_.get()] {
    if (rep->frames.empty()) return;
    char** symbols = backtrace_symbols(rep->frames.data(), static_cast<int>(rep->frames.size()));
    if (symbols == nullptr) return;
    rep->stack.assign(symbols, symbols + rep->frames.size());
    free(symbols);
  });
  return rep_->stack;
}

bool Error::Is(const Error& target) const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    if (r == target.rep_.get()) return true;
    for (const auto& mark : r->marks) {
      // The recursion follows the mark's own causes and marks too. A success target has a null
      // node and matches nothing, not even success.
      if (Error(mark).Is(target)) return true;
    }
  }
  return false;
}

Error Error::WithMark(const Error& mark) const {
  if (ok() || mark.ok()) return *this;
  // Copied field by field because a once_flag cannot be copied; the new node names its frames
  // itself. It has its own identity: Is() finds the original's cause and marks in it, but not the
  // original.
  auto rep = std::make_shared<Rep>();
  rep->message = rep_->message;
  rep->cause = rep_->cause;
  rep->frames = rep_->frames;
  rep->marks = rep_->marks;
  rep->marks.push_back(mark.rep_);
  return Error(std::move(rep));
}

namespace internal {

void DieOnValueOfError(const Error& error) {
  std::fprintf(stderr, "ErrorOr: value read from an error: %s\n", error.message().c_str());
  std::abort();
}

void DieOnSuccessAsError() {
  std::fputs("ErrorOr: made from a success instead of a value or a failure\n", stderr);
  std::abort();
}

}  // namespace internal

}  // namespace sorvik
