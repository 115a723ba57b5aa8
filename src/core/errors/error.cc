/*
 * Builds failures as shared immutable nodes: Wrap links a new node to its cause, and Is walks that
 * chain.
 */
#include "core/errors/error.h"

#include <execinfo.h>

namespace sorvik {
namespace {

const std::string kEmpty;
const std::vector<std::string> kNoStack;

std::vector<std::string> CaptureStack() {
  void* frames[64];
  int n = backtrace(frames, 64);
  std::vector<std::string> out;
  // The strings lie in one malloc'ed block, so they are copied out and released with a single
  // free. On null the stack is left empty and the error is still made.
  char** symbols = backtrace_symbols(frames, n);
  if (symbols == nullptr) return out;
  // Skip this function and the Error factory that called it.
  for (int i = 2; i < n; ++i) out.emplace_back(symbols[i]);
  free(symbols);
  return out;
}

}  // namespace

Error Error::New(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), nullptr, {}}));
}

Error Error::WithStack(std::string message) {
  return Error(std::make_shared<const Rep>(Rep{std::move(message), nullptr, CaptureStack()}));
}

Error Error::Wrap(const Error& cause, std::string_view context) {
  if (cause.ok()) return Error();
  std::string message;
  message.reserve(context.size() + 2 + cause.message().size());
  message.append(context).append(": ").append(cause.message());
  return Error(std::make_shared<const Rep>(Rep{std::move(message), cause.rep_, {}}));
}

const std::string& Error::message() const { return rep_ ? rep_->message : kEmpty; }

Error Error::cause() const { return rep_ ? Error(rep_->cause) : Error(); }

const std::vector<std::string>& Error::stack() const { return rep_ ? rep_->stack : kNoStack; }

bool Error::Is(const Error& target) const {
  for (const Rep* r = rep_.get(); r != nullptr; r = r->cause.get()) {
    // Compares nodes by address, so two errors with equal text differ; a success target has a null
    // node and matches nothing.
    if (r == target.rep_.get()) return true;
  }
  return false;
}

}  // namespace sorvik
