#include "services/ddb/ddb.h"

#include <string>

#include <gtest/gtest.h>

namespace sorvik::ddb {
namespace {

TEST(DdbTest, NameRules) {
  // The patterns compile on first use: no start-up needed.
  struct Case {
    std::string name;
    std::string after_leading;  // the name once the leading run is removed
    std::string first_nonword;  // the first run of non-word characters
  };
  const Case cases[] = {
      {"_12_3abc", "abc", ""},
      {"abc123", "abc123", ""},
      {"a b.c-d", "a b.c-d", " "},
      {"9 lives!", " lives!", " "},
      {"caf\xc3\xa9!x", "caf\xc3\xa9!x", "\xc3\xa9!"},  // non-ASCII letters are not word characters
  };
  for (const Case& c : cases) {
    std::string stripped = c.name;
    RE2::Replace(&stripped, LeadingDigitsPattern(), "");
    EXPECT_EQ(stripped, c.after_leading) << c.name;
    std::string run;
    RE2::PartialMatch(c.name, NonWordPattern(), &run);
    EXPECT_EQ(run, c.first_nonword) << c.name;
  }
  EXPECT_EQ(ReplaceSeparators("a.b-c d_e"), "a_b_c_d_e");
  EXPECT_EQ(ReplaceSeparators(""), "");
}

}  // namespace
}  // namespace sorvik::ddb
