// The RLE/bit-packed hybrid and PLAIN booleans, against bytes worked out by
// hand. (Whether readers agree is what the DuckDB tests show.)
#include "lake/parquet/encoding_internal.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sorvik::parquet::internal {
namespace {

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

TEST(EncodingTest, RleHybrid) {
  struct Case {
    const char* name;
    std::vector<uint32_t> values;
    int width;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"one run", std::vector<uint32_t>(10, 0), 1, "14 00"},
      {"run of a two-byte value", std::vector<uint32_t>(8, 300), 9, "10 2c 01"},
      // 1,0,1,1,0,0,0,1 least significant bit first: 10001101.
      {"one literal group", {1, 0, 1, 1, 0, 0, 0, 1}, 1, "03 8d"},
      // Three values padded with zeros to a group of eight at width 2:
      // 1,2,3,0 -> 00 11 10 01, then 0,0,0,0.
      {"short literal padded", {1, 2, 3}, 2, "03 39 00"},
      // Three literals borrow five of the thirteen sevens to fill a group,
      // and eight sevens are left for a run (header 10, value 07).
      {"literal then run", {1, 2, 3, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 3, "03 d1 fe ff 10 07"},
      // With nine sevens only four would be left: all of it is literal, in
      // two groups, the last padded.
      {"run too short to split off", {1, 2, 3, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 3, "05 d1 fe ff ff 0f 00"},
      {"width zero", std::vector<uint32_t>(5, 0), 0, "0a"},
      {"empty", {}, 3, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendRleHybrid(c.values.data(), c.values.size(), c.width, out);
    EXPECT_EQ(Hex(out), c.hex) << c.name;
  }
}

TEST(EncodingTest, LongLiteralSectionsSplitIntoRunsOf63Groups) {
  std::vector<uint8_t> values(63 * 8 + 8);
  for (size_t i = 0; i < values.size(); ++i) values[i] = i % 2;
  std::string out;
  AppendRleHybrid(values.data(), values.size(), 1, out);
  // 63 groups (header 7f), 63 bytes of 0xaa, then 1 group (header 03).
  ASSERT_EQ(out.size(), 1u + 63 + 1 + 1);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0x7f);
  EXPECT_EQ(static_cast<unsigned char>(out[1]), 0xaa);
  EXPECT_EQ(static_cast<unsigned char>(out[64]), 0x03);
  EXPECT_EQ(static_cast<unsigned char>(out[65]), 0xaa);
}

TEST(EncodingTest, PlainBooleansAndBitWidths) {
  const std::vector<uint8_t> values = {1, 1, 0, 0, 0, 0, 0, 0, 1};
  std::string out;
  AppendPlainBooleans(values.data(), values.size(), out);
  EXPECT_EQ(Hex(out), "03 01");
  EXPECT_EQ(BitWidth(0), 0);
  EXPECT_EQ(BitWidth(1), 1);
  EXPECT_EQ(BitWidth(2), 2);
  EXPECT_EQ(BitWidth(255), 8);
  EXPECT_EQ(BitWidth(256), 9);
}

}  // namespace
}  // namespace sorvik::parquet::internal
