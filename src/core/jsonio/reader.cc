#include "core/jsonio/reader.h"

#include <istream>

namespace sorvik::json {

const Error& EndOfInput() {
  static const Error* const kEof = new Error(Error::New("EOF"));
  return *kEof;
}

void JsonReader::ResetBytes(std::string_view bytes) {
  buf_ = bytes.data();
  head_ = 0;
  tail_ = bytes.size();
  base_ = 0;
  error_ = Error();
}
void JsonReader::ResetStream(std::istream&, size_t) { ResetBytes({}); }
void JsonReader::ResetStream(ReadFn, void*, size_t) { ResetBytes({}); }
ValueType JsonReader::WhatIsNext() { return ValueType::kInvalid; }
bool JsonReader::AtEnd() { return true; }
std::string_view JsonReader::ReadString() { return {}; }
std::string_view JsonReader::ReadStringRaw() { return {}; }
std::string_view JsonReader::ReadNumberText() { return {}; }
bool JsonReader::ReadNull() { return false; }
bool JsonReader::ReadBool() { return false; }
int8_t JsonReader::ReadInt8() { return 0; }
int16_t JsonReader::ReadInt16() { return 0; }
int32_t JsonReader::ReadInt32() { return 0; }
int64_t JsonReader::ReadInt64() { return 0; }
uint8_t JsonReader::ReadUint8() { return 0; }
uint16_t JsonReader::ReadUint16() { return 0; }
uint32_t JsonReader::ReadUint32() { return 0; }
uint64_t JsonReader::ReadUint64() { return 0; }
float JsonReader::ReadFloat32() { return 0; }
double JsonReader::ReadFloat64() { return 0; }
long double JsonReader::ReadBigFloat() { return 0; }
bool JsonReader::ReadArray() { return false; }
bool JsonReader::ReadObject(std::string_view*) { return false; }
void JsonReader::Skip() {}
std::string_view JsonReader::SkipAndReturnBytes() { return {}; }
void JsonReader::ReportError(std::string_view operation, std::string_view message) {
  if (failed()) return;
  error_ = Errorf("{}: {}", operation, message);
}

}  // namespace sorvik::json
