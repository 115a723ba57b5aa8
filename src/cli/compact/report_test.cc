/*
 * Runs DecodeLogTail over a table of header values and compares either the exact lines or a
 * fragment of the error message.
 */
#include "cli/compact/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/strings/strings.h"

namespace sorvik::compact {
namespace {

using ::testing::HasSubstr;

TEST(DecodeLogTail, LinesOrWhyThereAreNone) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::vector<std::string> want_lines;
    const char* want_error;  // null: the lines
  };
  // An empty header is a valid tail with no lines, while an absent one is an error. The last row
  // has 8192 + 4 = 8196 characters, a multiple of four and all in the base64 alphabet, so just the
  // length check can reject it.
  const Case cases[] = {
      {"a tail as Lambda sends it",
       strings::Base64Encode("START RequestId: r\nEND RequestId: r\nREPORT RequestId: r\t\n"),
       {"START RequestId: r", "END RequestId: r", "REPORT RequestId: r\t"},
       nullptr},
      {"no final line feed, an empty line kept", strings::Base64Encode("a\n\nb"), {"a", "", "b"}, nullptr},
      {"empty", std::string(), {}, nullptr},
      {"missing", std::nullopt, {}, "the answer has no log tail"},
      {"not base64", std::string("not base64!"), {}, "the log tail is not base64; it is left out: illegal base64"},
      {"longer than the service sends",
       std::string(kMaxLogTail + 4, 'A'),
       {},
       "the log tail of 8196 bytes is longer than the 8192 bytes the service sends; it is left out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = DecodeLogTail(c.header);
    if (c.want_error) {
      ASSERT_FALSE(lines.ok());
      // A substring match leaves room for the detail that the decoder's own error adds.
      EXPECT_THAT(lines.error().message(), HasSubstr(c.want_error));
    } else {
      ASSERT_TRUE(lines.ok()) << lines.error().message();
      EXPECT_EQ(*lines, c.want_lines);
    }
  }
}

}  // namespace
}  // namespace sorvik::compact
