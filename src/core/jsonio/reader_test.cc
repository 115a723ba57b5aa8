/*
 * Checks the pull reader by driving it over literal inputs and comparing values, error texts and
 * offsets. Most tests hand it bytes directly; those about refills feed the same text through
 * ChunkSource, whose small pieces force a value to be split between reads. StrictSkip and
 * StrictEcho turn one whole document into a yes or no, and the echo also yields rewritten text
 * that two runs can compare. A replaced global operator new counts allocations for the warm-reader
 * test. Each string handed to a reader must stay alive while it reads, so inputs are literals or
 * named strings.
 */
#include "core/jsonio/reader.h"
#include "core/jsonio/testecho.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/writer.h"

// Counts heap allocations, to check that a warm reader does not allocate.
static std::atomic<int64_t> g_allocations{0};

// GCC pairs the replaced operator new with free() when it inlines callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t n) {
  // Array new is counted as well, since the default operator new[] forwards to this function. The
  // counter is only meaningful as a difference between two loads, because the test framework and
  // the tests' own strings raise it too.
  ++g_allocations;
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a real pointer even for zero bytes. Asking for one byte keeps null as the sign of
  // failure alone.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so it has to go back through free. The
// sized form below is replaced too, because the compiler may call either one for the same object.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace sorvik::jsonio {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Feeds a string to a stream-mode reader in pieces of at most `chunk` bytes,
// so that values straddle refills at every possible position.
struct ChunkSource {
  std::string data;
  size_t chunk;
  // Bytes of data already handed out. It never passes data.size(), so the unsigned subtraction in
  // Read cannot wrap; set it back to 0 to replay the source or after changing data.
  size_t pos = 0;

  // Has the ReadFn signature, so its address goes to ResetStream with the ChunkSource as ctx. Once
  // data is used up it returns 0, which the reader takes as the end of the stream; it never
  // reports a failure.
  static std::ptrdiff_t Read(void* ctx, char* dst, size_t n) {
    auto* s = static_cast<ChunkSource*>(ctx);
    // The smallest of the room offered, the piece size and what is left. With 10 bytes of data, a
    // chunk of 7 and room for 16, successive calls return 7, 3 and then 0.
    const size_t k = std::min({n, s->chunk, s->data.size() - s->pos});
    std::memcpy(dst, s->data.data() + s->pos, k);
    s->pos += k;
    return static_cast<std::ptrdiff_t>(k);
  }
};

using testsupport::EchoValue;

// A strict whole-document read: one value, then only white space.
bool StrictSkip(JsonReader& r) {
  // Skip stops right after one value, so "[] x" passes it and only AtEnd notices the rest.
  // failed() is used rather than error() because a document that is a lone number leaves the
  // end-of-input condition set and is still valid.
  r.Skip();
  return !r.failed() && r.AtEnd();
}

// Copies one value from the reader to a writer and then applies the same acceptance test as
// StrictSkip. *out is filled even when the result is false, with whatever was written before the
// error, so callers that need a valid document must look at the result first.
bool StrictEcho(JsonReader& r, std::string* out) {
  JsonWriter w;
  EchoValue(r, w);
  *out = w.TakeBuffer();
  return !r.failed() && r.AtEnd();
}

TEST(JsonReaderTest, WhatIsNextPeeksWithoutConsuming) {
  struct Case {
    const char* in;
    ValueType want;
  };
  // A form feed is a control byte but not JSON white space, so "\f1" is kInvalid instead of a
  // number. kInvalid from a bad byte sets no error: peeking only classifies, and the complaint is
  // left to the read that follows.
  const Case cases[] = {
      {R"( "s")", ValueType::kString}, {"\n\t\r -1", ValueType::kNumber}, {"0", ValueType::kNumber},
      {"null", ValueType::kNull},      {"true", ValueType::kBool},        {"false", ValueType::kBool},
      {"[]", ValueType::kArray},       {"{}", ValueType::kObject},        {"x", ValueType::kInvalid},
      {"\f1", ValueType::kInvalid},    {"+1", ValueType::kInvalid},       {"]", ValueType::kInvalid},
  };
  for (const Case& c : cases) {
    JsonReader r(c.in);
    EXPECT_EQ(r.WhatIsNext(), c.want) << c.in;
    // The second peek must see the same byte; had the first one consumed it, "[]" would turn into
    // "]" and give kInvalid.
    EXPECT_EQ(r.WhatIsNext(), c.want) << c.in;
    EXPECT_FALSE(r.error()) << c.in;
  }
  // With nothing but blanks the kind is kInvalid as well, so the error slot is what tells
  // exhausted input from a byte that starts no value.
  JsonReader empty("  ");
  EXPECT_EQ(empty.WhatIsNext(), ValueType::kInvalid);
  EXPECT_EQ(empty.error(), EndOfInput());
}

TEST(JsonReaderTest, ReadStringUnescapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A surrogate pair combines as 0x10000 + (high - 0xD800) * 0x400 + (low - 0xDC00): for d83d and
  // de00 that is 0x10000 + 0xF400 + 0x200 = 0x1F600. In the case with two high halves the first is
  // replaced and the second still pairs with dc00, giving U+10000. The expected NUL is built with
  // a length, since a C literal would end at it and compare as empty.
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\u00e9\u20ac"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\ud83d\ude00")", "\U0001F600"},
      // Lone surrogates become U+FFFD; what follows is kept.
      {R"("\ud800")", "\uFFFD"},
      {R"("\udc00x")", "\uFFFDx"},
      {R"("\ud800x")", "\uFFFDx"},
      {R"("\ud800\n")", "\uFFFD\n"},
      {R"("\ud800\u0041")", "\uFFFDA"},
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
      {"\"raw \xc3\xa9 utf-8\"", "raw \xc3\xa9 utf-8"},
      {"null", ""},
  };
  for (const Case& c : cases) {
    JsonReader r(c.in);
    EXPECT_EQ(r.ReadString(), c.want) << c.in;
    EXPECT_TRUE(OkOrEndOfInput(r.error())) << c.in << ": " << r.error().message();
  }
}

TEST(JsonReaderTest, ReadStringErrors) {
  struct Case {
    std::string in;
    std::string message;
  };
  const Case cases[] = {
      {R"("\x")", R"(ReadString: invalid escape char after \: x)"},
      {R"("\u12g4")", R"(ReadString: invalid \u escape, expect hex digit but found g)"},
      {R"("\u12)", R"(ReadString: invalid \u escape, expect hex digit but found end of input)"},
      {R"("abc)", "ReadString: unterminated string"},
      {"\"a\tb\"", "ReadString: invalid control character 0x09 in string"},
      {"12", "ReadString: expects \" or n, but found 1"},
      {"nul", "ReadString: invalid literal, expect l but found end of input"},
  };
  for (const Case& c : cases) {
    JsonReader r(c.in);
    EXPECT_EQ(r.ReadString(), "");
    ASSERT_TRUE(r.failed()) << c.in;
    // Including ", error found in" pins the message up to its last character, so a longer text
    // with the same beginning would not pass. The offset and context after it are left to the
    // tests that check them in full.
    EXPECT_THAT(r.error().message(), StartsWith(c.message + ", error found in")) << c.in;
  }
}

TEST(JsonReaderTest, ReadStringRawKeepsEscapes) {
  JsonReader r(R"(["a\"b\u00E9\n", "plain", null])");
  // ReadArray has to announce each element before it is read. The final call sees the closing
  // bracket and returns false without an error, which also shows that each raw read consumed its
  // closing quote.
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadStringRaw(), R"(a\"b\u00E9\n)");
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadStringRaw(), "plain");
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadStringRaw(), "");
  EXPECT_FALSE(r.ReadArray());
  EXPECT_FALSE(r.error());
}

TEST(JsonReaderTest, ReadNumberTextIsTheLiteral) {
  struct Case {
    const char* in;
    const char* want;
    const char* error;  // prefix of the message, or null
  };
  // The accepted literals are followed by a byte that cannot continue a number, so the reader
  // finds their end without running out of input and the slot stays empty. "01" fails at the 1
  // because a leading zero must be the whole integer part.
  const Case cases[] = {
      {"12.50 ", "12.50", nullptr},
      {"-0 ", "-0", nullptr},
      {"1E+5,", "1E+5", nullptr},
      {"1e-05]", "1e-05", nullptr},
      {"01", "", "ReadNumberText: invalid number, unexpected 1"},
      {"- 1", "", "ReadNumberText: invalid number, unexpected  "},
      {"1.e5", "", "ReadNumberText: invalid number, unexpected e"},
      {"1.", "", "ReadNumberText: invalid number, unexpected end of input"},
      {"1e+", "", "ReadNumberText: invalid number, unexpected end of input"},
      {".5", "", "ReadNumberText: expect number, but found ."},
      {"\"1\"", "", "ReadNumberText: expect number, but found \""},
  };
  for (const Case& c : cases) {
    JsonReader r(c.in);
    EXPECT_EQ(r.ReadNumberText(), c.want) << c.in;
    if (c.error == nullptr) {
      EXPECT_FALSE(r.error()) << c.in << ": " << r.error().message();
    } else {
      EXPECT_THAT(r.error().message(), StartsWith(c.error)) << c.in;
    }
  }
}

TEST(JsonReaderTest, NumberAtEndOfInputSetsEndOfInputButKeepsTheValue) {
  JsonReader r("123");
  EXPECT_EQ(r.ReadInt64(), 123);
  EXPECT_EQ(r.error(), EndOfInput());
  EXPECT_FALSE(r.failed());
  EXPECT_TRUE(OkOrEndOfInput(r.error()));

  // The reset also clears the end-of-input condition left by the read above, so the condition seen
  // next comes from "12.5" alone.
  r.ResetBytes("12.5");
  EXPECT_EQ(r.ReadNumberText(), "12.5");
  EXPECT_EQ(r.error(), EndOfInput());

  // Anything after the number is not end of input.
  r.ResetBytes("123 ");
  EXPECT_EQ(r.ReadInt64(), 123);
  EXPECT_FALSE(r.error());

  // Literals do not need to look past their end.
  r.ResetBytes("true");
  EXPECT_TRUE(r.ReadBool());
  EXPECT_FALSE(r.error());

  // A real error replaces end of input.
  r.ResetBytes("1");
  // Reading "1" to its last byte leaves end of input in the slot, the one condition that
  // ReportError may overwrite.
  r.ReadInt8();
  r.ReportError("op", "real");
  EXPECT_THAT(r.error().message(), StartsWith("op: real,"));
}

TEST(JsonReaderTest, SizedIntegers) {
  struct Case {
    // Returns int64_t so that one table serves the different widths. The largest uint64_t would
    // not fit, which is why ReadUint64 is checked separately after the loop.
    std::function<int64_t(JsonReader&)> read;
    std::string in;
    int64_t want;
    std::string error;  // "" for success
  };
  auto i8 = [](JsonReader& r) -> int64_t { return r.ReadInt8(); };
  auto i16 = [](JsonReader& r) -> int64_t { return r.ReadInt16(); };
  auto i32 = [](JsonReader& r) -> int64_t { return r.ReadInt32(); };
  auto i64 = [](JsonReader& r) -> int64_t { return r.ReadInt64(); };
  auto u8 = [](JsonReader& r) -> int64_t { return r.ReadUint8(); };
  auto u16 = [](JsonReader& r) -> int64_t { return r.ReadUint16(); };
  auto u32 = [](JsonReader& r) -> int64_t { return r.ReadUint32(); };
  // The pairs sit on both sides of a type's limits, such as 127 and 128 for int8_t. Minus zero is
  // accepted by the unsigned reads because its value is 0, whereas -1 is an overflow. A whole
  // value written with an exponent, 1e3, is still refused as not being an integer literal.
  const Case cases[] = {
      {i8, "127", 127, ""},
      {i8, "-128", -128, ""},
      {i8, "128", 0, "ReadInt8: overflow: 128"},
      {i8, "-129", 0, "ReadInt8: overflow: -129"},
      {i16, "-32768", -32768, ""},
      {i16, "32768", 0, "ReadInt16: overflow: 32768"},
      {i32, "2147483647", 2147483647, ""},
      {i32, "2147483648", 0, "ReadInt32: overflow: 2147483648"},
      {i64, "-9223372036854775808", std::numeric_limits<int64_t>::min(), ""},
      {i64, "9223372036854775808", 0, "ReadInt64: overflow: 9223372036854775808"},
      {i64, "-0", 0, ""},
      {u8, "255", 255, ""},
      {u8, "256", 0, "ReadUint8: overflow: 256"},
      {u8, "-1", 0, "ReadUint8: overflow: -1"},
      {u8, "-0", 0, ""},
      {u16, "65535", 65535, ""},
      {u32, "4294967296", 0, "ReadUint32: overflow: 4294967296"},
      {i32, "1.5", 0, "ReadInt32: expect integer, but found 1.5"},
      {i32, "1e3", 0, "ReadInt32: expect integer, but found 1e3"},
      {i16, "\"1\"", 0, "ReadInt16: expect number, but found \""},
      {i64, "", 0, "ReadInt64: expect number, but found end of input"},
  };
  for (const Case& c : cases) {
    // The added blank lets the number end before the input does, so a success can demand an
    // entirely empty error slot. The string needs a name because the reader keeps only a view of
    // it; the empty case becomes a lone blank and reports end of input.
    const std::string in = c.in + " ";
    JsonReader r(in);
    EXPECT_EQ(c.read(r), c.want) << c.in;
    if (c.error.empty()) {
      EXPECT_FALSE(r.error()) << c.in << ": " << r.error().message();
    } else {
      EXPECT_THAT(r.error().message(), StartsWith(c.error + ", error found in")) << c.in;
    }
  }
  // The first number is 2^64 - 1 and the second is one more. Top-level values may follow one
  // another without a reset, so the overflow also has to be found after a successful read.
  JsonReader r("18446744073709551615 18446744073709551616");
  EXPECT_EQ(r.ReadUint64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(r.ReadUint64(), 0u);
  EXPECT_THAT(r.error().message(), StartsWith("ReadUint64: overflow: 18446744073709551616"));
}

TEST(JsonReaderTest, FloatsAreCorrectlyRounded) {
  // Exact comparison is intended: each result must be the nearest double. 9007199254740993 is 2^53
  // + 1, halfway between 2^53 and 2^53 + 2, and the tie goes to the even mantissa, 2^53. 5e-324 is
  // the smallest positive double.
  JsonReader r("[0.1, 2.2250738585072011e-308, 1e-400, -1e-400, 9007199254740993, 5e-324]");
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat64(), 0.1);
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat64(), 2.2250738585072011e-308);
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat64(), 0.0);  // underflow is zero, not an error
  ASSERT_TRUE(r.ReadArray());
  const double neg = r.ReadFloat64();
  EXPECT_EQ(neg, 0.0);
  // -0.0 compares equal to 0.0, so only the sign bit shows that an underflowing negative literal
  // kept its sign.
  EXPECT_TRUE(std::signbit(neg));
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat64(), 9007199254740992.0);  // ties to even
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat64(), 5e-324);
  EXPECT_FALSE(r.ReadArray());
  EXPECT_FALSE(r.error());

  // 16777217 is 2^24 + 1, the matching tie for float's 24-bit mantissa, and rounds to 2^24.
  // 3.4028235e38 rounds to the largest float and must not be taken for an overflow.
  r.ResetBytes("[16777217, 3.4028235e38, 0.1]");
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat32(), 16777216.f);
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat32(), 3.4028235e38f);
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadFloat32(), 0.1f);
  EXPECT_FALSE(r.ReadArray());
  EXPECT_FALSE(r.error());

  struct Case {
    bool f32;
    const char* in;
    const char* error;
  };
  // 1e39 is beyond float, whose maximum is about 3.4e38, but well within double, so that case
  // needs ReadFloat32 to apply its own limit.
  const Case errors[] = {
      {false, "1e400 ", "ReadFloat64: value out of range: 1e400"},
      {false, "-1e99999 ", "ReadFloat64: value out of range: -1e99999"},
      {true, "1e39 ", "ReadFloat32: value out of range: 1e39"},
      {false, "true", "ReadFloat64: expect number, but found t"},
  };
  for (const Case& c : errors) {
    r.ResetBytes(c.in);
    EXPECT_EQ(c.f32 ? r.ReadFloat32() : r.ReadFloat64(), 0) << c.in;
    EXPECT_THAT(r.error().message(), StartsWith(c.error)) << c.in;
  }
}

// Plain literals take fast paths; they must agree with the general parser
// on values, errors and the end-of-input rule, in both input modes and with
// the literal split across refills.
TEST(JsonReaderTest, NumberFastPathsAgreeWithTheGeneralParser) {
  // Malformed literals belong in this list too: check takes their expected result from
  // ReadNumberText, so the references below need not handle them correctly.
  std::vector<std::string> literals = {
      "0",
      "-0",
      "7",
      "-7",
      "00",
      "01",
      "-01",
      "1.",
      ".5",
      "-",
      "1e",
      "1e+",
      "0.0",
      "-0.0",
      "1E2",
      "127",
      "-128",
      "128",
      "255",
      "256",
      "65535",
      "-32769",
      "4294967295",
      "9223372036854775807",
      "-9223372036854775808",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "99999999999999999999",
      "9007199254740992",
      "9007199254740993",
      "9007199254740993.0",
      "0.1",
      "0.3",
      "1e22",
      "1e23",
      "1e-22",
      "1e-23",
      "123456789012345678",
      "1234567890123456789",
      "12345678901234567890",
      "0.000000000000000000000000001",
      "4.35",
      "1.7976931348623157e308",
      "3.4028235e38",
      "3.4028236e38",
      "16777217",
      "1.00000005960464477539",
      "8388609e-23",
      "1234.5678",
      "0.987654321",
      "48.8566e0",
      "-2.3522E+1",
      "1e10",
      "1e11",
      "99e-10",
  };
  // The fixed seed gives the same literals on every run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string lit = rng() % 4 == 0 ? "-" : "";
    // % binds tighter than >>, so a number below 10^11 is shifted right by 0 to 39 bits. That
    // spreads the integer part from eleven digits down to a single 0, and to_string never adds a
    // leading zero that would make the literal malformed.
    lit += std::to_string(rng() % 100000000000ULL >> (rng() % 40));
    if (rng() % 2) lit += "." + std::to_string(rng() % 1000000000ULL);
    // Exponents run from -30 to 29. A large integer part with e29 comes to about 1e40, too large
    // for a float but fine for a double, so the range error is reached as well.
    if (rng() % 3 == 0) lit += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    literals.push_back(lit);
  }
  // Cuts an error down to the part before its offset and context, which the references do not
  // model. A slot holding only end of input gives the empty text, the same as success.
  auto message = [](const JsonReader& r) {
    const std::string& m = r.error().message();
    return r.failed() ? m.substr(0, m.find(", error found")) : "";
  };
  // Runs one read call over the literals and compares it with reference, which returns the
  // expected value and message as a pair. Each literal is tried before a comma and at the very end
  // of the input, then again through small refills.
  auto check = [&](const char* op, auto read, auto reference) {
    const std::string name = op;
    for (const std::string& lit : literals) {
      for (const std::string& tail : {std::string(","), std::string()}) {
        const std::string in = lit + tail;
        auto want = reference(lit);
        // A malformed literal fails as ReadNumberText does, under this name.
        JsonReader scan(in);
        // Scans the text with its tail, not the bare literal, because the message names the byte
        // where the scan stopped: "1." fails on the comma in one case and on end of input in the
        // other.
        scan.ReadNumberText();
        if (scan.failed()) {
          // Overrides what the reference made of a malformed literal. from_chars accepts ".5" as
          // 0.5, for example, whereas the reader must return zero and complain.
          want.first = 0;
          want.second = message(scan);
          // Only the operation name differs between the two calls, so "ReadNumberText: invalid
          // number, unexpected 1" becomes "ReadInt8: invalid number, unexpected 1" when name is
          // ReadInt8.
          want.second.replace(0, std::string("ReadNumberText").size(), name);
        }
        JsonReader r(in);
        const auto got = read(r);
        // Bit equality: -0 must stay negative.
        EXPECT_EQ(std::memcmp(&got, &want.first, sizeof got), 0) << name << " " << in;
        EXPECT_EQ(message(r), want.second) << name << " " << in;
        if (!r.failed()) {
          // End of input must be set exactly when nothing follows the number. A fast path that
          // forgot to look past the last digit, or set the condition too eagerly, would fail here.
          EXPECT_EQ(r.error() == EndOfInput(), tail.empty()) << name << " " << in;
        }
        for (size_t chunk : {1, 2, 5}) {
          // A fresh source for each run, since reading advances pos. Streamed reads are compared
          // on value and on whether they failed, not on the message text.
          ChunkSource src{in, chunk};
          JsonReader s;
          s.ResetStream(&ChunkSource::Read, &src, 16);
          const auto streamed = read(s);
          EXPECT_EQ(std::memcmp(&streamed, &want.first, sizeof got), 0) << name << " " << in << " /" << chunk;
          EXPECT_EQ(s.failed(), !want.second.empty()) << name << " " << in << " /" << chunk;
        }
      }
    }
  };
  // References built from std::from_chars and the reader's documented rules.
  auto integer = [](const char* op, auto zero) {
    using T = decltype(zero);
    // The order of the tests fixes which message wins: a fraction or exponent is reported before
    // the range or the sign is considered, so -1.5 read as unsigned is "expect integer" and not an
    // overflow.
    return [op](const std::string& lit) -> std::pair<T, std::string> {
      const std::string op_s(op);
      if (lit.find_first_of(".eE") != std::string::npos) return {0, op_s + ": expect integer, but found " + lit};
      if (std::is_unsigned_v<T> && lit[0] == '-') {
        // A negative literal made up only of zeros still fits an unsigned type; anything else with
        // a minus sign is an overflow.
        if (lit.find_first_not_of("-0") == std::string::npos) return {0, ""};
        return {0, op_s + ": overflow: " + lit};
      }
      T v = 0;
      if (std::from_chars(lit.data(), lit.data() + lit.size(), v).ec != std::errc()) {
        return {0, op_s + ": overflow: " + lit};
      }
      return {v, ""};
    };
  };
  auto floating = [](const char* op, auto zero) {
    using T = decltype(zero);
    // from_chars gives the same error code for a value too large and one too small, so the literal
    // is parsed again as long double to tell them apart. 3.4028236e38 read as float stays above
    // the largest float, about 3.40282347e38, and is an error; a tiny magnitude would be narrowed
    // to T and accepted.
    return [op](const std::string& lit) -> std::pair<T, std::string> {
      T v = 0;
      const auto res = std::from_chars(lit.data(), lit.data() + lit.size(), v);
      if (res.ec == std::errc()) return {v, ""};
      if (res.ec == std::errc::result_out_of_range) {
        // Underflow to zero is not an error; overflow is.
        long double wide = 0;
        std::from_chars(lit.data(), lit.data() + lit.size(), wide);
        if (std::fabs(wide) < std::numeric_limits<T>::max()) return {static_cast<T>(wide), ""};
        return {0, std::string(op) + ": value out of range: " + lit};
      }
      return {0, ""};
    };
  };
  // The name passed twice must be the one the reader puts in its messages. The second argument of
  // integer and floating only carries the type: int8_t{} here, and 0.0f or 0.0 for the two float
  // widths.
  check(
      "ReadInt8", [](JsonReader& r) { return r.ReadInt8(); }, integer("ReadInt8", int8_t{}));
  check(
      "ReadInt32", [](JsonReader& r) { return r.ReadInt32(); }, integer("ReadInt32", int32_t{}));
  check(
      "ReadInt64", [](JsonReader& r) { return r.ReadInt64(); }, integer("ReadInt64", int64_t{}));
  check(
      "ReadUint16", [](JsonReader& r) { return r.ReadUint16(); }, integer("ReadUint16", uint16_t{}));
  check(
      "ReadUint64", [](JsonReader& r) { return r.ReadUint64(); }, integer("ReadUint64", uint64_t{}));
  check(
      "ReadFloat32", [](JsonReader& r) { return r.ReadFloat32(); }, floating("ReadFloat32", 0.0f));
  check(
      "ReadFloat64", [](JsonReader& r) { return r.ReadFloat64(); }, floating("ReadFloat64", 0.0));
}

TEST(JsonReaderTest, BigFloatKeepsSixtyFourBits) {
  // The first element is 2^63 - 1 and needs 63 bits of mantissa. A detour through double, with 53
  // bits, would round it up to 2^63, which no longer fits in int64_t.
  JsonReader r("[9223372036854775807, 1709622489123.9, -1.5e3]");
  ASSERT_TRUE(r.ReadArray());
  // Not representable as a double; long double holds every int64.
  EXPECT_EQ(static_cast<int64_t>(r.ReadBigFloat()), std::numeric_limits<int64_t>::max());
  ASSERT_TRUE(r.ReadArray());
  // The cast drops the fraction .9, so only the integer part is compared.
  EXPECT_EQ(static_cast<int64_t>(r.ReadBigFloat()), 1709622489123);
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadBigFloat(), -1500.0L);
  EXPECT_FALSE(r.ReadArray());
  EXPECT_FALSE(r.error());
}

TEST(JsonReaderTest, LiteralsAndNull) {
  JsonReader r("[true,false,null, 1]");
  ASSERT_TRUE(r.ReadArray());
  EXPECT_TRUE(r.ReadBool());
  ASSERT_TRUE(r.ReadArray());
  EXPECT_FALSE(r.ReadBool());
  ASSERT_TRUE(r.ReadArray());
  EXPECT_TRUE(r.ReadNull());
  ASSERT_TRUE(r.ReadArray());
  EXPECT_FALSE(r.ReadNull());  // not null: nothing consumed, no error
  EXPECT_EQ(r.ReadInt32(), 1);
  EXPECT_FALSE(r.ReadArray());
  EXPECT_FALSE(r.error());

  struct Case {
    const char* in;
    const char* error;
  };
  const Case errors[] = {
      {"tru", "ReadBool: invalid literal, expect e but found end of input"},
      {"fals3", "ReadBool: invalid literal, expect e but found 3"},
      {"1", "ReadBool: expect t or f, but found 1"},
      {"nil", "ReadNull: invalid literal, expect u but found i"},
  };
  for (const Case& c : errors) {
    r.ResetBytes(c.in);
    // ReadNull reports an error only once it has seen an n, and from then on the rest must spell
    // null. The other inputs go to ReadBool, since ReadNull would turn "1" down without setting
    // any error.
    if (c.in[0] == 'n') {
      r.ReadNull();
    } else {
      r.ReadBool();
    }
    EXPECT_THAT(r.error().message(), StartsWith(c.error)) << c.in;
  }
}

TEST(JsonReaderTest, ArrayAndObjectIteration) {
  JsonReader r(R"( {"a": [1, [2, 3], []], "b\u00e9": {"c": null}, "": "empty key", "d": null} )");
  std::vector<std::string> seen;
  std::string_view key;
  while (r.ReadObject(&key)) {
    // The key is a view that the next call on the reader may invalidate, so it is copied for the
    // final comparison. Testing it in the branches below is fine because no value has been read at
    // that point.
    seen.emplace_back(key);
    if (key == "a") {
      int64_t sum = 0;
      while (r.ReadArray()) {
        if (r.WhatIsNext() == ValueType::kArray) {
          while (r.ReadArray()) sum += 10 * r.ReadInt64();
        } else {
          sum += r.ReadInt64();
        }
      }
      // 1 from the plain number, 10 * 2 + 10 * 3 from the inner array, and nothing from the empty
      // one.
      EXPECT_EQ(sum, 51);
    } else if (key == "b\u00e9") {
      // The callback's result decides whether to go on, so returning ReadNull's true continues to
      // the closing brace. The outer call gives true only because the object was read to its end
      // without an error.
      EXPECT_TRUE(r.ReadObjectCB([&](JsonReader& in, std::string_view k) {
        seen.emplace_back(k);
        return in.ReadNull();
      }));
    } else if (key == "d") {
      EXPECT_FALSE(r.ReadArray());  // null reads as an empty array
    } else {
      EXPECT_EQ(r.ReadString(), "empty key");
    }
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("a", "b\u00e9", "c", "", "d"));
  EXPECT_FALSE(r.error()) << r.error().message();
  // Depth back at zero shows that the inner containers were closed and that the null read as an
  // array did not leave a level open.
  EXPECT_EQ(r.depth(), 0);
  EXPECT_TRUE(r.AtEnd());
}

TEST(JsonReaderTest, ContainerErrors) {
  // Each input is walked with the echo walker; the first error is checked.
  struct Case {
    const char* in;
    const char* error;
  };
  // After a comma ReadArray already returns true, so the stray bracket in "[1,]" is reported by
  // the value read, under Skip. ReadObject must find a name after the comma before it can return
  // true, so the same mistake in an object is reported under its own name.
  const Case cases[] = {
      {"[1 2]", "ReadArray: expect , or ], but found 2"},
      {"[1,]", "Skip: do not know how to skip: ]"},
      {"[1}", "ReadArray: expect , or ], but found }"},
      {"[1", "ReadArray: expect , or ], but found end of input"},
      {"[", "ReadArray: expect value or ], but found end of input"},
      {R"({"a" 1})", "ReadObject: expect : after object field, but found 1"},
      {R"({"a":1,})", "ReadObject: expect \" after ,, but found }"},
      {R"({"a":1 "b":2})", "ReadObject: expect , or }, but found \""},
      {R"({1:2})", "ReadObject: expect \" after {, but found 1"},
      {R"({"a":1])", "ReadObject: expect , or }, but found ]"},
      {R"({"a)", "ReadObject: unterminated string"},
  };
  for (const Case& c : cases) {
    JsonReader r(c.in);
    std::string out;
    EXPECT_FALSE(StrictEcho(r, &out)) << c.in;
    EXPECT_THAT(r.error().message(), StartsWith(c.error)) << c.in;
  }
  // Iterating with the wrong call for the open container is caught.
  JsonReader r("[1,2]");
  // The reader remembers the kind of the innermost open container, so it can refuse ReadObject
  // while an array is open instead of misreading the comma as a member separator.
  ASSERT_TRUE(r.ReadArray());
  r.ReadInt64();
  std::string_view key;
  EXPECT_FALSE(r.ReadObject(&key));
  EXPECT_THAT(r.error().message(), StartsWith("ReadObject: not inside an object"));
}

TEST(JsonReaderTest, LoopsEndOnceAnErrorIsHeld) {
  // An element decoder that never consumes must not spin.
  JsonReader r("[x, y, z]");
  int iterations = 0;
  // The bound of 100 only matters if the reader is broken: the test then fails on the count
  // instead of hanging. Normally ReadBool records an error on x and the next ReadArray returns
  // false.
  while (r.ReadArray() && iterations < 100) {
    ++iterations;
    r.ReadBool();
  }
  EXPECT_EQ(iterations, 1);
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.ReadInt64(), 0);
  EXPECT_EQ(r.ReadString(), "");
}

TEST(JsonReaderTest, DeepNestingIsAnErrorNotACrash) {
  const std::string deep_array(100000, '[');
  JsonReader r(deep_array);
  r.Skip();
  EXPECT_THAT(r.error().message(), StartsWith("Skip: exceeded max depth"));

  // Recursive decoders hit the same limit through the iteration calls.
  r.ResetBytes(deep_array);
  int depth = 0;
  while (r.ReadArray()) ++depth;
  // Each successful ReadArray opens one more level, so the count equals the deepest nesting
  // allowed. The call that would open level 1001 reports the error and returns false.
  EXPECT_EQ(depth, JsonReader::kDefaultMaxDepth);
  EXPECT_THAT(r.error().message(), StartsWith("ReadArray: exceeded max depth"));

  std::string deep_object;
  // None of the 5000 objects is closed, but the depth limit is reached long before the input runs
  // out, so that is the error expected.
  for (int i = 0; i < 5000; ++i) deep_object += R"({"a":)";
  r.ResetBytes(deep_object);
  r.Skip();
  EXPECT_THAT(r.error().message(), StartsWith("Skip: exceeded max depth"));

  // Within the limit, nesting is fine, and the limit can be set.
  std::string ok = std::string(500, '[') + std::string(500, ']');
  r.ResetBytes(ok);
  EXPECT_TRUE(StrictSkip(r)) << r.error().message();
  // The limit is a setting and not part of the input state: it survives the ResetBytes that
  // follows, and the text of 500 levels that just passed now fails.
  r.set_max_depth(10);
  r.ResetBytes(ok);
  EXPECT_FALSE(StrictSkip(r));
}

TEST(JsonReaderTest, SkipAndReturnBytes) {
  // The escaped quote and the bracket inside the string must not end the string or the array
  // early. The blanks around the object are left out, and the comma after it is not examined.
  JsonReader r(R"(  {"a": [1, "x\"]", {"b": null}]} , 12, "s")");
  EXPECT_EQ(r.SkipAndReturnBytes(), R"({"a": [1, "x\"]", {"b": null}]})");
  r.ResetBytes(R"([ 12 , "s" ])");
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.SkipAndReturnBytes(), "12");
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.SkipAndReturnBytes(), R"("s")");
  EXPECT_FALSE(r.ReadArray());
  EXPECT_FALSE(r.error());

  // A bare number captured to the end raises end of input only.
  r.ResetBytes(" 1709622489.5");
  EXPECT_EQ(r.SkipAndReturnBytes(), "1709622489.5");
  EXPECT_EQ(r.error(), EndOfInput());

  // Captured bytes can be read again by another reader (or the same one,
  // reset), starting with no error.
  const std::string captured(r.SkipAndReturnBytes());
  r.ResetBytes("\"2024\"");
  JsonReader again;
  again.ResetBytes(r.SkipAndReturnBytes());
  EXPECT_FALSE(again.error());
  EXPECT_EQ(again.ReadString(), "2024");

  r.ResetBytes(R"({"a":tru})");
  // A value that turns out malformed yields an empty view, not the bytes scanned so far, so a
  // caller cannot mistake a fragment for a captured value.
  EXPECT_EQ(r.SkipAndReturnBytes(), "");
  EXPECT_TRUE(r.failed());
}

TEST(JsonReaderTest, ReportErrorMessageAndPrecedence) {
  JsonReader r(R"({"a":x})");
  r.Skip();
  // The offending x is at index 5 and has been consumed, hence #6. The input is only 7 bytes long,
  // so both windows are cut at its ends and show the same text.
  EXPECT_EQ(r.error().message(), R"(Skip: do not know how to skip: x, error found in #6 byte of ...|{"a":x}|..., )"
                                 R"(bigger context ...|{"a":x}|...)");

  // Windows of 10 and 50 bytes around the offset, which counts from the start.
  std::string long_input = "[";
  // The bracket and forty two-byte pairs take 81 bytes, which puts the x at index 81 and the
  // offset at 82. The total is 163 bytes, so the wide window, 32 up to 132, fits and neither side
  // is shortened.
  for (int i = 0; i < 40; ++i) long_input += "1,";
  long_input += "x";
  for (int i = 0; i < 40; ++i) long_input += ",2";
  long_input += "]";
  r.ResetBytes(long_input);
  r.Skip();
  const size_t at = 82;  // just past the x
  EXPECT_EQ(r.error().message(), "Skip: do not know how to skip: x, error found in #82 byte of ...|" +
                                     long_input.substr(at - 10, 20) + "|..., bigger context ...|" +
                                     long_input.substr(at - 50, 100) + "|...");
  EXPECT_EQ(r.InputOffset(), 82);

  // The first real error wins; SetError replaces or clears it.
  r.ReportError("second", "ignored");
  EXPECT_THAT(r.error().message(), StartsWith("Skip:"));
  r.SetError(Error::New("replaced"));
  EXPECT_EQ(r.error().message(), "replaced");
  r.SetError(Error());
  EXPECT_FALSE(r.error());

  // Reset starts over with no error.
  r.ResetBytes("1 ");
  EXPECT_FALSE(r.error());
  EXPECT_EQ(r.ReadInt8(), 1);
}

TEST(JsonReaderTest, StreamModeHandlesValuesAcrossRefills) {
  const std::string doc =
      R"({"long key with \"escapes\"": "a string that is longer than the buffer \u00e9\ud83d\ude00 end",)"
      R"( "n": -12345.678e-3, "raw": "x\ny", "arr": [true, false, null, 123456789012345]})";
  for (size_t chunk : {1, 2, 3, 7, 16, 1000}) {
    ChunkSource src{doc, chunk};
    JsonReader r;
    // A buffer of 16 bytes is shorter than the first key, the long string and the 36-byte array.
    // Each of them must be kept together across refills, whatever the piece size.
    r.ResetStream(&ChunkSource::Read, &src, 16);
    std::string_view key;
    ASSERT_TRUE(r.ReadObject(&key));
    EXPECT_EQ(key, "long key with \"escapes\"");
    EXPECT_EQ(r.ReadString(), "a string that is longer than the buffer \u00e9\U0001F600 end");
    ASSERT_TRUE(r.ReadObject(&key));
    EXPECT_EQ(key, "n");
    EXPECT_EQ(r.ReadNumberText(), "-12345.678e-3");
    ASSERT_TRUE(r.ReadObject(&key));
    EXPECT_EQ(key, "raw");
    EXPECT_EQ(r.ReadStringRaw(), R"(x\ny)");
    ASSERT_TRUE(r.ReadObject(&key));
    EXPECT_EQ(key, "arr");
    EXPECT_EQ(r.SkipAndReturnBytes(), "[true, false, null, 123456789012345]");
    EXPECT_FALSE(r.ReadObject(&key));
    EXPECT_FALSE(r.error()) << chunk << ": " << r.error().message();
    // The offset still counts from the start of the stream although earlier bytes have left the
    // buffer; the reader adds the number of dropped bytes to its position.
    EXPECT_EQ(r.InputOffset(), static_cast<int64_t>(doc.size()));
  }
}

TEST(JsonReaderTest, StreamModeReaderIsReusedAcrossLines) {
  std::istringstream lines("{\"a\":1}\n[2]\n\"three\"\n4");
  JsonReader r;
  r.ResetStream(lines, 4);
  std::string_view key;
  ASSERT_TRUE(r.ReadObject(&key));
  EXPECT_EQ(r.ReadInt64(), 1);
  // The call that returns false is what consumes the closing brace. Without it the object would
  // still be open and the next line would be read as part of it.
  EXPECT_FALSE(r.ReadObject(&key));
  ASSERT_TRUE(r.ReadArray());
  EXPECT_EQ(r.ReadInt64(), 2);
  EXPECT_FALSE(r.ReadArray());
  EXPECT_EQ(r.ReadString(), "three");
  EXPECT_EQ(r.ReadInt64(), 4);
  EXPECT_EQ(r.error(), EndOfInput());

  // Only the first value is read; a new stream starts clean.
  std::istringstream second("{\"b\":2} garbage");
  // The reader still holds end of input from the lone 4; resetting to the new stream clears it.
  r.ResetStream(second, 4);
  EXPECT_FALSE(r.error());
  EXPECT_EQ(r.SkipAndReturnBytes(), "{\"b\":2}");
  EXPECT_FALSE(r.error());
}

// Decodes one log-like line with the typed calls, as a codec would.
int64_t DecodeLine(JsonReader& r) {
  int64_t sum = 0;
  std::string_view key;
  while (r.ReadObject(&key)) {
    // Each case consumes the value, as ReadObject requires before it is called again. A byte that
    // starts no value lands in the default case, where skipping it records an error and so ends
    // the loop.
    switch (r.WhatIsNext()) {
      case ValueType::kString: sum += static_cast<int64_t>(r.ReadString().size()); break;
      case ValueType::kNumber: sum += static_cast<int64_t>(r.ReadFloat64()); break;
      case ValueType::kArray:
        while (r.ReadArray()) sum += r.ReadInt64();
        break;
      default: sum += static_cast<int64_t>(r.SkipAndReturnBytes().size());
    }
  }
  return sum;
}

TEST(JsonReaderTest, WarmReaderDoesNotAllocatePerLine) {
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i) {
    // The escapes rule out returning a plain view of the input, so the scratch buffer is used as
    // well. The filler grows by 7 bytes a line up to 343, which makes the buffers reach their
    // largest size only at the last line.
    lines.push_back(R"({"msg": "line \"quoted\" \u00e9 )" + std::string(i * 7, 'x') + R"(", "n": )" +
                    std::to_string(i) + R"(.5, "list": [1, 2, 3], "obj": {"k": [null, true]}})");
  }
  JsonReader r;
  ChunkSource src{"", 64};
  // Decodes each line twice, from bytes and then through a stream with a 16-byte buffer, so that
  // one reader switches mode between lines and both modes are covered by the count.
  auto run = [&] {
    int64_t total = 0;
    for (const std::string& line : lines) {
      r.ResetBytes(line);
      total += DecodeLine(r);
      EXPECT_FALSE(r.error()) << r.error().message();
      src.data = line;  // fits the capacity reserved below: no allocation
      src.pos = 0;
      r.ResetStream(&ChunkSource::Read, &src, 16);
      total += DecodeLine(r);
      EXPECT_FALSE(r.failed()) << r.error().message();
    }
    return total;
  };
  std::string reserve;
  reserve.reserve(4096);
  // Swapping hands the 4096 bytes of capacity to src.data. Later assignments of a line then reuse
  // that storage, so the source adds nothing to the count meant for the reader.
  src.data.swap(reserve);
  const int64_t warm = run();  // buffers grow to fit the longest line
  const int64_t before = g_allocations.load();
  const int64_t again = run();
  EXPECT_EQ(g_allocations.load() - before, 0);
  // Equal totals show that the second pass decoded the same values, so the zero count was not
  // reached by stopping early.
  EXPECT_EQ(warm, again);
}

TEST(JsonReaderTest, StreamReadFailureIsAnError) {
  JsonReader r;
  // A negative count means a failed read. It must end up as a real error, since treating it like
  // the 0 of a finished stream would make a broken input look merely short.
  r.ResetStream([](void*, char*, size_t) -> std::ptrdiff_t { return -1; }, nullptr, 16);
  r.Skip();
  EXPECT_THAT(r.error().message(), StartsWith("read: failed to read input"));
}

TEST(JsonReaderTest, AttachmentAndCodecSlots) {
  struct Holder {
    int v;
  };
  Holder h{7};
  JsonReader r("1");
  EXPECT_EQ(r.attached<Holder>(), nullptr);
  // Setting an attachment returns the former one, so a caller can put it back later; here the slot
  // was still empty.
  Attachment old = r.SetAttachment(Attachment::Of(&h));
  EXPECT_TRUE(old.empty());
  r.ResetBytes("2");  // resets keep the attachment
  EXPECT_EQ(r.attached<Holder>()->v, 7);
  EXPECT_EQ(r.codec(), nullptr);
}

// --- The JSONTestSuite parsing corpus ---

std::filesystem::path CorpusDir() {
  const char* root = std::getenv("SORVIK_SOURCE_DIR");
  // An empty path tells the caller that the corpus location is unknown, so the test can be skipped
  // instead of failing.
  if (root == nullptr) return {};
  return std::filesystem::path(root) / "testdata" / "JSONTestSuite" / "test_parsing";
}

std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode keeps line endings and odd bytes exactly as stored, which matters for documents
  // that are invalid on purpose.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  // Inserting an empty buffer sets the fail state of s, but str() still returns the empty text, so
  // an empty file comes back as an empty document.
  s << in.rdbuf();
  return s.str();
}

// A line read in place must give what a stream holding it whole gives:
// values, and errors to the byte, context included, for every cut of a few
// documents and for bytes that break them at every place.
TEST(JsonReaderTest, LineModeReadsAsAStreamThatHoldsTheLine) {
  const std::string docs[] = {
      R"({"changeType":"CREATED","n":[1,-2.5e3,true,null],"o":{"k":"v\u00e9\n"},"last":12})",
      R"([{"a":"x"},{"b":[[],{}]},"tail",0])",
      R"(  "a string with \"quotes\" and more text than fifty bytes in it, so the context is cut"  )",
  };
  // Folds the rewritten text, the verdict or full error message, and the final offset into one
  // string, so a single comparison covers them together.
  auto echo = [](JsonReader& r) {
    std::string out;
    const bool ok = StrictEcho(r, &out);
    return out + (ok ? "|ok" : "|" + r.error().message()) + "|" + std::to_string(r.InputOffset());
  };
  // Both readers are reused for the many inputs that follow, so anything a reset failed to clear
  // after a broken document would show up as a difference in the next one.
  JsonReader line, stream;
  auto check = [&](const std::string& text) {
    // Only a view of text is kept. Callers may pass a temporary such as a substr result, because
    // it lives until check returns.
    line.ResetLine(text);
    // The piece size and the buffer both exceed the text, so the first read delivers it whole.
    ChunkSource src{text, text.size() + 1};
    stream.ResetStream(&ChunkSource::Read, &src, text.size() + 16);
    EXPECT_EQ(echo(line), echo(stream)) << text;
  };
  for (const std::string& doc : docs) {
    // Includes the cut at 0, an empty input, and the cut at the full size, the intact document.
    for (size_t cut = 0; cut <= doc.size(); ++cut) check(doc.substr(0, cut));
    for (size_t at = 0; at < doc.size(); ++at) {
      for (const char bad : {'"', '}', ',', 'x', '\\', '\x01'}) {
        std::string broken = doc;
        broken[at] = bad;
        check(broken);
      }
    }
  }
}

TEST(JsonReaderTest, JSONTestSuiteStrictDocuments) {
  const std::filesystem::path dir = CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "SORVIK_SOURCE_DIR is not set (run through ctest)";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The first letter of a file name gives the expected outcome: y must be accepted and n
    // refused. For other letters either verdict will do, but the three ways of reading must still
    // agree.
    const char kind = name[0];
    const std::string doc = ReadFile(entry.path());
    ++files;

    JsonReader r(doc);
    const bool skip_ok = StrictSkip(r);
    r.ResetBytes(doc);
    std::string echoed;
    const bool echo_ok = StrictEcho(r, &echoed);
    // The same through a stream with a small buffer and one-byte reads.
    ChunkSource src{doc, 1};
    r.ResetStream(&ChunkSource::Read, &src, 16);
    std::string echoed_stream;
    const bool stream_ok = StrictEcho(r, &echoed_stream);

    EXPECT_EQ(skip_ok, echo_ok) << name;
    EXPECT_EQ(echo_ok, stream_ok) << name;
    // After a failure the echoed texts are not compared, only the verdicts above.
    if (echo_ok) {
      EXPECT_EQ(echoed, echoed_stream) << name;
    }
    if (kind == 'y') {
      EXPECT_TRUE(skip_ok) << name;
      // What was written back reads again to the same text.
      JsonReader again(echoed);
      std::string twice;
      // Parsing the written text and writing it once more must change nothing. The comparison is
      // with the first echo and not the original file, whose spacing and escapes may differ.
      EXPECT_TRUE(StrictEcho(again, &twice)) << name;
      EXPECT_EQ(twice, echoed) << name;
    } else if (kind == 'n') {
      EXPECT_FALSE(skip_ok) << name;
    }
  }
  // Guards against a directory that exists but is empty or incomplete, where the loop would
  // otherwise pass without checking much.
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace sorvik::jsonio
