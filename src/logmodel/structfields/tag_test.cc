/*
 * Checks the strict tag parser and the renderer that reverses it. The first tests pin how a tag
 * splits into entries and which of the three messages each malformed form gets. The last one
 * parses, renders and parses again, so it relies on the parser behaving as the earlier tests
 * require.
 */
#include "logmodel/structfields/tag.h"

#include <gtest/gtest.h>

namespace sorvik::structfields {
namespace {

TEST(ParseTagTest, ReadsEveryEntry) {
  // Two blanks before validate check that a run of blanks separates like a single one, and ",x"
  // gives an empty name with one option.
  auto entries = ParseTag(R"(json:"name,omitempty,string" description:"The name"  validate:",x")");
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::vector<TagEntry> want = {
      {"json", "name", {"omitempty", "string"}},
      {"description", "The name", {}},
      {"validate", "", {"x"}},
  };
  EXPECT_EQ(*entries, want);

  for (const char* blank : {"", " ", "    "}) {
    auto none = ParseTag(blank);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
  }
}

TEST(ParseTagTest, ReportsEachKindOfMalformedEntry) {
  struct Case {
    const char* tag;
    const char* message;
  };
  // The message tells how far the parser got. A quote or DEL where a key should start leaves the
  // key empty; a key that is not followed by a colon and at least one more byte is a bad pair;
  // anything wrong from there on is a bad value. In the case ending in a backslash and a quote,
  // the backslash hides that quote, so the literal is never closed.
  const Case cases[] = {
      {R"(:"x")", "bad syntax for struct tag key"},
      {R"("json":"x")", "bad syntax for struct tag key"},
      {"\x7fjson:\"x\"", "bad syntax for struct tag key"},
      {R"(json:"x" "y")", "bad syntax for struct tag key"},
      {"json", "bad syntax for struct tag pair"},
      {"json:", "bad syntax for struct tag pair"},
      {R"(json "x")", "bad syntax for struct tag pair"},
      {"json:x", "bad syntax for struct tag value"},
      {R"(json:'x')", "bad syntax for struct tag value"},
      {R"(json:"x)", "bad syntax for struct tag value"},
      {R"(json:"x\")", "bad syntax for struct tag value"},
      {R"(json:"\z")", "bad syntax for struct tag value"},
      {R"(json:"\'")", "bad syntax for struct tag value"},
      {R"(json:"\ud800")", "bad syntax for struct tag value"},
      {R"(json:"\400")", "bad syntax for struct tag value"},
      {"json:\"a\nb\"", "bad syntax for struct tag value"},
      // An error anywhere fails the whole tag.
      {R"(json:"ok" validate:required)", "bad syntax for struct tag value"},
  };
  for (const Case& c : cases) {
    auto entries = ParseTag(c.tag);
    ASSERT_FALSE(entries.ok()) << c.tag;
    EXPECT_EQ(entries.error().message(), c.message) << c.tag;
  }
}

TEST(ParseTagTest, UnquotesEscapesAndKeepsRawBytes) {
  // Hex 41 and octal 101 are both "A". The second literal is not raw, so its tag holds the bytes
  // ff and fe themselves, which are not valid UTF-8 and must come through unchanged.
  auto entries = ParseTag(R"(k:"\x41\101\u00e9\U0001F600\t\a")"
                          " d:\"\xff\xfe\"");
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name, "AA\xc3\xa9\xf0\x9f\x98\x80\t\a");
  EXPECT_EQ((*entries)[1].name, "\xff\xfe");
}

TEST(RenderTagTest, RoundTripsThroughTheParser) {
  // The value "a,,b," has the name "a" and the options "", "b" and "", so losing an empty option
  // would show up here.
  const char* tags[] = {
      R"(json:"name,omitempty")",
      R"(json:"a,,b," description:"quote \" backslash \\ tab \t")",
      R"(json:",omitempty" x:"\xff")",
      R"(k:"caf\u00e9 \x01")",
  };
  for (const char* tag : tags) {
    auto first = ParseTag(tag);
    ASSERT_TRUE(first.ok()) << tag;
    std::string rendered = RenderTag(*first);
    auto second = ParseTag(rendered);
    ASSERT_TRUE(second.ok()) << rendered;
    // Entries are compared, not texts, since rendering may choose other escapes than the original
    // tag.
    EXPECT_EQ(*second, *first) << rendered;
  }
  EXPECT_EQ(RenderTag({{"json", "name", {"omitempty"}}, {"description", "a \"b\"", {}}}),
            R"(json:"name,omitempty" description:"a \"b\"")");
  EXPECT_EQ(RenderTag({}), "");
}

}  // namespace
}  // namespace sorvik::structfields
