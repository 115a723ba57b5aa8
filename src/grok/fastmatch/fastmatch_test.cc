#include "grok/fastmatch/fastmatch.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::fastmatch {
namespace {

using Kind = Segment::Kind;

std::string Render(const std::vector<Segment>& segs) {
  std::string out;
  for (const auto& s : segs) {
    out += s.kind == Kind::kTag ? "<" + std::string(s.text) + ">" : "'" + std::string(s.text) + "'";
  }
  return out;
}

TEST(SplitTest, Cases) {
  struct Case {
    std::string_view tmpl, start, end, want;
  } cases[] = {
      {"", "%{", "}", ""},
      {"plain", "%{", "}", "'plain'"},
      {"%{A}", "%{", "}", "<A>"},
      {"a%{B}c%{D:x}", "%{", "}", "'a'<B>'c'<D:x>"},
      // Braces that are not part of the start delimiter stay text.
      {"%{H}{8}-x{", "%{", "}", "<H>'{8}-x{'"},
      {"}%}{", "%{", "}", "'}%}{'"},
      {"%{}%{ A }", "%{", "}", "<>< A >"},
      // The first end delimiter closes the tag, even after a nested start.
      {"%{a%{b}c}", "%{", "}", "<a%{b>'c}'"},
      {"x{{name}}y{{ z }}", "{{", "}}", "'x'<name>'y'< z >"},
  };
  for (const auto& c : cases) {
    auto got = Split(c.tmpl, c.start, c.end);
    ASSERT_TRUE(got.ok()) << c.tmpl << ": " << got.error().message();
    EXPECT_EQ(Render(*got), c.want) << c.tmpl;
  }
}

TEST(SplitTest, Errors) {
  auto unclosed = Split("ab%{INT", "%{", "}");
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error().message(), R"(missing end tag "}" for the start tag at offset 2 of "ab%{INT")");
  EXPECT_FALSE(Split("%{A}%{", "%{", "}").ok());
  EXPECT_FALSE(Split("x", "", "}").ok());
  EXPECT_FALSE(Split("x", "%{", "").ok());
}

TEST(TagPatternTest, FindsTagsAndCapturesInside) {
  const RE2& re = TagPattern();
  std::string tag;
  EXPECT_TRUE(RE2::PartialMatch("x %{INT:count} y", re, &tag));
  EXPECT_EQ(tag, "INT:count");
  // Leading blanks are skipped by the pattern; the greedy class keeps
  // trailing ones.
  EXPECT_TRUE(RE2::PartialMatch("%{  IP }", re, &tag));
  EXPECT_EQ(tag, "IP ");
  EXPECT_FALSE(RE2::PartialMatch("%{unclosed", re, &tag));
  EXPECT_EQ(re.NamedCapturingGroups().at("tag"), 1);
}

}  // namespace
}  // namespace sorvik::fastmatch
