// The compact protocol's bytes, computed by hand from the protocol's rules.
#include "lake/parquet/thrift_compact_internal.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace sorvik::parquet::thrift {
namespace {

// Two lower-case digits per byte, separated by spaces; the unsigned char loop variable keeps bytes
// from 0x80 up from turning into negative digit indices.
std::string Hex(const std::string& s) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(ThriftCompactTest, VarintsAndZigZag) {
  struct Case {
    uint64_t value;
    const char* hex;
  };
  // For 300 the low seven bits, 0x2c, go first with the continuation bit set, giving ac, and the
  // remaining 2 follows as 02. 127 and 128 straddle the one-byte limit, and 1 << 63 needs all ten
  // bytes.
  for (const Case& c : {Case{0, "00"}, Case{1, "01"}, Case{127, "7f"}, Case{128, "80 01"}, Case{300, "ac 02"},
                        Case{uint64_t{1} << 63, "80 80 80 80 80 80 80 80 80 01"}}) {
    std::string out;
    AppendVarint(out, c.value);
    EXPECT_EQ(Hex(out), c.hex) << c.value;
  }
  EXPECT_EQ(ZigZag32(0), 0u);
  EXPECT_EQ(ZigZag32(-1), 1u);
  EXPECT_EQ(ZigZag32(1), 2u);
  EXPECT_EQ(ZigZag32(-2), 3u);
  // The minimum maps to the largest unsigned value: the shift leaves 0, and the sign spread over
  // all the bits then sets every one.
  EXPECT_EQ(ZigZag32(std::numeric_limits<int32_t>::min()), 0xffffffffu);
  EXPECT_EQ(ZigZag64(std::numeric_limits<int64_t>::max()), 0xfffffffffffffffeu);
  EXPECT_EQ(ZigZag64(std::numeric_limits<int64_t>::min()), 0xffffffffffffffffu);
}

TEST(ThriftCompactTest, FieldHeadersUseDeltasUpToFifteen) {
  std::string out;
  CompactWriter w(&out);
  w.BeginStruct();
  w.FieldI32(1, 3);         // delta 1, i32: 15, zigzag(3) = 6
  w.FieldI64(4, -1);        // delta 3, i64: 36, zigzag(-1) = 1
  w.FieldBool(5, true);     // delta 1, true: 11
  w.FieldBool(6, false);    // delta 1, false: 12
  w.FieldBinary(22, "ab");  // delta 16: long form 08, zigzag(22) = 44 = 2c
  w.FieldI8(23, -2);        // delta 1, i8: 13, raw byte fe
  // The delta from 23 is negative, so the header carries the id itself: zigzag(7) = 14 = 0e.
  w.FieldI16(7, 300);       // backwards: long form 04 0e, zigzag(300) = 600 = d8 04
  w.EndStruct();
  EXPECT_EQ(Hex(out), "15 06 36 01 11 12 08 2c 02 61 62 13 fe 04 0e d8 04 00");
}

TEST(ThriftCompactTest, NestedStructsAndLists) {
  std::string out;
  CompactWriter w(&out);
  w.BeginStruct();
  w.FieldI32(2, 1);                    // 25 02
  w.FieldStruct(3);                    // 1c; ids restart inside
  w.FieldI32(1, 5);                    // 15 0a
  w.EndStruct();                       // 00
  // The delta is 1 because EndStruct brought back 3, the outer struct's last id; had the inner 1
  // remained, the header would be 39.
  w.FieldList(4, CType::kI32, 2);      // 19 25
  w.I32(1);                            // 02
  w.I32(-1);                           // 01
  w.FieldList(5, CType::kBinary, 15);  // 19 f8 0f
  // An empty string is just its zero length, so these add fifteen 00 bytes.
  for (int i = 0; i < 15; ++i) w.Binary("");
  w.FieldList(6, CType::kStruct, 1);  // 19 1c
  w.StructElement();
  w.FieldEmptyStruct(1);  // 1c 00
  w.EndStruct();          // 00
  w.EndStruct();          // 00
  EXPECT_EQ(Hex(out),
            "25 02 1c 15 0a 00 19 25 02 01 19 f8 0f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "19 1c 1c 00 00 00");
}

}  // namespace
}  // namespace sorvik::parquet::thrift
