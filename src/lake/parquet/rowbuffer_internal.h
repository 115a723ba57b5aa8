// What a RowBuffer holds: per leaf column, the levels and values of the
// shredded rows. The FileWriter takes these pieces over and encodes them.
#ifndef SORVIK_LAKE_PARQUET_ROWBUFFER_INTERNAL_H_
#define SORVIK_LAKE_PARQUET_ROWBUFFER_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonio/reader.h"
#include "lake/parquet/parquet.h"
#include "lake/parquet/schema_internal.h"

namespace sorvik::parquet {

// The shredded values of one leaf column. Each entry has a definition level
// (and a repetition level when the column repeats); entries whose level is
// the column's maximum hold a value. Fixed-width values sit little-endian in
// `values` (booleans one byte each); byte arrays sit back to back in
// `values`, and `ends` holds where each one ends.
struct ColumnPiece {
  std::vector<uint8_t> defs;
  std::vector<uint8_t> reps;
  std::string values;
  std::vector<uint32_t> ends;

  size_t bytes() const { return defs.size() + reps.size() + values.size() + 4 * ends.size(); }
  size_t capacity_bytes() const { return defs.capacity() + reps.capacity() + values.capacity() + 4 * ends.capacity(); }
  size_t value_count(size_t width) const { return width == 0 ? ends.size() : values.size() / width; }
  void clear() {
    defs.clear();
    reps.clear();
    values.clear();
    ends.clear();
  }
  // Empties the piece and gives its memory back. (Assigning an empty piece
  // would not: a string moved from an empty one keeps its own buffer.)
  void Release() {
    std::vector<uint8_t>().swap(defs);
    std::vector<uint8_t>().swap(reps);
    std::string().swap(values);
    std::vector<uint32_t>().swap(ends);
  }
  // Appends `other`'s entries.
  void Append(const ColumnPiece& other);
};

struct RowBuffer::Impl {
  explicit Impl(SchemaPtr s);

  Error AddJsonRow(std::string_view row);
  size_t bytes() const;

  SchemaPtr schema;
  std::vector<ColumnPiece> pieces;
  size_t rows = 0;

 private:
  struct Mark {
    size_t defs, reps, values, ends;
  };

  bool Shred(int node_id, uint8_t rep);
  bool ShredLeaf(const Node& n, uint8_t rep);
  bool ShredStruct(const Node& n, uint8_t rep);
  bool ShredList(const Node& n, uint8_t rep);
  bool ShredMap(const Node& n, uint8_t rep);
  // Entries without values for every leaf under `n`, at level `def`.
  void NullSubtree(const Node& n, uint8_t def, uint8_t rep);
  void PushLevels(ColumnPiece& p, const LeafColumn& leaf, uint8_t def, uint8_t rep) {
    p.defs.push_back(def);
    if (leaf.max_rep > 0) p.reps.push_back(rep);
  }
  void AppendString(ColumnPiece& p, std::string_view s);
  bool WrongType(const Node& n, jsonio::ValueType got);
  bool Fail(std::string message);
  // The struct field or column that a member name stands for, also when the
  // name is not in Glue's normalised form.
  int Lookup(const absl::flat_hash_map<std::string, int>& names, std::string_view key);

  jsonio::JsonReader reader_;
  Error error_;
  std::vector<Mark> marks_;
  // Per node: the serial of the object in which it was last seen, to find
  // missing and repeated members without clearing anything per row.
  std::vector<uint64_t> seen_;
  uint64_t serial_ = 0;
  std::string normalized_;
};

// Milliseconds since the epoch of an RFC 3339 date-time (or the Glue form
// with a space and no zone, read as UTC), finer digits cut toward the past.
bool ParseTimestampMillis(std::string_view text, int64_t* out);
// Days since the epoch of "2006-01-02".
bool ParseDateDays(std::string_view text, int32_t* out);

}  // namespace sorvik::parquet

#endif  // SORVIK_LAKE_PARQUET_ROWBUFFER_INTERNAL_H_
