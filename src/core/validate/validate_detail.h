// Pieces of the validator that its class layout needs but its users do not:
// a filter that tells most types apart from those with a custom function, and
// the lock-free index of per-record plans. Installed because validate.h holds
// them by value; no interface of their own (namespace validate::internal).
#ifndef SORVIK_CORE_VALIDATE_VALIDATE_DETAIL_H_
#define SORVIK_CORE_VALIDATE_VALIDATE_DETAIL_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/types/types.h"

namespace sorvik::validate::internal {

// A set of types that may answer "maybe" for a type never added, but never
// "no" for one that was: one bit per type, hashed from its address. 4096
// bits keep the chance that an unregistered type shares a bit with the dozen
// or so registered ones under one percent, so most look-ups end here.
class TypeFilter {
 public:
  void Add(const Type* type) {
    const size_t i = Index(type);
    bits_[i / 64] |= uint64_t{1} << (i % 64);
  }
  bool MayContain(const Type* type) const {
    const size_t i = Index(type);
    return (bits_[i / 64] >> (i % 64)) & 1;
  }

 private:
  static constexpr int kBits = 12;
  static size_t Index(const Type* type) {
    return (reinterpret_cast<uintptr_t>(type) * 0x9E3779B97F4A7C15u) >> (64 - kBits);
  }
  std::array<uint64_t, (1 << kBits) / 64> bits_{};
};

// Values made once per type and then read without a lock: readers look in an
// immutable index; a type seen for the first time is made under a mutex and
// published in a new index that replaces the old one. Earlier indexes stay
// alive (readers may still hold them) until Clear or destruction.
template <class Value>
class CopyOnWriteIndex {
 public:
  // The value for `type`, made by `make()` (returning unique_ptr<Value>)
  // under the lock the first time.
  template <class Make>
  const Value* FindOrMake(const Type* type, Make&& make) const {
    if (const Index* index = index_.load(std::memory_order_acquire)) {
      auto it = index->find(type);
      if (it != index->end()) return it->second;
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = values_.find(type); it != values_.end()) return it->second.get();
    const Value* made = values_.emplace(type, make()).first->second.get();
    auto index = std::make_unique<Index>();
    for (const auto& [t, v] : values_) index->emplace(t, v.get());
    index_.store(index.get(), std::memory_order_release);
    indexes_.push_back(std::move(index));
    return made;
  }

  // Drops every value; only while no reader runs (start-up).
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    index_.store(nullptr, std::memory_order_release);
    indexes_.clear();
    values_.clear();
  }

 private:
  using Index = absl::flat_hash_map<const Type*, const Value*>;
  mutable std::mutex mu_;
  mutable std::map<const Type*, std::unique_ptr<const Value>> values_;
  mutable std::vector<std::unique_ptr<const Index>> indexes_;
  mutable std::atomic<const Index*> index_{nullptr};
};

}  // namespace sorvik::validate::internal

#endif  // SORVIK_CORE_VALIDATE_VALIDATE_DETAIL_H_
