/*
 * Checks the JSON written for interpreter values along two paths: directly through WriteValue with
 * a fresh writer, and through the codec, which reaches the same encoders by type. The fixture
 * registers the encoders before each test, since containers and None cannot be written without
 * them. Other tests cover omitted fields, errors left in the writer, and the lock and depth counts
 * that must return to zero even when writing fails.
 */
#include "services/starlarkencoders/starlarkencoders.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "services/starlark/json.h"

namespace sorvik::starlarkencoders {
namespace {

using starlark::BigInt;
using starlark::Value;

Value Str(std::string s) { return Value::String(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }

// Takes keys of any hashable kind, so tests can also build dictionaries that JSON cannot express.
Value DictOf(std::vector<std::pair<Value, Value>> entries) {
  Value d = Value::NewDict();
  for (auto& [k, v] : entries) EXPECT_FALSE(d.dict()->SetKey(k, v));
  return d;
}

// Kept has no omitempty and is never set here, so it shows up as null in each expected text and
// proves that the record itself was written.
struct Row {
  Value Omitted;
  Value Kept;
  Ref<starlark::Tuple> Pair;
};
SORVIK_RECORD(Row, "test", (Omitted, R"(json:"omitted,omitempty")"), (Kept, R"(json:"kept")"),
              (Pair, R"(json:"pair,omitempty")"));

class EncodersTest : public ::testing::Test {
 protected:
  // Runs before each test, so the encoders are registered again and again in one process; Init
  // allows that.
  void SetUp() override { ASSERT_FALSE(Init()); }

  // The text and the error of writing `v` with a fresh writer.
  static std::pair<std::string, std::string> Write(const Value& v, int indent = 0) {
    // A new writer for each call keeps an error from one value out of the next result.
    jsonio::JsonWriter w(indent);
    WriteValue(w, v);
    return {w.buffer(), w.error().message()};
  }
};

// The smallest int64_t in the table is written as a subtraction because its digits without the
// sign do not fit a signed 64-bit literal. It is the last negative value that avoids the
// raw-digits path.
TEST_F(EncodersTest, WritesValuesAndNestedContainers) {
  Value two64 = Value::Int(*BigInt::Parse("18446744073709551616"));
  Value list = Value::NewList({I(1), Str("x"), Value::None(), Value::Bool(true), Value::Float(2.5)});
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value::NewList(), "[]"},
      {Value::NewTuple(), "[]"},
      {Value::NewDict(), "{}"},
      {Value::None(), "null"},
      {two64, "18446744073709551616"},
      {Value::Int(*BigInt::Parse("-18446744073709551616")), "-18446744073709551616"},
      {I(-9223372036854775807 - 1), "-9223372036854775808"},
      {Value::Float(1e21), "1e+21"},
      // Keys stay in insertion order.
      {DictOf({{Str("b"), I(1)}, {Str("a"), I(2)}}), R"({"b":1,"a":2})"},
      // A list in a dictionary in a tuple, each level through its own encoder.
      {Value::NewTuple({DictOf({{Str("l"), list}, {Str("n"), two64}}), Value::NewTuple({I(7)})}),
       R"([{"l":[1,"x",null,true,2.5],"n":18446744073709551616},[7]])"},
  };
  for (const auto& c : cases) {
    auto [text, err] = Write(c.v);
    EXPECT_EQ(text, c.want) << c.v.String();
    EXPECT_EQ(err, "") << c.v.String();
    // The codec reaches the same encoders through the Value handle.
    auto marshalled = json::JsonCodec().Marshal(c.v);
    ASSERT_TRUE(marshalled.ok());
    EXPECT_EQ(*marshalled, c.want);
  }
  // Strings go through the writer's codec: the default one escapes HTML.
  Value html = Value::NewList({Str("<b>")});
  EXPECT_EQ(*json::Marshal(html), R"(["\u003cb\u003e"])");
  EXPECT_EQ(*json::JsonCodec().Marshal(html), R"(["<b>"])");
}

TEST_F(EncodersTest, Indentation) {
  Value v = DictOf({{Str("a"), Value::NewList({I(1), I(2)})}});
  // The inner list is indented by four spaces, two per level, which shows that nested encoders
  // share one writer and its position.
  EXPECT_EQ(Write(v, 2).first, "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
}

TEST_F(EncodersTest, EmptyContainersAndNoneAreOmitted) {
  json::JsonCodec codec;
  struct Case {
    Value omitted;
    std::string want;
  } cases[] = {
      {Value::None(), R"({"kept":null})"},
      {Value::NewList(), R"({"kept":null})"},
      {Value::NewTuple(), R"({"kept":null})"},
      {Value::NewDict(), R"({"kept":null})"},
      {Value::NewList({Value::None()}), R"({"omitted":[null],"kept":null})"},
      {I(0), R"({"omitted":0,"kept":null})"},
  };
  for (const auto& c : cases) {
    // A new row for each case, so nothing set by an earlier case can appear in the text.
    Row row;
    row.Omitted = c.omitted;
    auto text = codec.Marshal(row);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want) << c.omitted.String();
  }
  // References to the registered types use the same encoders.
  Row row;
  row.Pair = Ref<starlark::Tuple>::Make(std::vector<Value>{I(1), Str("b")});
  EXPECT_EQ(*codec.Marshal(row), R"({"kept":null,"pair":[1,"b"]})");
  // As for any reference, only a missing one is empty.
  row.Pair = Ref<starlark::Tuple>::Make(std::vector<Value>{});
  EXPECT_EQ(*codec.Marshal(row), R"({"kept":null,"pair":[]})");
  row.Pair.reset();
  EXPECT_EQ(*codec.Marshal(row), R"({"kept":null})");
}

TEST_F(EncodersTest, NonStringKeysStopTheObject) {
  struct Case {
    Value key;
    std::string shown;
  } cases[] = {
      {I(1), "1"},
      {Value::None(), "None"},
      {Value::NewTuple({I(1), I(2)}), "(1, 2)"},
      {Value::Float(1.5), "1.5"},
  };
  for (const auto& c : cases) {
    // The bad key sits between two good ones: the first shows that earlier members stay written,
    // and the last must not appear at all.
    Value d = DictOf({{Str("ok"), I(1)}, {c.key, I(2)}, {Str("after"), I(3)}});
    auto [text, err] = Write(d);
    EXPECT_EQ(err, "JSON key [" + c.shown + "] is not a string");
    EXPECT_EQ(text, R"({"ok":1,)");  // left unclosed
  }
  // An earlier error stays visible beside the key error.
  jsonio::JsonWriter w;
  // NaN sets the first error, the list goes on to the dictionary, and the key error is then joined
  // behind it.
  WriteValue(w, Value::NewList({Value::Float(NAN), DictOf({{I(1), I(1)}})}));
  EXPECT_EQ(w.error().message(), "unsupported value: NaN; JSON key [1] is not a string");
}

TEST_F(EncodersTest, NonFiniteFloatsSetTheErrorAndWritingGoesOn) {
  auto [text, err] = Write(Value::NewList({Value::Float(INFINITY), I(1), Str("z")}));
  EXPECT_EQ(err, "unsupported value: +Inf");
  // Only the tail is compared, enough to show that later elements and the closing bracket were
  // still written.
  EXPECT_THAT(text, ::testing::EndsWith(R"(1,"z"])"));
}

TEST_F(EncodersTest, ListsAreLockedOnlyWhileWritten) {
  Value inner = Value::NewList({I(1)});
  // The same inner list stands on both sides of the failing dictionary, so it is locked and
  // released twice, the second time with an error already set.
  Value outer = Value::NewList({inner, DictOf({{I(1), I(1)}}), inner});
  auto [text, err] = Write(outer);
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(outer.list()->iteration_count(), 0);
  EXPECT_EQ(inner.list()->iteration_count(), 0);
  EXPECT_FALSE(outer.list()->Append(I(2)));

  // Frozen lists are never counted, so they can be written from many threads.
  outer.Freeze();
  // The text does not matter here; the call is made only for its effect on the count.
  Write(outer);
  EXPECT_EQ(outer.list()->iteration_count(), 0);
}

TEST_F(EncodersTest, ValuesWithoutJSONFormAndCycles) {
  EXPECT_EQ(Write(starlark::JSONModule()).second, "unsupported type: module");
  Value self = Value::NewList();
  ASSERT_FALSE(self.list()->Append(self));
  // Calls 1 to 1000 each lock the list once and call 1001 is refused, so a thousand guards have to
  // unwind before the count is zero again.
  EXPECT_EQ(Write(self).second, "starlark value nested too deeply");
  EXPECT_EQ(self.list()->iteration_count(), 0);
  // Also relies on the lock being gone, since Clear fails during an iteration.
  ASSERT_FALSE(self.list()->Clear());  // reference counting keeps cycles alive
}

}  // namespace
}  // namespace sorvik::starlarkencoders
