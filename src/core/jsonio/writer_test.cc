#include "core/jsonio/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/scan_detail.h"

namespace sorvik::jsonio {
namespace {

TEST(JsonWriterTest, StringEscaping) {
  struct Case {
    std::string in;
    std::string plain;
    std::string html;
  };
  const Case cases[] = {
      {"", R"("")", R"("")"},
      {"plain text", R"("plain text")", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {std::string("\x00\x01\x1f\b\f", 5), R"("\u0000\u0001\u001f\u0008\u000c")",
       R"("\u0000\u0001\u001f\u0008\u000c")"},
      {"a<b>&c", R"("a<b>&c")", R"("a\u003cb\u003e\u0026c")"},
      // Escapes past the first eight bytes, where the scan works in words.
      {"0123456789abcdef\"ghijklmnop\x01q", R"("0123456789abcdef\"ghijklmnop\u0001q")",
       R"("0123456789abcdef\"ghijklmnop\u0001q")"},
      {"x\u2028y\u2029z", "\"x\u2028y\u2029z\"", R"("x\u2028y\u2029z")"},
      // Other characters that start with the same byte are left alone.
      {"\u2026\u20ac", "\"\u2026\u20ac\"", "\"\u2026\u20ac\""},
      {"\x7f\xc3\xa9", "\"\x7f\xc3\xa9\"", "\"\x7f\xc3\xa9\""},
      // A truncated lead byte at the end must not be read past.
      {"ok\xe2", "\"ok\xe2\"", "\"ok\xe2\""},
      {"ok\xe2\x80", "\"ok\xe2\x80\"", "\"ok\xe2\x80\""},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.WriteString(c.in);
    EXPECT_EQ(w.buffer(), c.plain) << c.in;
    JsonWriter h;
    h.WriteStringEscapeHTML(c.in);
    EXPECT_EQ(h.buffer(), c.html) << c.in;
  }
  // An empty view need not point anywhere.
  JsonWriter w;
  w.WriteString(std::string_view());
  EXPECT_EQ(w.buffer(), R"("")");
}

// The finders (and their copying forms) test texts in blocks and
// overlapping tails; each must answer
// exactly as a byte-by-byte walk through its table, for every length around
// the block sizes and every place of the first stop. The text sits at the
// end of its buffer so that a read past it would be caught by the sanitizers.
TEST(JsonWriterTest, StopFindersAgreeWithTheirTables) {
  const char stops[] = {'"', '\\', '\x01', '\x1f', '<', '&', '\xe2'};
  const char fillers[] = {'a', ' ', '\x7f', '\xc3', '\xe3'};
  auto naive = [](const std::string& s, const internal::ByteClass& table) {
    size_t i = 0;
    while (i < s.size() && !table.v[static_cast<unsigned char>(s[i])]) ++i;
    return i;
  };
  for (size_t len = 0; len <= 40; ++len) {
    for (char filler : fillers) {
      for (size_t at = 0; at <= len; ++at) {
        for (char stop : stops) {
          std::string text(len, filler);
          if (at < len) text[at] = stop;
          // A second stop later must not be found first.
          if (at + 3 < len) text[at + 3] = '"';
          auto buffer = std::make_unique<char[]>(len);
          std::memcpy(buffer.get(), text.data(), len);
          const char* begin = buffer.get();
          const char* end = begin + len;
          SCOPED_TRACE(testing::Message() << "length " << len << ", stop " << at << " "
                                          << static_cast<int>(static_cast<unsigned char>(stop)));
          EXPECT_EQ(static_cast<size_t>(internal::FindStringStop(begin, end) - begin),
                    naive(text, internal::kStringStop));
          EXPECT_EQ(static_cast<size_t>(internal::FindHtmlStop(begin, end) - begin), naive(text, internal::kHtmlStop));
          // The copying forms answer the same and copy at least up to the
          // stop, within the room they are allowed past the text.
          const size_t room = len + 15;
          auto copy = std::make_unique<char[]>(room);
          const size_t string_stop = naive(text, internal::kStringStop);
          EXPECT_EQ(static_cast<size_t>(internal::CopyUntilStringStop(copy.get(), begin, end) - begin), string_stop);
          EXPECT_EQ(std::string(copy.get(), string_stop), text.substr(0, string_stop));
          const size_t html_stop = naive(text, internal::kHtmlStop);
          EXPECT_EQ(static_cast<size_t>(internal::CopyUntilHtmlStop(copy.get(), begin, end) - begin), html_stop);
          EXPECT_EQ(std::string(copy.get(), html_stop), text.substr(0, html_stop));
        }
      }
    }
  }
}

// The word-wise copy and comparison, for every length around their word
// sizes: exactly the bytes asked for, equal only when every byte is.
TEST(JsonWriterTest, ShortCopiesAndComparisonsAreExact) {
  for (size_t len = 0; len <= 40; ++len) {
    std::string src(len, 'a');
    for (size_t i = 0; i < len; ++i) src[i] = static_cast<char>('a' + i % 26);
    std::string dst(len + 1, '#');
    internal::CopyBytes(dst.data(), src.data(), len);
    EXPECT_EQ(dst, src + '#') << len;
    EXPECT_TRUE(internal::EqualBytes(src.data(), dst.data(), len)) << len;
    for (size_t at = 0; at < len; ++at) {
      std::string other = src;
      other[at] ^= 0x20;
      EXPECT_FALSE(internal::EqualBytes(src.data(), other.data(), len)) << len << " " << at;
    }
  }
}

TEST(JsonWriterTest, Integers) {
  JsonWriter w;
  w.WriteInt8(-128);
  w.WriteMore();
  w.WriteInt16(32767);
  w.WriteMore();
  w.WriteInt32(0);
  w.WriteMore();
  w.WriteInt64(std::numeric_limits<int64_t>::min());
  w.WriteMore();
  w.WriteUint8(255);
  w.WriteMore();
  w.WriteUint64(std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(w.buffer(), "-128,32767,0,-9223372036854775808,255,18446744073709551615");
}

TEST(JsonWriterTest, Float64Form) {
  struct Case {
    double v;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {-2.25, "-2.25"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      // Past 2^53 plain notation pads the shortest digits with zeros.
      {1234567890123456789.0, "1234567890123456800"},
      {9.999999999999999e20, "999999999999999900000"},
      {1e15 + 0.5, "1000000000000000.5"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-07"},
      {1.2345e-7, "1.2345e-07"},
      {-5e-324, "-5e-324"},
      {1709622489.123456, "1709622489.123456"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.WriteFloat64(c.v);
    EXPECT_EQ(w.buffer(), c.want) << c.want;
    EXPECT_FALSE(w.error());
  }
}

// The shortest digits that read back, found by asking printf for ever more
// of them, laid out with the writer's exponent rule: plain notation pads the
// digits with zeros rather than spelling out the binary value.
template <typename T>
std::string ReferenceFloat(T v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char sci[64];
  for (int precision = 0; precision < std::numeric_limits<T>::max_digits10; ++precision) {
    std::snprintf(sci, sizeof sci, "%.*e", precision, static_cast<double>(v));
    T back = 0;
    std::from_chars(sci, sci + std::strlen(sci), back);
    if (back == v) break;
  }
  const T a = std::fabs(v);
  if (a < T(1e-6) || a >= T(1e21)) return sci;
  std::string text = sci;
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t e = text.find('e');
  const int exponent = std::stoi(text.substr(e + 1));
  std::string digits = text.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  std::string fixed;
  if (exponent < 0) {
    fixed = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  } else {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    if (digits.size() < whole) digits.resize(whole, '0');
    fixed = digits.substr(0, whole);
    if (digits.size() > whole) fixed += "." + digits.substr(whole);
  }
  return (negative ? "-" : "") + fixed;
}

// Short decimals take a fast path; it must agree with the general one on
// every value, above all near the edges of its range and of 15 digits.
TEST(JsonWriterTest, Float64AgreesWithTheGeneralFormatter) {
  std::vector<double> values = {
      1e-6,
      0.0000010000000000000002,
      9.99999999999999e14,
      999999999999999.9,
      1e15,
      1e15 + 2,
      123456789012345.6,
      0.1 + 0.2,
      1.0 / 3,
      2.0 / 3,
      100,
      1e14,
      99999999999999.99,
      0.3,
      4.35,
      1.005,
      9007199254740993.0,
      0.000123456789012345,
      5e-7,
      1e-5,
      12.0000000000001,
  };
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns cover every magnitude and long digit strings.
    const uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
    // Short decimals at every scale of the fast range and just beyond it.
    const int digits = 1 + static_cast<int>(rng() % 17);
    const int scale = static_cast<int>(rng() % 24) - 8;
    const double mantissa = static_cast<double>(rng() % static_cast<uint64_t>(std::pow(10, digits)));
    values.push_back(mantissa * std::pow(10.0, scale - digits));
    values.push_back(-std::nextafter(values.back(), 0.0));
  }
  for (double v : values) {
    std::string got;
    ASSERT_TRUE(AppendFloat(got, v, 64));
    ASSERT_EQ(got, ReferenceFloat(v)) << std::hexfloat << v;
    double back = 0;
    std::from_chars(got.data(), got.data() + got.size(), back);
    ASSERT_EQ(back, v) << got;
  }
}

TEST(JsonWriterTest, Float32AgreesWithTheReferenceOnRandomValues) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const uint32_t bits = static_cast<uint32_t>(rng());
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    std::string got;
    ASSERT_TRUE(AppendFloat(got, f, 32));
    ASSERT_EQ(got, ReferenceFloat(f)) << std::hexfloat << f;
  }
}

TEST(JsonWriterTest, Float32UsesItsOwnPrecision) {
  struct Case {
    float v;
    const char* want;
  };
  const Case cases[] = {
      {0.1f, "0.1"},  // not 0.10000000149011612
      {16777216.f, "16777216"},
      // Not the float's exact value, 30000001024 and 100000002004087734272.
      {3e10f, "30000000000"},
      {1e20f, "100000000000000000000"},
      {-1.5e-6f, "-0.0000015"},
      {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-07"},
      {1e-6f, "0.000001"},
      {-1.25f, "-1.25"},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.WriteFloat32(c.v);
    EXPECT_EQ(w.buffer(), c.want) << c.want;
  }
}

// A double handed over for 32-bit output is first rounded to the float it
// would be stored as: no digits beyond float precision, and what a float
// cannot hold is an error or zero.
TEST(JsonWriterTest, AppendFloatRoundsToThirtyTwoBitsFirst) {
  struct Case {
    double v;
    bool ok;
    const char* want;
  } cases[] = {
      {0.1, true, "0.1"}, {3e10, true, "30000000000"}, {1e-50, true, "0"}, {-1e-50, true, "-0"}, {1e39, false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(AppendFloat(out, c.v, 32), c.ok) << c.v;
    EXPECT_EQ(out, c.want) << c.v;
  }
}

TEST(JsonWriterTest, AppendFloatTrimmedExponent) {
  std::string out;
  ASSERT_TRUE(AppendFloat(out, 1e-7, 64, /*trim_exponent=*/true));
  out.push_back(' ');
  ASSERT_TRUE(AppendFloat(out, 1e21, 64, true));
  out.push_back(' ');
  ASSERT_TRUE(AppendFloat(out, 1e-100, 64, true));
  out.push_back(' ');
  ASSERT_TRUE(AppendFloat(out, 2.5, 64, true));
  EXPECT_EQ(out, "1e-7 1e+21 1e-100 2.5");
}

TEST(JsonWriterTest, NonFiniteFloatsSetTheErrorAndWriteNothing) {
  struct Case {
    double v;
    bool as_float32;
    const char* message;
  };
  const Case cases[] = {
      {std::nan(""), false, "unsupported value: NaN"},
      {HUGE_VAL, false, "unsupported value: +Inf"},
      {-HUGE_VAL, true, "unsupported value: -Inf"},
      {std::nan(""), true, "unsupported value: NaN"},
  };
  for (const Case& c : cases) {
    JsonWriter w;
    w.WriteRaw("[");
    if (c.as_float32) {
      w.WriteFloat32(static_cast<float>(c.v));
    } else {
      w.WriteFloat64(c.v);
    }
    EXPECT_EQ(w.buffer(), "[");
    ASSERT_TRUE(w.error());
    EXPECT_EQ(w.error().message(), c.message);
  }
}

TEST(JsonWriterTest, ErrorSlotKeepsTheFirstErrorUntilReset) {
  JsonWriter w;
  w.WriteFloat64(std::nan(""));
  w.SetError(Error::New("later"));
  EXPECT_EQ(w.error().message(), "unsupported value: NaN");
  w.WriteString("x");
  w.Reset();
  EXPECT_FALSE(w.error());
  EXPECT_EQ(w.buffer(), "");
  w.SetError(Error::New("set by an encoder"));
  EXPECT_EQ(w.error().message(), "set by an encoder");
}

TEST(JsonWriterTest, CompactStructure) {
  JsonWriter w;
  w.WriteObjectStart();
  w.WriteObjectField("a");
  w.WriteArrayStart();
  w.WriteInt64(1);
  w.WriteMore();
  w.WriteNull();
  w.WriteMore();
  w.WriteTrue();
  w.WriteMore();
  w.WriteEmptyObject();
  w.WriteArrayEnd();
  w.WriteMore();
  w.WriteObjectField("<b>", /*escape_html=*/true);
  w.WriteFalse();
  w.WriteObjectEnd();
  EXPECT_EQ(w.buffer(), R"({"a":[1,null,true,{}],"\u003cb\u003e":false})");
}

TEST(JsonWriterTest, IndentedStructure) {
  JsonWriter w(2);
  w.WriteObjectStart();
  w.WriteObjectField("a");
  w.WriteInt64(1);
  w.WriteMore();
  w.WriteObjectField("b");
  w.WriteArrayStart();
  w.WriteString("x");
  w.WriteMore();
  w.WriteObjectStart();
  w.WriteObjectField("c");
  w.WriteEmptyArray();
  w.WriteObjectEnd();
  w.WriteArrayEnd();
  w.WriteObjectEnd();
  EXPECT_EQ(w.buffer(),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [\n"
            "    \"x\",\n"
            "    {\n"
            "      \"c\": []\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriterTest, BufferCanBeEditedToContinueAnObject) {
  JsonWriter w;
  w.WriteObjectStart();
  w.WriteObjectField("a");
  w.WriteInt64(1);
  w.WriteObjectEnd();
  std::string& buf = w.mutable_buffer();
  ASSERT_EQ(buf.back(), '}');
  buf.pop_back();
  w.WriteMore();
  w.WriteObjectField("b");
  w.WriteInt64(2);
  w.WriteObjectEnd();
  EXPECT_EQ(w.TakeBuffer(), R"({"a":1,"b":2})");
  EXPECT_EQ(w.buffer(), "");
}

// The writer appends through room sized ahead of the output; every way of
// looking at or editing the output must see exactly what was written.
TEST(JsonWriterTest, OutputStaysExactAcrossReadsEditsAndGrowth) {
  JsonWriter w;
  w.WriteArrayStart();
  w.WriteString("a");
  EXPECT_EQ(w.size(), 4u);
  EXPECT_EQ(w.back(), '"');
  EXPECT_EQ(w.buffer(), R"(["a")");  // trims the room
  w.WriteMore();                     // and writing sizes it again
  w.WriteFormatted([](std::string& out) { out.append("\"2024-01-02\""); });
  w.Truncate(w.size() - 1);
  w.WriteRaw("!\"");
  w.ReplaceByte(0, '(');
  w.mutable_buffer().append(",1");
  w.WriteArrayEnd();
  const std::string head = R"(("a","2024-01-02!",1])";
  EXPECT_EQ(w.buffer(), head);

  // Far past the first step of room, then reused after Reset.
  const std::string big(5000, 'x');
  for (int i = 0; i < 3; ++i) w.WriteString(big);
  EXPECT_EQ(w.size(), head.size() + 3 * 5002u);
  EXPECT_EQ(w.buffer(), head + '"' + big + "\"\"" + big + "\"\"" + big + '"');
  w.Reset();
  EXPECT_EQ(w.size(), 0u);
  w.WriteInt64(-9223372036854775807 - 1);
  w.WriteRawByte(' ');
  w.WriteUint64(18446744073709551615u);
  EXPECT_EQ(w.TakeBuffer(), "-9223372036854775808 18446744073709551615");
  EXPECT_EQ(w.size(), 0u);
  w.WriteNull();
  EXPECT_EQ(w.buffer(), "null");
}

TEST(JsonWriterTest, AttachmentIsTypedAndRestorable) {
  struct Result {
    int id;
  };
  Result outer{1}, inner{2};
  JsonWriter w;
  EXPECT_EQ(w.attached<Result>(), nullptr);
  w.SetAttachment(Attachment::Of(&outer));
  Attachment previous = w.SetAttachment(Attachment::Of(&inner));
  EXPECT_EQ(w.attached<Result>()->id, 2);
  EXPECT_EQ(w.attached<int>(), nullptr);  // wrong type reads as absent
  w.SetAttachment(previous);
  EXPECT_EQ(w.attached<Result>()->id, 1);
}

}  // namespace
}  // namespace sorvik::jsonio
