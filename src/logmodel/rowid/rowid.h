// Row identifiers, unique without coordination between processes.
//
// An identifier is the lower-case hex of
//   node address (6 bytes) | varint(start stamp) | varint(counter)
// where the node address comes from the machine's first network interface
// with a hardware address (or from a secure random source), the start stamp
// is the number of microseconds from 2020-01-01 00:00:00 UTC to start-up,
// and the counter is a per-generator atomic count starting at 1.
//
// The default generator (Next) hands each thread a block of counter values
// at a time, so that threads making identifiers side by side do not write
// to one shared counter per identifier. One thread still sees 1, 2, 3, ...;
// several threads see interleaved blocks. Every value is used once.
#ifndef SORVIK_LOGMODEL_ROWID_ROWID_H_
#define SORVIK_LOGMODEL_ROWID_ROWID_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "net/hwaddr/hwaddr.h"

namespace sorvik::rowid {

// Appends the unsigned varint of `v` (7 bits per byte, least significant
// first, high bit set on all but the last byte) to `buf`, which must have
// room for 10 bytes; returns the number of bytes written.
size_t PutUvarint(uint8_t* buf, uint64_t v);

// Microseconds from 2020-01-01 00:00:00 UTC to `t`, remainder dropped.
uint64_t StartStamp(std::chrono::system_clock::time_point t);

// The node address followed by the varint of the start stamp.
class NodePrefix {
 public:
  NodePrefix() = default;
  NodePrefix(const std::array<uint8_t, 6>& node, uint64_t start_stamp);

  std::span<const uint8_t> bytes() const { return {bytes_.data(), size_}; }
  // The bytes in lower-case hexadecimal.
  std::string_view hex() const { return {hex_.data(), 2 * size_}; }

 private:
  // 6 node bytes and up to 10 varint bytes, so that no clock value overflows.
  std::array<uint8_t, 16> bytes_{};
  std::array<char, 32> hex_{};
  size_t size_ = 0;
};

// A network interface as start-up sees it; hwaddr::ListInterfaces lists them.
using Interface = hwaddr::Interface;

// The first listed interface whose hardware address has at least 6 bytes;
// the listing's error, or "no valid interface found".
ErrorOr<Interface> FindHardwareInterface(const ErrorOr<std::vector<Interface>>& listed);

// The start-up derivation, with its inputs given: the node address from the
// interface found in `listed` (logging "Found hardware interface for uuid
// prefix" at debug level), otherwise from the secure random source (logging
// "Could not find hardware interface, generating random addr for uuid prefix"
// at error level), followed by the stamp of `now`. Logs through the
// process-wide logger as it is at that moment.
NodePrefix DeriveNodePrefix(const ErrorOr<std::vector<Interface>>& listed, std::chrono::system_clock::time_point now);

// Start-up step: records the start stamp and the node prefix of this
// process. Cannot fail; only the first call has an effect.
Error Init();

// The process's node prefix, derived on first use when start-up has not run,
// so that no identifier is ever made without one.
const NodePrefix& ProcessNodePrefix();

// A generator of identifiers: a prefix and an atomic counter. Safe for any
// number of threads at once.
class RowID {
 public:
  // Uses the process's node prefix.
  RowID() = default;
  // Uses `prefix` (for generators with a known node and start).
  explicit RowID(const NodePrefix& prefix) : prefix_(prefix), has_prefix_(true) {}

  RowID(const RowID&) = delete;
  RowID& operator=(const RowID&) = delete;

  // The next identifier; the first carries counter value 1.
  std::string NewRowID();

  // The longest identifier: the prefix and a ten-byte counter, in hex.
  static constexpr size_t kMaxSize = 2 * (16 + 10);

 private:
  friend std::string Next();
  friend void NextInto(std::string& out);

  // Writes the identifier of counter value n and returns its length.
  size_t Format(uint64_t n, char (&text)[kMaxSize]) const;

  // On a line of its own: threads advancing it should not also evict the
  // prefix that every call reads.
  alignas(64) std::atomic<uint64_t> counter_{0};
  alignas(64) NodePrefix prefix_;
  bool has_prefix_ = false;
};

// NewRowID() of the process's default generator.
std::string Next();
// Next() into `out`, whose memory is reused: no allocation once it has held
// an identifier.
void NextInto(std::string& out);

}  // namespace sorvik::rowid

#endif  // SORVIK_LOGMODEL_ROWID_ROWID_H_
