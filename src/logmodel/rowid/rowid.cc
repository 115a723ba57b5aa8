#include "logmodel/rowid/rowid.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include <openssl/rand.h>

#include "core/log/log.h"
#include "net/hwaddr/hwaddr.h"

namespace sorvik::rowid {
namespace {

constexpr size_t kNodeSize = 6;

std::array<uint8_t, kNodeSize> RandomNode() {
  std::array<uint8_t, kNodeSize> node{};
  if (RAND_bytes(node.data(), static_cast<int>(node.size())) != 1) {
    // OpenSSL could not seed itself; the kernel's source behind
    // random_device is the remaining secure choice.
    std::random_device rd;
    for (uint8_t& b : node) b = static_cast<uint8_t>(rd());
  }
  return node;
}

RowID& DefaultRowID() {
  // Never destroyed: usable during exit. It holds a copy of the process's
  // prefix so that making an identifier does not look it up each time.
  static RowID* const id = new RowID(ProcessNodePrefix());
  return *id;
}

// The two hex digits of every byte value.
constexpr std::array<char, 512> MakeHexPairs() {
  constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 512> pairs{};
  for (int b = 0; b < 256; ++b) {
    pairs[2 * b] = kHex[b >> 4];
    pairs[2 * b + 1] = kHex[b & 0xf];
  }
  return pairs;
}
constexpr std::array<char, 512> kHexPairs = MakeHexPairs();

// Writes 2 * bytes.size() characters at `out`; returns their end.
char* PutHex(char* out, std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes) {
    std::memcpy(out, &kHexPairs[2 * b], 2);
    out += 2;
  }
  return out;
}

// Counter values the default generator gives one thread at a time.
constexpr uint64_t kBlock = 64;

// This thread's unused values of the default generator: [next, end).
struct Block {
  uint64_t next = 0;
  uint64_t end = 0;
};
thread_local Block t_block;

}  // namespace

size_t PutUvarint(uint8_t* buf, uint64_t v) {
  size_t i = 0;
  while (v >= 0x80) {
    buf[i++] = static_cast<uint8_t>(v) | 0x80;
    v >>= 7;
  }
  buf[i++] = static_cast<uint8_t>(v);
  return i;
}

uint64_t StartStamp(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const sys_days epoch = year{2020} / January / 1;
  const auto ns = duration_cast<nanoseconds>(t - epoch);
  // A clock before the epoch wraps, as an unsigned count would; the prefix
  // has room for any varint, so this only makes longer identifiers.
  return static_cast<uint64_t>(ns.count()) / 1000;
}

NodePrefix::NodePrefix(const std::array<uint8_t, 6>& node, uint64_t start_stamp) {
  std::copy(node.begin(), node.end(), bytes_.begin());
  size_ = kNodeSize + PutUvarint(&bytes_[kNodeSize], start_stamp);
  PutHex(hex_.data(), bytes());
}

ErrorOr<Interface> FindHardwareInterface(const ErrorOr<std::vector<Interface>>& listed) {
  if (!listed.ok()) return listed.error();
  for (const Interface& i : *listed) {
    if (i.hardware_addr.size() >= kNodeSize) return i;
  }
  return Error::New("no valid interface found");
}

NodePrefix DeriveNodePrefix(const ErrorOr<std::vector<Interface>>& listed, std::chrono::system_clock::time_point now) {
  const uint64_t stamp = StartStamp(now);
  std::array<uint8_t, kNodeSize> node{};
  ErrorOr<Interface> found = FindHardwareInterface(listed);
  if (found.ok()) {
    log::Global().Debug("Found hardware interface for uuid prefix", log::String("ifName", found->name),
                        log::String("addr", hwaddr::HexString(found->hardware_addr)));
    std::copy_n(found->hardware_addr.begin(), kNodeSize, node.begin());
  } else {
    log::Global().Error("Could not find hardware interface, generating random addr for uuid prefix",
                        log::Err(found.error()));
    node = RandomNode();
  }
  return NodePrefix(node, stamp);
}

Error Init() {
  (void)ProcessNodePrefix();
  return Error();
}

const NodePrefix& ProcessNodePrefix() {
  static const NodePrefix prefix = [] {
    // The stamp is taken before the interfaces are listed, as start-up does.
    const auto now = std::chrono::system_clock::now();
    return DeriveNodePrefix(hwaddr::ListInterfaces(), now);
  }();
  return prefix;
}

size_t RowID::Format(uint64_t n, char (&text)[kMaxSize]) const {
  const NodePrefix& prefix = has_prefix_ ? prefix_ : ProcessNodePrefix();
  uint8_t varint[10];
  const size_t len = PutUvarint(varint, n);
  const std::string_view head = prefix.hex();
  std::memcpy(text, head.data(), head.size());
  const char* end = PutHex(text + head.size(), {varint, len});
  return static_cast<size_t>(end - text);
}

std::string RowID::NewRowID() {
  char text[kMaxSize];
  return std::string(text, Format(counter_.fetch_add(1, std::memory_order_relaxed) + 1, text));
}

namespace {

// The default generator's next counter value: taken from the shared counter
// in blocks, so that threads rarely touch it.
uint64_t NextDefault(std::atomic<uint64_t>& counter) {
  Block& block = t_block;
  if (block.next == block.end) {
    const uint64_t base = counter.fetch_add(kBlock, std::memory_order_relaxed);
    block = Block{base + 1, base + 1 + kBlock};
  }
  return block.next++;
}

}  // namespace

std::string Next() {
  RowID& id = DefaultRowID();
  char text[RowID::kMaxSize];
  return std::string(text, id.Format(NextDefault(id.counter_), text));
}

void NextInto(std::string& out) {
  RowID& id = DefaultRowID();
  char text[RowID::kMaxSize];
  out.assign(text, id.Format(NextDefault(id.counter_), text));
}

}  // namespace sorvik::rowid
