/*
 * Checks the two validators on their own, then drives Read over string streams, so that a test
 * sees both the returned answer and the exact text the user would see. Session rows pair an input
 * with its full transcript. The remaining tests cover the order of validators, an empty validator
 * list, and input that runs out before an answer is accepted.
 */
#include "cli/prompt/prompt.h"

#include <sstream>

#include <gtest/gtest.h>

namespace sorvik::prompt {
namespace {

TEST(Validators, NonemptyAndDate) {
  EXPECT_EQ(NonemptyValidator("").message(), "input is blank, please try again");
  EXPECT_TRUE(NonemptyValidator("x").ok());

  // The empty string passes, so a prompt that requires a day lists NonemptyValidator before
  // DateValidator. 2024-02-29 exists because 2024 is a leap year.
  for (const char* good : {"", "2024-01-05", "2024-02-29", "0001-01-01", "9999-12-31"}) {
    EXPECT_TRUE(DateValidator(good).ok()) << good;
  }
  for (const char* bad :
       {"2024-1-5", "2023-02-30", "2024-13-01", "2024-01-05x", "24-01-05", "2024/01/05", "yesterday", "2024-01-00"}) {
    Error err = DateValidator(bad);
    ASSERT_FALSE(err.ok()) << bad;
    // The parser's explanation follows the fixed words.
    EXPECT_EQ(err.message().rfind("invalid date: ", 0), 0u) << err.message();
    EXPECT_GT(err.message().size(), std::string("invalid date: ").size()) << bad;
  }
}

struct Session {
  std::string input;
  std::string answer;  // expected on success
  std::string shown;   // everything written to the output
};

TEST(Read, RepeatsUntilValidatorsAccept) {
  const std::string p = "Day: ";
  // A rejection adds the message, a line feed and the prompt again to the transcript. The 14
  // passed to substr is the length of "invalid date: ", so that row takes only the parser's
  // explanation from the validator and spells out the fixed words itself.
  const Session sessions[] = {
      {"2024-01-05\n", "2024-01-05", p},
      {"  2024-01-05 \t\r\n", "2024-01-05", p},  // trimmed before validation
      {"\xC2\xA0\xE3\x80\x80"
       "2024-01-05\xE2\x80\xAF\n",
       "2024-01-05", p},  // Unicode spaces
      {"   \n2024-01-05\n", "2024-01-05", p + "input is blank, please try again\n" + p},
      {"2024-1-5\n2024-01-05\n", "2024-01-05",
       p + "invalid date: " + DateValidator("2024-1-5").message().substr(14) + "\n" + p},
      {"2024-01-05", "2024-01-05", p},  // last line without a line feed
  };
  for (const Session& s : sessions) {
    SCOPED_TRACE(s.input);
    std::istringstream in(s.input);
    std::ostringstream out;
    auto answer = Read(in, out, p, {NonemptyValidator, DateValidator});
    ASSERT_TRUE(answer.ok()) << answer.error().message();
    EXPECT_EQ(*answer, s.answer);
    EXPECT_EQ(out.str(), s.shown);
  }
}

TEST(Read, StopsAtFirstRejectingValidator) {
  int later_calls = 0;
  Validator later = [&](std::string_view) {
    ++later_calls;
    return Error{};
  };
  // The blank first line fails NonemptyValidator, so `later` runs for "ok" alone; a count of 2
  // would mean that validation went on after a rejection.
  std::istringstream in("\nok\n");
  std::ostringstream out;
  auto answer = Read(in, out, "> ", {NonemptyValidator, later});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, "ok");
  EXPECT_EQ(later_calls, 1);
}

TEST(Read, NoValidatorsAcceptsEmpty) {
  std::istringstream in("\n");
  std::ostringstream out;
  auto answer = Read(in, out, "Tables: ");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, "");
}

TEST(Read, EndOfInputStopsAskingAndNamesThePrompt) {
  for (const char* input : {"", "   \n", "bad\n"}) {
    SCOPED_TRACE(input);
    std::istringstream in(input);
    std::ostringstream out;
    auto answer = Read(in, out, "Enter a day: ", {NonemptyValidator, DateValidator});
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().Is(ErrNoMoreInput()));
    // The message names the prompt without its closing colon and space.
    EXPECT_EQ(answer.error().message(), "no answer to the prompt \"Enter a day\": no more input");
    // Asked once per line that arrived, plus once more before the input ran dry.
    std::string shown = out.str();
    size_t asked = 0;
    for (size_t pos = shown.find("Enter a day: "); pos != std::string::npos;
         pos = shown.find("Enter a day: ", pos + 1)) {
      ++asked;
    }
    EXPECT_EQ(asked, std::string(input).empty() ? 1u : 2u) << shown;
  }
}

}  // namespace
}  // namespace sorvik::prompt
