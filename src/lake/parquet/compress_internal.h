// Page compression with the system libraries.
#ifndef SORVIK_LAKE_PARQUET_COMPRESS_INTERNAL_H_
#define SORVIK_LAKE_PARQUET_COMPRESS_INTERNAL_H_

#include <memory>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "lake/parquet/parquet.h"

namespace sorvik::parquet {

// zstd's level. On Compliance.History rows (parquet_bench) level 3 makes
// files 1.5% smaller than level 1, a little smaller than DuckDB's (which
// also uses 3), at a cost lost in the noise of the whole conversion, which
// takes a third of DuckDB's CPU time either way.
inline constexpr int kZstdLevel = 3;

// Compresses page bodies; keeps its codec state between pages. One thread
// at a time.
class Compressor {
 public:
  explicit Compressor(Compression c);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Replaces *out with `in` compressed. Not to be called for kNone.
  Error Compress(std::string_view in, std::string* out);
  // The Thrift CompressionCodec of the codec.
  int32_t codec() const;

 private:
  struct State;
  Compression c_;
  std::unique_ptr<State> state_;
};

}  // namespace sorvik::parquet

#endif  // SORVIK_LAKE_PARQUET_COMPRESS_INTERNAL_H_
