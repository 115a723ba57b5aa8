// Context: a small copyable bag of typed values that travels with a request.
//
// Values are keyed by the identity of a ContextKey object, so two packages
// can never collide, and each key fixes the type of its value:
//
//   inline const ContextKey<Span> kActiveSpan;           // in the owner's .h
//   Context ctx = request.context().With(kActiveSpan, span);
//   if (const Span* s = ctx.Get(kActiveSpan)) ...
//
// With() returns a new context and leaves the original unchanged; copies
// share their values, which are never changed after being stored.
#ifndef SORVIK_AWS_AWSCLIENT_CONTEXT_H_
#define SORVIK_AWS_AWSCLIENT_CONTEXT_H_

#include <any>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvik::awsclient {

template <typename T>
class ContextKey {
 public:
  // The name only helps debugging; identity is the object's address.
  explicit constexpr ContextKey(std::string_view name = "") : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;
  std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

class Context {
 public:
  // The empty ("background") context.
  Context() = default;

  // A copy of this context with `key` bound to `value` (replacing any
  // earlier binding of the same key).
  template <typename T>
  Context With(const ContextKey<T>& key, T value) const {
    Context out = *this;
    auto stored = std::make_shared<const std::any>(std::move(value));
    for (auto& entry : out.entries_) {
      if (entry.first == &key) {
        entry.second = std::move(stored);
        return out;
      }
    }
    out.entries_.emplace_back(&key, std::move(stored));
    return out;
  }

  // The value bound to `key`, or nullptr.
  template <typename T>
  const T* Get(const ContextKey<T>& key) const {
    for (const auto& entry : entries_)
      if (entry.first == &key) return std::any_cast<T>(entry.second.get());
    return nullptr;
  }

  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<const void*, std::shared_ptr<const std::any>>> entries_;
};

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_CONTEXT_H_
