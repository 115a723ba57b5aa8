// Value encodings of Parquet pages: the RLE/bit-packed hybrid (levels and
// dictionary indices) and PLAIN booleans.
#ifndef SORVIK_LAKE_PARQUET_ENCODING_INTERNAL_H_
#define SORVIK_LAKE_PARQUET_ENCODING_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvik::parquet::internal {

// The bits needed for values up to `max_value` (0 for 0).
inline int BitWidth(uint64_t max_value) { return max_value == 0 ? 0 : 64 - __builtin_clzll(max_value); }

// Appends `values` in the RLE/bit-packed hybrid at `bit_width` (no length
// prefix): runs of eight or more equal values as RLE runs, the rest in
// bit-packed groups of eight (the last group padded with zeros, which
// readers ignore since the page gives the value count). Bit-packed runs
// hold at most 63 groups so each header is one byte, as some readers expect.
void AppendRleHybrid(const uint8_t* values, size_t n, int bit_width, std::string& out);
void AppendRleHybrid(const uint32_t* values, size_t n, int bit_width, std::string& out);

// Appends booleans (one byte each, 0 or 1) bit-packed, least significant
// bit first, as the PLAIN encoding stores them.
void AppendPlainBooleans(const uint8_t* values, size_t n, std::string& out);

}  // namespace sorvik::parquet::internal

#endif  // SORVIK_LAKE_PARQUET_ENCODING_INTERNAL_H_
