// Test support: reads one JSON value with the reader's typed calls and
// writes it back, so that tests, benchmarks and fuzz targets exercise the
// iteration calls (not only Skip) on whole documents.
#ifndef SORVIK_CORE_JSONIO_TESTECHO_H_
#define SORVIK_CORE_JSONIO_TESTECHO_H_

#include <string_view>

#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"

namespace sorvik::jsonio::testsupport {

// Echoes the next value of `r` into `w`. `leaf(kind, r, w)` sees every
// value first, containers included, and returns true when it has read and
// written it itself; otherwise strings are unescaped and written again,
// numbers copied as written, and containers walked member by member.
template <typename Leaf>
void EchoValue(JsonReader& r, JsonWriter& w, Leaf&& leaf) {
  const ValueType kind = r.WhatIsNext();
  if (leaf(kind, r, w)) return;
  switch (kind) {
    case ValueType::kString: w.WriteString(r.ReadString()); return;
    case ValueType::kNumber: w.WriteRaw(r.ReadNumberText()); return;
    case ValueType::kNull:
      r.ReadNull();
      w.WriteNull();
      return;
    case ValueType::kBool: w.WriteBool(r.ReadBool()); return;
    case ValueType::kArray: {
      w.WriteArrayStart();
      bool first = true;
      while (r.ReadArray()) {
        if (!first) w.WriteMore();
        first = false;
        EchoValue(r, w, leaf);
      }
      w.WriteArrayEnd();
      return;
    }
    case ValueType::kObject: {
      w.WriteObjectStart();
      bool first = true;
      std::string_view key;
      while (r.ReadObject(&key)) {
        if (!first) w.WriteMore();
        first = false;
        w.WriteObjectField(key);
        EchoValue(r, w, leaf);
      }
      w.WriteObjectEnd();
      return;
    }
    case ValueType::kInvalid:
      r.Skip();  // reports the error
      return;
  }
}

// EchoValue with the default handling of every value.
inline void EchoValue(JsonReader& r, JsonWriter& w) {
  EchoValue(r, w, [](ValueType, JsonReader&, JsonWriter&) { return false; });
}

}  // namespace sorvik::jsonio::testsupport

#endif  // SORVIK_CORE_JSONIO_TESTECHO_H_
