/*
 * Encodes structs, fields and lists by appending bytes to the caller's string as each call is
 * made. FieldHeader writes an id as its distance from last_id_; BeginStruct saves that value on
 * outer_ids_ and EndStruct restores it, so the two must be paired. A list header carries type and
 * count, and the elements then follow without headers.
 */
#include "lake/parquet/thrift_compact_internal.h"

#include <cstring>

namespace sorvik::parquet::thrift {

void AppendVarint(std::string& out, uint64_t v) {
  // 64 bits in groups of 7 take at most 10 bytes.
  char buf[10];
  size_t n = 0;
  while (v >= 0x80) {
    buf[n++] = static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  buf[n++] = static_cast<char>(v);
  out.append(buf, n);
}

void CompactWriter::BeginStruct() {
  outer_ids_.push_back(last_id_);
  last_id_ = 0;
}

void CompactWriter::EndStruct() {
  out_->push_back('\0');
  last_id_ = outer_ids_.back();
  outer_ids_.pop_back();
}

void CompactWriter::FieldHeader(int16_t id, CType type) {
  const int delta = id - last_id_;
  // The delta has to fit the upper four bits, where 0 marks the long form. Ids that go backwards
  // or jump by more than 15 are written in full.
  if (delta > 0 && delta <= 15) {
    out_->push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
  } else {
    out_->push_back(static_cast<char>(type));
    AppendVarint(*out_, ZigZag32(id));
  }
  last_id_ = id;
}

void CompactWriter::FieldBool(int16_t id, bool v) { FieldHeader(id, v ? CType::kBoolTrue : CType::kBoolFalse); }

void CompactWriter::FieldI8(int16_t id, int8_t v) {
  FieldHeader(id, CType::kI8);
  out_->push_back(static_cast<char>(v));
}

void CompactWriter::FieldI16(int16_t id, int16_t v) {
  FieldHeader(id, CType::kI16);
  AppendVarint(*out_, ZigZag32(v));
}

void CompactWriter::FieldI32(int16_t id, int32_t v) {
  FieldHeader(id, CType::kI32);
  I32(v);
}

void CompactWriter::FieldI64(int16_t id, int64_t v) {
  FieldHeader(id, CType::kI64);
  I64(v);
}

void CompactWriter::FieldDouble(int16_t id, double v) {
  FieldHeader(id, CType::kDouble);
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  char buf[8];
  // Least significant byte first, whatever the host's order.
  for (int i = 0; i < 8; ++i) buf[i] = static_cast<char>(bits >> (8 * i));
  out_->append(buf, 8);
}

void CompactWriter::FieldBinary(int16_t id, std::string_view v) {
  FieldHeader(id, CType::kBinary);
  Binary(v);
}

void CompactWriter::FieldStruct(int16_t id) {
  FieldHeader(id, CType::kStruct);
  BeginStruct();
}

void CompactWriter::FieldList(int16_t id, CType element, uint32_t size) {
  FieldHeader(id, CType::kList);
  ListHeader(element, size);
}

void CompactWriter::ListHeader(CType element, uint32_t size) {
  // A size nibble of 15 announces a varint size, so 15 itself takes the long form.
  if (size < 15) {
    out_->push_back(static_cast<char>((size << 4) | static_cast<uint32_t>(element)));
  } else {
    out_->push_back(static_cast<char>(0xf0 | static_cast<uint32_t>(element)));
    AppendVarint(*out_, size);
  }
}

void CompactWriter::Binary(std::string_view v) {
  AppendVarint(*out_, v.size());
  out_->append(v);
}

}  // namespace sorvik::parquet::thrift
