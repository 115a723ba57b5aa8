/*
 * Checks that json is predeclared after start-up, even when Init runs twice, and that its decode
 * function works when called.
 */
#include "services/preprocessors/preprocessors.h"

#include <gtest/gtest.h>

#include "services/starlark/value.h"

namespace sorvik::preprocessors {
namespace {

TEST(PreprocessorsTest, JSONModuleIsPredeclared) {
  ASSERT_FALSE(Init());
  ASSERT_FALSE(Init());
  const auto& names = starlark::Predeclared();
  ASSERT_TRUE(names.contains("json"));
  const starlark::Module* json = names.at("json").module();
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(json->name(), "json");
  const starlark::Value* decode = json->Attr("decode");
  ASSERT_NE(decode, nullptr);
  starlark::Value text = starlark::Value::String(R"({"a": [1, 2]})");
  // The argument list is a pointer to one value and a count of 1.
  auto v = decode->builtin()->Call({&text, 1});
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->String(), R"({"a": [1, 2]})");
  // Adding json leaves the interpreter's own names in place.
  EXPECT_TRUE(names.contains("None"));
}

}  // namespace
}  // namespace sorvik::preprocessors
