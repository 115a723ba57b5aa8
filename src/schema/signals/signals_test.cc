/*
 * Checks the two correlation log types from start-up to encoded row. The fixture runs start-up
 * once for the suite; one test compares the signals schema with the registered indicator fields,
 * the other parses JSON lines and looks at the result. Both use the entries that Init keeps, so
 * neither builds its own.
 */
#include "schema/signals/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/writer.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/fields.h"
#include "schema/logtypes/testinit.h"

namespace sorvik::signals {
namespace {

class SignalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: Init gives signals the indicator fields registered by then, so the event
    // model has to come first.
    logtypes::testing::InitEventModel();
    ASSERT_FALSE(logschema::Init());
    ASSERT_FALSE(Init());
  }
};

TEST_F(SignalsTest, SignalsCarryEveryIndicatorField) {
  ASSERT_NE(LogTypes(), nullptr);
  EXPECT_EQ(LogTypes()->Name(), "correlation");
  const Type* schema = SignalsEntry()->Schema().type();
  for (sorviklog::FieldID id : sorviklog::AllIndicators()) {
    const RecordField* decl = sorviklog::FieldDeclaration(id);
    ASSERT_NE(decl, nullptr);
    EXPECT_NE(schema->FieldByName(decl->name), nullptr) << decl->name;
  }
  // Errors carry none.
  EXPECT_EQ(ErrorsEntry()->Schema().type()->FieldByName("SorvikAnyIPAddresses"), nullptr);
}

// Correlation events are parsed like every other log type's.
TEST_F(SignalsTest, Rows) {
  auto parser = SignalsEntry()->NewParser(Any());
  ASSERT_TRUE(parser.ok());
  auto res = (*parser)->ParseLog(
      R"({"tag":"a.b","tag_level_1":"a","database_name":"d","table_name":"t","correlation_rule_matches":{"x":[1]}})");
  ASSERT_TRUE(res.ok()) << res.error().message();
  jsonio::JsonWriter w;
  rows::EncodeResult((*res)[0], w);
  EXPECT_THAT(w.buffer(),
              ::testing::StartsWith(R"({"tag":"a.b","tag_level_1":"a","database_name":"d","table_name":"t",)"
                                    R"("correlation_rule_matches":{"x":[1]},"s_log_type":"Correlation.Signals")"));
  // Lacks tag_level_1, which is required in its own right: it is not derived from the tag "a.b".
  EXPECT_FALSE((*parser)->ParseLog(R"({"tag":"a.b","database_name":"d","table_name":"t"})").ok());

  auto errors = ErrorsEntry()->NewParser(Any());
  ASSERT_TRUE(errors.ok());
  EXPECT_TRUE((*errors)->ParseLog(R"({"tag":"a","error":"e","database_name":"d","table_name":"t"})").ok());
  // Differs from the accepted line only by the missing error, so it pins that member's required
  // rule.
  EXPECT_FALSE((*errors)->ParseLog(R"({"tag":"a","database_name":"d","table_name":"t"})").ok());
}

}  // namespace
}  // namespace sorvik::signals
