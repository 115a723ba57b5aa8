// Error values: the one way failures travel through the system.
//
// An empty Error means success. A failed Error carries a message, optionally
// the error it wraps (its message then reads "context: cause") and optionally
// the call stack at its creation, which never enters the message.
//
// Errors are cheap to copy (shared, immutable representation) and compare by
// identity with Is(), which lets packages publish sentinel errors such as the
// end-of-input condition of a reader. A sentinel can also mark an error
// without entering its message (WithMark), so that facts about a failure
// that its handler needs (may it be retried? did the request go out?)
// travel on the error itself.
//
// Error and ErrorOr are [[nodiscard]]: a result is handled or dropped on
// purpose, with a cast to void and a comment saying why.
#ifndef SORVIK_CORE_ERRORS_ERRORS_H_
#define SORVIK_CORE_ERRORS_ERRORS_H_

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace sorvik {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() = default;

  // A failure with the given message.
  static Error New(std::string message);
  // A failure with the given message that also records the call stack.
  static Error WithStack(std::string message);
  // A failure whose message is "context: <cause's message>"; an empty cause
  // gives success, so a call can be wrapped without checking it first.
  static Error Wrap(const Error& cause, std::string_view context);

  // True when this is a failure.
  explicit operator bool() const { return rep_ != nullptr; }
  bool ok() const { return rep_ == nullptr; }

  // The full message; empty for success.
  const std::string& message() const;
  // The wrapped error, or success when nothing is wrapped.
  Error cause() const;
  // The frames recorded at creation, innermost first; empty when none were.
  const std::vector<std::string>& stack() const;

  // True when this error is `target`, wraps it, or carries it as a mark,
  // directly or indirectly.
  bool Is(const Error& target) const;

  // A copy of this failure (same message, cause and stack) that also Is()
  // `mark`; the marks stay on every error that wraps it. Success stays
  // success.
  Error WithMark(const Error& mark) const;

  friend bool operator==(const Error& a, const Error& b) { return a.rep_ == b.rep_; }

 private:
  struct Rep {
    std::string message;
    std::shared_ptr<const Rep> cause;
    std::vector<std::shared_ptr<const Rep>> marks;
    // Return addresses, innermost first. Naming them costs far more than
    // recording them, so that happens once, when stack() is first asked.
    std::vector<void*> frames;
    mutable std::once_flag named;
    mutable std::vector<std::string> stack;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;
};

namespace internal {
// Programming errors in the use of ErrorOr: they print and abort.
[[noreturn]] void DieOnValueOfError(const Error& error);
[[noreturn]] void DieOnSuccessAsError();
}  // namespace internal

// A failure whose message is formatted with fmt (use text::Quote for %q).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  return Error::New(fmt::format(format, std::forward<Args>(args)...));
}

// A value or the error that prevented it. T need not be default-constructible:
// an ErrorOr that holds an error holds no T.
template <typename T>
class [[nodiscard]] ErrorOr {
 public:
  ErrorOr(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // `error` must be a failure: an ErrorOr holds a value or a failure.
  ErrorOr(Error error) : error_(std::move(error)) {  // NOLINT: implicit by design
    if (error_.ok()) internal::DieOnSuccessAsError();
  }

  bool ok() const { return error_.ok(); }
  const Error& error() const { return error_; }
  // The value; reading it from an error is a programming error that ends
  // the process with the error's message.
  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }
  T& operator*() { return Checked(); }
  const T& operator*() const { return Checked(); }

 private:
  T& Checked() {
    if (!value_) internal::DieOnValueOfError(error_);
    return *value_;
  }
  const T& Checked() const {
    if (!value_) internal::DieOnValueOfError(error_);
    return *value_;
  }

  std::optional<T> value_;
  Error error_;
};

}  // namespace sorvik

template <>
struct fmt::formatter<sorvik::Error> : fmt::formatter<std::string_view> {
  auto format(const sorvik::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

#endif  // SORVIK_CORE_ERRORS_ERRORS_H_
