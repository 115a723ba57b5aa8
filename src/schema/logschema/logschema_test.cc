/*
 * Checks the value-type tables in both directions, the pattern of characters barred from field
 * names, and how RawMessage passes through JSON decoding, encoding and Glue column inference. The
 * suite set-up runs the start-up steps once before the first test, and the tests share the
 * resulting registries without changing them.
 */
#include "schema/logschema/logschema.h"

#include <gtest/gtest.h>

#include "core/instant/instant.h"
#include "core/json/json.h"
#include "logmodel/null/null.h"
#include "schema/glueschema/glueschema.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::logschema {

namespace fixtures {
struct Doc {
  RawMessage Body;
  RawMessage Missing;
};
SORVIK_RECORD(Doc, "fixtures", (Body, R"(json:"body,omitempty")"), (Missing, R"(json:"missing,omitempty")"));
}  // namespace fixtures

namespace {

class LogSchemaTest : public ::testing::Test {
 protected:
  // An Error converts to true when it holds a failure, so ASSERT_FALSE demands success. The
  // nullable types' step comes before this package's own, which builds tables keyed by those
  // types.
  static void SetUpTestSuite() {
    ASSERT_FALSE(glueschema::Init());
    ASSERT_FALSE(tcodec::Init());
    ASSERT_FALSE(null::Init());
    ASSERT_FALSE(Init());
  }
};

TEST_F(LogSchemaTest, Tables) {
  EXPECT_EQ(ValueTypes().size(), 8u);
  for (const auto& [vt, type] : ValueTypes()) {
    EXPECT_EQ(ValueTypeOf(type), vt) << vt;  // the reverse holds every forward row
    EXPECT_EQ(TypeOfValueType(vt), type);
  }
  // The reverse table has the 8 types of the forward table plus the 6 that share a value type: 8 +
  // 6 = 14.
  EXPECT_EQ(TypeValueTypes().size(), 14u);
  EXPECT_EQ(ValueTypeOf(TypeOf<null::Uint16>()), "int");
  EXPECT_EQ(ValueTypeOf(TypeOf<null::Uint64>()), "bigint");
  EXPECT_EQ(ValueTypeOf(TypeOf<null::Int8>()), "smallint");
  EXPECT_EQ(TypeOfValueType("smallint"), TypeOf<null::Int16>());  // never a narrower type
  EXPECT_EQ(TypeOfValueType("timestamp"), TypeOf<Instant>());
  EXPECT_EQ(TypeOfValueType("nope"), nullptr);
  EXPECT_EQ(ValueTypeOf(TypeOf<std::string>()), "");
}

TEST_F(LogSchemaTest, InvalidFieldChars) {
  EXPECT_FALSE(RE2::PartialMatch("Abc_09", InvalidFieldChars()));
  // PartialMatch searches the whole text, so one bad character anywhere is enough; the last case
  // shows that a letter outside ASCII counts as bad.
  for (std::string_view s : {"a-b", "a.b", "a b", "é"}) {
    EXPECT_TRUE(RE2::PartialMatch(s, InvalidFieldChars())) << s;
  }
}

TEST_F(LogSchemaTest, RawMessageKeepsText) {
  fixtures::Doc d;
  ASSERT_FALSE(json::Unmarshal(R"({"body": {"b" : [1, "x"]}})", &d));
  EXPECT_EQ(d.Body, R"({"b" : [1, "x"]})");
  auto out = json::Marshal(d);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"body":{"b" : [1, "x"]}})");  // an empty message is left out
  // Keeping the text raw does not skip the syntax check: a member with no value after its colon
  // fails the decode.
  EXPECT_TRUE(json::Unmarshal(R"({"body": {"b" : }})", &d));

  auto cols = glueschema::InferColumns(TypeOf<fixtures::Doc>());
  ASSERT_TRUE(cols.ok());
  EXPECT_EQ((*cols)[0].Type.text, "string");
}

}  // namespace
}  // namespace sorvik::logschema
