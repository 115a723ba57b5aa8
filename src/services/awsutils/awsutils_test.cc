/*
 * Checks that the account ID rule takes twelve ASCII digits and nothing around them, and that the
 * shared error values keep their identity, text and stacks. Each ID row runs through both
 * IsAccountID and the RE2 pattern, so the two must agree. The error test takes its reference
 * before Init and goes on using it afterwards.
 */
#include "services/awsutils/awsutils.h"

#include <gtest/gtest.h>

namespace sorvik::awsutils {
namespace {

TEST(AwsutilsTest, AccountIDPattern) {
  struct Case {
    std::string_view text;
    bool match;
  };
  // Length alone is not enough: "12345678901a" has twelve characters but ends in a letter. The row
  // with a newline after twelve digits fails because the whole text has to match.
  const Case cases[] = {
      {"123456789012", true},
      {"000000000000", true},
      {"12345678901", false},
      {"1234567890123", false},
      {" 123456789012", false},
      {"123456789012\n", false},
      {"12345678901a", false},
      {"", false},
      // Only ASCII digits: a full-width or Arabic-Indic digit is not one.
      {"12345678901\xd9\xa3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAccountID(c.text), c.match) << '"' << c.text << '"';
    EXPECT_EQ(RE2::FullMatch(c.text, AccountIDPattern()), c.match) << '"' << c.text << '"';
  }
}

TEST(AwsutilsTest, ErrorsCarryStacksNotInTheirMessages) {
  // Created on first use before start-up; start-up keeps the same values.
  const Errors& e = Err();
  ASSERT_FALSE(Init());
  ASSERT_FALSE(Init());
  EXPECT_EQ(&Err(), &e);
  const Error* all[] = {&e.non_string_key, &e.key_not_set,     &e.odd_additional_kvs, &e.unsupported_type,
                        &e.query_mismatch, &e.value_not_slice, &e.result_not_slice};
  EXPECT_EQ(e.odd_additional_kvs.message(), "expected an even amount of additionalKVs parameters");
  EXPECT_EQ(e.query_mismatch.message(), "inputs don't match query");
  for (const Error* err : all) {
    ASSERT_TRUE(*err);
    EXPECT_FALSE(err->stack().empty()) << err->message();
    // Distinct identities, so Is() tells them apart.
    for (const Error* other : all) {
      // Skips only the comparison with itself, by address, so each pair is checked in both
      // directions.
      if (other != err) {
        EXPECT_FALSE(err->Is(*other));
      }
    }
  }
  // Wrapping puts a prefix before the text but keeps the identity, so a caller can still test for
  // key_not_set.
  Error wrapped = Error::Wrap(e.key_not_set, "put item");
  EXPECT_TRUE(wrapped.Is(e.key_not_set));
  EXPECT_EQ(wrapped.message(), "put item: key not set");
}

}  // namespace
}  // namespace sorvik::awsutils
