/*
 * Tests the JSON encoder and decoder directly and then through the module's built-ins. Most tests
 * walk a table of inputs and expected text; failures are compared by their full message, so
 * wording and offsets are part of what is fixed here. Decoded values are checked through their
 * Starlark text form, which also tells ints from floats.
 */
#include "services/starlark/json.h"

#include <cmath>

#include <gtest/gtest.h>

namespace sorvik::starlark {
namespace {

Value Str(std::string s) { return Value::String(std::move(s)); }

TEST(JSONTest, Encode) {
  Value d = Value::NewDict();
  // An Error is true when it holds a failure, so ASSERT_FALSE means that the insertion worked.
  ASSERT_FALSE(d.dict()->SetKey(Str("z"), Value::NewList({Value::Int(1), Value::Float(2.5)})));
  ASSERT_FALSE(d.dict()->SetKey(Str("a\"\n"), Value::NewTuple({Value::None(), Value::Bool(false)})));
  // The table includes -2^64, which does not fit in 64 signed bits, and a dict whose key z comes
  // before a, which shows that members are written in insertion order and not sorted.
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value::None(), "null"},
      {Value::Bool(true), "true"},
      {Value::Int(*BigInt::Parse("-18446744073709551616")), "-18446744073709551616"},
      {Value::Float(1.0), "1.0"},
      {Value::Float(1e-7), "1e-07"},
      {Str("tab\t\x1f"), R"("tab\t\u001f")"},
      {d, R"({"z":[1,2.5],"a\"\n":[null,false]})"},
      {Value::NewDict(), "{}"},
  };
  for (const auto& c : cases) {
    auto got = JSONEncode(c.v);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(JSONTest, EncodeErrors) {
  Value bad_key = Value::NewDict();
  ASSERT_FALSE(bad_key.dict()->SetKey(Value::Int(1), Value::None()));
  Value cycle = Value::NewList();
  // The list now holds a handle to itself, so encoding it can end only at the depth limit.
  ASSERT_FALSE(cycle.list()->Append(cycle));
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {bad_key, "json.encode: dict has int key, want string"},
      {Value::Float(NAN), "json.encode: cannot encode non-finite float nan"},
      {Value::NewList({Value::Float(INFINITY)}), "json.encode: cannot encode non-finite float +inf"},
      {JSONModule(), "json.encode: cannot encode module as JSON"},
      {cycle, "json.encode: nesting too deep (does a value contain itself?)"},
  };
  for (const auto& c : cases) EXPECT_EQ(JSONEncode(c.v).error().message(), c.want);
  // The walk released the list even though it failed.
  EXPECT_EQ(cycle.list()->iteration_count(), 0);
  // Clearing drops the list's handle to itself, so its memory can be released. It would also fail
  // if an iteration were still counted.
  ASSERT_FALSE(cycle.list()->Clear());  // reference counting keeps cycles alive
}

TEST(JSONTest, DecodeRoundTrips) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"( {"b": [1, -2.5e3, true, null], "a": {}} )", R"({"b": [1, -2500.0, True, None], "a": {}})"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-0", "0"},
      {"1e400", "+inf"},
      {"1e-400", "0.0"},
      {R"("\u00e9\ud83d\ude00\ud800x\/")", "\"\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBDx/\""},
      {R"({"k": 1, "k": 2, "j": 3})", R"({"k": 2, "j": 3})"},
      {"[[], [[]]]", "[[], [[]]]"},
  };
  for (const auto& c : cases) {
    auto v = JSONDecode(c.in);
    ASSERT_TRUE(v.ok()) << c.in << ": " << v.error().message();
    EXPECT_EQ(v->String(), c.out) << c.in;
  }
}

TEST(JSONTest, DecodeErrors) {
  // Offsets count bytes from zero. Of the 2000 brackets, the first 1001 are consumed at depths 0
  // to 1000, so the refusal comes at offset 1001.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "json.decode: at offset 0, unexpected end of input"},
      {"[1,]", "json.decode: at offset 3, unexpected character ']'"},
      {"{\"a\" 1}", "json.decode: at offset 5, expected ':'"},
      {"{1: 2}", "json.decode: at offset 1, expected member name"},
      {"[1 2]", "json.decode: at offset 3, expected ',' or ']'"},
      {"01", "json.decode: at offset 1, invalid number: leading zero"},
      {"1.", "json.decode: at offset 2, invalid number: digits expected after '.'"},
      {"\"abc", "json.decode: at offset 4, unterminated string"},
      {"\"a\nb\"", "json.decode: at offset 2, control character in string"},
      {R"("\x")", R"(json.decode: at offset 2, invalid escape 'x')"},
      {R"("\u12")", R"(json.decode: at offset 3, invalid \u escape)"},
      {"true false", "json.decode: at offset 5, unexpected character after value"},
      {std::string(2000, '['), "json.decode: at offset 1001, nesting too deep"},
  };
  for (const auto& c : cases) {
    auto v = JSONDecode(c.in);
    ASSERT_FALSE(v.ok()) << c.in;
    EXPECT_EQ(v.error().message(), c.want) << c.in;
  }
}

TEST(JSONTest, ModuleBuiltins) {
  Value json = JSONModule();
  // Compares addresses: two calls must give handles to the same Module object, not equal copies.
  EXPECT_EQ(json.module(), JSONModule().module());  // one shared module
  const Value* encode = json.module()->Attr("encode");
  const Value* decode = json.module()->Attr("decode");
  ASSERT_NE(encode, nullptr);
  ASSERT_NE(decode, nullptr);
  EXPECT_EQ(json.module()->Attr("dumps"), nullptr);

  Value arg = Value::NewList({Str("x")});
  // The braces build a span of one argument from a pointer and a count.
  auto text = encode->builtin()->Call({&arg, 1});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->string_value(), R"(["x"])");
  // The argument points at the Value inside text, so text must stay alive during the call.
  auto back = decode->builtin()->Call({&*text, 1});
  ASSERT_TRUE(back.ok());
  // Equal returns an ErrorOr, which the star unwraps. The decoded list is a new object, so this
  // compares elements and cannot succeed by identity.
  EXPECT_TRUE(*Equal(*back, arg));

  EXPECT_EQ(encode->builtin()->Call({}).error().message(), "json.encode: got 0 arguments, want 1");
  Value one = Value::Int(1);
  EXPECT_EQ(decode->builtin()->Call({&one, 1}).error().message(), "json.decode: got int, want string");
}

}  // namespace
}  // namespace sorvik::starlark
