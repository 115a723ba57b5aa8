/*
 * Checks the shared log field by its JSON text and the list descriptor by its kind and element
 * kind.
 */
#include "services/errreport/errreport.h"

#include <string>

#include <gtest/gtest.h>

namespace sorvik::errreport {
namespace {

TEST(ErrreportTest, NoSentryFieldAndListType) {
  // Built on first use: no start-up needed.
  std::string out;
  // The one field is passed as a span of length 1 over its address.
  log::AppendFieldsJSON(out, std::span<const log::Field>(&NoSentry(), 1));
  EXPECT_EQ(out, R"({"__NO_SENTRY": true})");
  ASSERT_NE(StringListType(), nullptr);
  EXPECT_EQ(StringListType()->kind(), Kind::kList);
  EXPECT_EQ(StringListType()->Elem()->kind(), Kind::kString);
}

}  // namespace
}  // namespace sorvik::errreport
