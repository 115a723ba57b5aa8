/*
 * Writes small integers in the RLE/bit-packed hybrid, and booleans as single bits, at the end of
 * the caller's string. AppendHybrid scans for runs of equal values, hands a long one to
 * AppendRleRun and the stretch before it to AppendLiteralRun. The low bit of each varint header
 * tells a reader which kind follows: 0 for a repeated value, 1 for bit-packed groups.
 */
#include "lake/parquet/encoding_internal.h"

#include <algorithm>

#include "lake/parquet/thrift_compact_internal.h"

namespace sorvik::parquet::internal {
namespace {

// 63 groups give the header 63 * 2 + 1 = 127, the largest one-byte varint.
constexpr size_t kMaxGroupsPerLiteralRun = 63;

// The value takes whole bytes, low byte first: at width 9, 300 becomes 2c 01.
template <typename T>
void AppendRleRun(T value, size_t count, int bit_width, std::string& out) {
  thrift::AppendVarint(out, static_cast<uint64_t>(count) << 1);
  const int bytes = (bit_width + 7) / 8;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(static_cast<uint64_t>(value) >> (8 * i)));
}

// Bit-packs values [first, first + n) in groups of eight, zero-padded.
template <typename T>
void AppendLiteralRun(const T* values, size_t n, int bit_width, std::string& out) {
  while (n > 0) {
    const size_t groups = std::min((n + 7) / 8, kMaxGroupsPerLiteralRun);
    const size_t take = std::min(n, groups * 8);
    thrift::AppendVarint(out, (static_cast<uint64_t>(groups) << 1) | 1);
    const size_t start = out.size();
    out.resize(start + groups * static_cast<size_t>(bit_width));
    auto* dst = reinterpret_cast<unsigned char*>(&out[start]);
    // Fewer than 8 bits are left over when a value is added, so 32-bit values fit.
    uint64_t acc = 0;
    int acc_bits = 0;
    size_t o = 0;
    for (size_t i = 0; i < groups * 8; ++i) {
      const uint64_t v = i < take ? static_cast<uint64_t>(values[i]) : 0;
      acc |= v << acc_bits;
      acc_bits += bit_width;
      while (acc_bits >= 8) {
        dst[o++] = static_cast<unsigned char>(acc);
        acc >>= 8;
        acc_bits -= 8;
      }
    }
    // groups * 8 * bit_width bits is a whole number of bytes.
    values += take;
    n -= take;
  }
}

template <typename T>
void AppendHybrid(const T* values, size_t n, int bit_width, std::string& out) {
  if (bit_width == 0) {
    // Every value is zero: one run, with no value bytes.
    if (n > 0) AppendRleRun<T>(0, n, 0, out);
    return;
  }
  // Values from literal_start up to i are scanned but not yet written.
  size_t literal_start = 0;
  size_t i = 0;
  while (i < n) {
    const T v = values[i];
    size_t j = i + 1;
    while (j < n && values[j] == v) ++j;
    size_t run = j - i;
    if (run >= 8) {
      // A literal section must hold whole groups of eight: lend it the first
      // values of the run when that still leaves a run worth encoding.
      const size_t pending = i - literal_start;
      // With 6 values pending, pad is 2: a run of 10 leaves 8 and is split off, while a run of 9
      // would leave 7 and stays literal.
      const size_t pad = (8 - pending % 8) % 8;
      if (run - pad >= 8) {
        if (pending + pad > 0) AppendLiteralRun(values + literal_start, pending + pad, bit_width, out);
        AppendRleRun(v, run - pad, bit_width, out);
        literal_start = j;
      }
    }
    i = j;
  }
  if (literal_start < n) AppendLiteralRun(values + literal_start, n - literal_start, bit_width, out);
}

}  // namespace

void AppendRleHybrid(const uint8_t* values, size_t n, int bit_width, std::string& out) {
  AppendHybrid(values, n, bit_width, out);
}

void AppendRleHybrid(const uint32_t* values, size_t n, int bit_width, std::string& out) {
  AppendHybrid(values, n, bit_width, out);
}

void AppendPlainBooleans(const uint8_t* values, size_t n, std::string& out) {
  const size_t start = out.size();
  // The loop ORs bits in, so the new bytes must start at zero.
  out.resize(start + (n + 7) / 8, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(&out[start]);
  for (size_t i = 0; i < n; ++i) dst[i / 8] |= static_cast<unsigned char>((values[i] & 1) << (i % 8));
}

}  // namespace sorvik::parquet::internal
