// Parquet files of log rows: the lake's own table format.
//
// Columns come from the Glue schema of a log type's table, rows come in as
// the log type's JSON rows (the one form rows::EncodeResult writes, so a
// Parquet row holds exactly what the JSON row holds), and row groups go out.
//
//   Glue type            Parquet
//   string               BYTE_ARRAY, logical STRING (converted UTF8)
//   bigint / int         INT64 / INT32
//   double / float       DOUBLE / FLOAT
//   boolean              BOOLEAN
//   timestamp            INT64, TIMESTAMP(MILLIS, UTC), converted TIMESTAMP_MILLIS;
//                        finer digits are cut toward the past
//   array<T>             three-level LIST
//   map<string,T>        three-level MAP
//   struct<...>          a group of the struct's fields
//
// Every column is optional: a member the JSON row leaves out, or null, is
// null. A string column whose member holds an object or an array keeps its
// JSON text. The file uses data pages v1, PLAIN and RLE_DICTIONARY encodings
// (dictionary page first, PLAIN once a dictionary grows too large), levels
// in the RLE/bit-packed hybrid, min/max statistics in type order (strings
// byte-wise unsigned) with null counts, and a Thrift compact footer.
//
// Threads: a RowBuffer belongs to one thread at a time; several RowBuffers
// (one per worker) may be filled at once and then appended, in order, to
// one FileWriter, which belongs to one thread at a time.
#ifndef SORVIK_LAKE_PARQUET_PARQUET_H_
#define SORVIK_LAKE_PARQUET_PARQUET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "schema/glueschema/glueschema.h"

namespace sorvik::parquet {

enum class Compression { kNone, kSnappy, kGzip, kZstd };

// "none", "snappy", "gzip", "zstd"; nullopt for any other name.
std::optional<Compression> ParseCompression(std::string_view name);
std::string_view CompressionName(Compression c);

struct WriterOptions {
  Compression compression = Compression::kZstd;
  // A row group is written before its column buffers would hold more than
  // this many bytes (their growth room included): the row group is the
  // unit of memory. The writer's peak is about this plus 15 MB of page
  // scratch; at 32 MiB a whole conversion stays near 55 MB (parquet_bench).
  size_t row_group_bytes = 32 << 20;
  // The footer's created_by, in the form "name version x.y.z (build hash)"
  // that Parquet readers parse to decide whether to trust statistics.
  std::string created_by;
};

// The Parquet shape of a table, built once from its Glue columns and shared
// by the row buffers and writers of a run.
class Schema;
using SchemaPtr = std::shared_ptr<const Schema>;

// Fails on a Glue type with no Parquet form (a map whose key is not a
// string, a malformed type text), naming the column.
ErrorOr<SchemaPtr> NewSchema(const std::vector<glueschema::Column>& columns);

// Rows shredded into column pieces, not yet encoded.
class RowBuffer {
 public:
  explicit RowBuffer(SchemaPtr schema);
  RowBuffer(RowBuffer&&) noexcept;
  RowBuffer& operator=(RowBuffer&&) noexcept;
  ~RowBuffer();

  // Adds one row given as its JSON row text (one object). Members that no
  // column names are ignored. On error the buffer is as it was before.
  Error AddJsonRow(std::string_view row);

  size_t rows() const;
  // The bytes the buffered rows take in the column pieces.
  size_t bytes() const;
  // Empties the buffer, keeping its memory for reuse.
  void Clear();

 private:
  friend class FileWriter;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where a FileWriter's bytes go: an open file, in the tests a string.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes all of `bytes`; the error names the path and the system's reason.
  virtual Error Write(std::string_view bytes) = 0;
};

// Writes one Parquet file: the magic, row groups as rows come, and on Close
// the footer. After an error the file is unusable; the caller discards it.
class FileWriter {
 public:
  FileWriter(SchemaPtr schema, WriterOptions options, OutputStream* out);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Moves the rows of `rows` (left empty) into the current row group, and
  // writes the row group once it is full. `rows` must have been made with
  // this writer's SchemaPtr (the same object, not an equal schema).
  Error Append(RowBuffer& rows);
  // Writes the buffered rows as a row group now (nothing when there are none).
  Error FlushRowGroup();
  // The bytes buffered for the current row group.
  size_t buffered_bytes() const;
  // Writes the last row group and the footer. A file with no rows is valid.
  Error Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvik::parquet

#endif  // SORVIK_LAKE_PARQUET_PARQUET_H_
