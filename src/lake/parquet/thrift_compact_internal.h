// The writer half of the Thrift compact protocol, as much of it as a
// Parquet footer and page headers need.
//
// Fields are written in increasing id order within a struct; the writer
// keeps the last id of every open struct to encode the id deltas. Lists are
// announced with their element type and size, then their elements follow
// with the element calls (no field headers). Nothing is checked: the caller
// writes a well-formed sequence, as generated code would.
#ifndef SORVIK_LAKE_PARQUET_THRIFT_COMPACT_INTERNAL_H_
#define SORVIK_LAKE_PARQUET_THRIFT_COMPACT_INTERNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::parquet::thrift {

// The compact protocol's type codes.
enum class CType : uint8_t {
  kBoolTrue = 1,
  kBoolFalse = 2,
  kI8 = 3,
  kI16 = 4,
  kI32 = 5,
  kI64 = 6,
  kDouble = 7,
  kBinary = 8,
  kList = 9,
  kSet = 10,
  kMap = 11,
  kStruct = 12,
};

// Unsigned LEB128.
void AppendVarint(std::string& out, uint64_t v);
inline uint64_t ZigZag64(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline uint32_t ZigZag32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

class CompactWriter {
 public:
  // Appends to *out, which must outlive the writer.
  explicit CompactWriter(std::string* out) : out_(out) {}

  // The outermost struct of a message, and its end (the stop byte).
  void BeginStruct();
  void EndStruct();

  // Fields.
  void FieldBool(int16_t id, bool v);
  void FieldI8(int16_t id, int8_t v);
  void FieldI16(int16_t id, int16_t v);
  void FieldI32(int16_t id, int32_t v);
  void FieldI64(int16_t id, int64_t v);
  void FieldDouble(int16_t id, double v);
  void FieldBinary(int16_t id, std::string_view v);
  // A struct-valued field: its fields follow, then EndStruct.
  void FieldStruct(int16_t id);
  // An empty struct-valued field (a union arm or marker such as StringType).
  void FieldEmptyStruct(int16_t id) {
    FieldStruct(id);
    EndStruct();
  }
  // A list-valued field of `size` elements of type `element`.
  void FieldList(int16_t id, CType element, uint32_t size);

  // List elements.
  void ListHeader(CType element, uint32_t size);
  void I32(int32_t v) { AppendVarint(*out_, ZigZag32(v)); }
  void I64(int64_t v) { AppendVarint(*out_, ZigZag64(v)); }
  void Binary(std::string_view v);
  // A struct element: its fields follow, then EndStruct.
  void StructElement() { BeginStruct(); }

 private:
  void FieldHeader(int16_t id, CType type);

  std::string* out_;
  int16_t last_id_ = 0;
  // The last field ids of the enclosing structs.
  std::vector<int16_t> outer_ids_;
};

}  // namespace sorvik::parquet::thrift

#endif  // SORVIK_LAKE_PARQUET_THRIFT_COMPACT_INTERNAL_H_
