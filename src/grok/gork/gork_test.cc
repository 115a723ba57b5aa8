/*
 * Checks three stages: pattern text read into definitions, definitions expanded and compiled into
 * an environment, and matches reported as named fields. The first tests call the reader and the
 * tag splitter directly; the later ones fill an Env and inspect expanded expressions, group names
 * or errors. Apart from the one test that copies the default environment, an Env here starts
 * empty, so a test sets the patterns it refers to. An Error converts to true when it holds a
 * failure, so ASSERT_TRUE(err) expects one, while success is checked with ok(). Many messages are
 * compared in full, so rewording one in the library breaks tests here.
 */
#include "grok/gork/gork.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::gork {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

std::vector<std::string> Names(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [name, p] : env.patterns()) out.push_back(name);
  return out;
}

// Reads the text back from the compiled RE2 object, so a comparison covers what the expression
// compiler was really given. An unknown name yields a marker string and a readable mismatch
// instead of a null dereference.
std::string Expanded(const Env& env, std::string_view name) {
  const Pattern* p = env.Lookup(name);
  return p == nullptr ? "<missing>" : p->Regexp().pattern();
}

TEST(ReadPatternsTest, ReadsDefinitions) {
  // Comment and empty lines are skipped, CR before LF is dropped, trailing
  // blanks belong to the expression, a later definition replaces an earlier
  // one, and lower-case names are accepted by the reader.
  std::string text =
      "# comment\n"
      "\n"
      "A\t\t%{B}x \r\n"
      "B  [0-9]+\n"
      "foo .*\n"
      "A  second\n"
      "LAST\tno newline at end";
  auto defs = ReadPatterns(text);
  ASSERT_TRUE(defs.ok()) << defs.error().message();
  EXPECT_EQ(*defs, (Definitions{{"A", "second"}, {"B", "[0-9]+"}, {"foo", ".*"}, {"LAST", "no newline at end"}}));

  auto crlf = ReadPatterns("X  a b \r\n");
  ASSERT_TRUE(crlf.ok());
  // Only the '\r' directly before the '\n' goes; the blank in front of it is part of the
  // expression.
  EXPECT_EQ(crlf->at("X"), "a b ");

  // Every blank of the notation separates, and all of them go.
  auto blanks = ReadPatterns("G \f\t \x0B y");
  ASSERT_TRUE(blanks.ok());
  // Space, form feed and tab are consumed as separators up to the vertical tab, which is not one.
  // The expression starts there, so the space after it is kept too.
  EXPECT_EQ(blanks->at("G"), "\x0B y");
}

TEST(ReadPatternsTest, InvalidLinesReportPhysicalLineNumbers) {
  struct Case {
    std::string text;
    int line;
  } cases[] = {
      {"A  x\n\n# c\n startsWithBlank x\n", 4},
      {"A  x\nNAMEONLY\n", 2},
      {"NAMEONLY", 1},
      {"A x\r\nB\r\n", 2},
      {"A-B  x\n", 1},
      {"A\vx\n", 1},  // \v is no blank of the notation
      {"\xC3\x89T  x\n", 1},
      {"\n\n\n%{X}  y", 4},
  };
  for (const auto& c : cases) {
    auto defs = ReadPatterns(c.text);
    ASSERT_FALSE(defs.ok()) << c.text;
    EXPECT_EQ(defs.error().message(), "invalid pattern definition at line #" + std::to_string(c.line)) << c.text;
  }
}

TEST(ReadPatternsTest, StreamAndTextFormsAgree) {
  // Lines that straddle the stream reader's internal chunks.
  std::string text = "# header\n";
  for (int i = 0; i < 400; ++i) {
    text += "P" + std::to_string(i) + " " + std::string(40 + i % 7, 'x') + "\n";
  }
  text += "BAD";
  std::istringstream in(text);
  auto from_stream = ReadPatterns(in);
  auto from_text = ReadPatterns(text);
  ASSERT_FALSE(from_stream.ok());
  EXPECT_EQ(from_stream.error().message(), "invalid pattern definition at line #402");
  EXPECT_EQ(from_text.error().message(), from_stream.error().message());

  // Cuts off "BAD" again, leaving the header and 400 valid definitions.
  text.resize(text.size() - 3);
  std::istringstream good(text);
  from_stream = ReadPatterns(good);
  from_text = ReadPatterns(text);
  ASSERT_TRUE(from_stream.ok());
  ASSERT_TRUE(from_text.ok());
  EXPECT_EQ(from_stream->size(), 400u);
  EXPECT_EQ(*from_stream, *from_text);
}

TEST(ReadPatternsTest, LineLengthLimit) {
  // "A " takes 2 bytes and the filler 65534, which makes exactly 65536; the line end added below
  // does not count. One more byte has to fail.
  std::string fits = "A " + std::string(65536 - 2, 'x');
  std::string too_long = fits + "y";
  for (bool use_stream : {false, true}) {
    auto read = [&](const std::string& t) {
      std::istringstream in(t);
      return use_stream ? ReadPatterns(in) : ReadPatterns(t);
    };
    EXPECT_TRUE(read(fits + "\nB x\n").ok());
    // The long line comes second so that the reported number shows real counting.
    auto err = read("B x\n" + too_long + "\n");
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error().message(), "line #2 is longer than 65536 bytes");
  }
}

// Trimming applies to the outside of the tag only, before the split: in "INT : x" the blanks
// around the colon stay in the name and the field. Later colons belong to the field, and "INT:"
// gives the same result as "INT".
TEST(SplitTagTest, Cases) {
  struct Case {
    std::string_view tag, name, field;
  } cases[] = {
      {"INT", "INT", ""},
      {"INT:count", "INT", "count"},
      {"  INT:count \t", "INT", "count"},
      {"\xC2\xA0INT\xE3\x80\x80", "INT", ""},  // Unicode blanks
      {"INT:", "INT", ""},
      {"INT:a:b", "INT", "a:b"},
      {"INT : x", "INT ", " x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [name, field] = SplitTag(c.tag);
    EXPECT_EQ(name, c.name) << c.tag;
    EXPECT_EQ(field, c.field) << c.tag;
  }
}

class EnvTest : public ::testing::Test {
 protected:
  // Runs before each EnvTest test. Repeating Init is harmless, since later calls change nothing
  // and return the first result; a failed assertion here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(Init().ok()); }
};

TEST_F(EnvTest, ExpandsTagsIntoGroups) {
  Env env;
  // SetMap takes the names in sorted order, so N comes before the NUMBER it refers to, and NUMBER
  // before it would be WRAP or X. References must therefore resolve regardless of the order of
  // lines.
  ASSERT_TRUE(env.ReadPatterns("INT  [+-]?(?:[0-9]+)\n"
                               "BASE10NUM  [0-9]+(?:\\.[0-9]+)?\n"
                               "NUMBER  %{BASE10NUM}\n"
                               "X  %{INT:count} %{INT}|%{ INT }\n"
                               "N  %{NUMBER:n}\n"
                               "ALT  a|b\n"
                               "WRAP  x%{ALT}y\n")
                  .ok());
  EXPECT_EQ(Expanded(env, "X"), "(?P<count>[+-]?(?:[0-9]+)) (?:[+-]?(?:[0-9]+))|(?:[+-]?(?:[0-9]+))");
  EXPECT_THAT(env.Lookup("X")->names(), ElementsAre("count"));
  EXPECT_EQ(Expanded(env, "N"), "(?P<n>(?:[0-9]+(?:\\.[0-9]+)?))");
  EXPECT_EQ(env.Lookup("N")->source(), "%{NUMBER:n}");
  // The referred alternation stays inside its group.
  EXPECT_EQ(Expanded(env, "WRAP"), "x(?:a|b)y");
  // Without the group the text would be xa|by, which cannot match "xby" in full.
  EXPECT_TRUE(RE2::FullMatch("xby", env.Lookup("WRAP")->Regexp()));
  EXPECT_FALSE(RE2::FullMatch("a", env.Lookup("WRAP")->Regexp()));
  // Braces that are not part of a tag stay as they are.
  ASSERT_TRUE(env.Set("H", "[0-9a-f]").ok());
  // The {4} after the tag repeats the whole inserted group, while {x} is no valid repetition and
  // is taken literally.
  ASSERT_TRUE(env.Set("ID", "%{H}{4}-{x}").ok());
  EXPECT_EQ(Expanded(env, "ID"), "(?:[0-9a-f]){4}-{x}");
}

TEST_F(EnvTest, NamesFollowGroupOrderIncludingNestedOnes) {
  Env env;
  ASSERT_TRUE(env.ReadPatterns("IN  (a)(?P<inner>b)\n"
                               "OUT  (x)%{IN:outer}(?:y)(z)\n")
                  .ok());
  EXPECT_THAT(env.Lookup("IN")->names(), ElementsAre("", "inner"));
  // OUT expands to (x)(?P<outer>(a)(?P<inner>b))(?:y)(z). Counting opening parentheses gives five
  // capture groups; (?:y) captures nothing and has no entry.
  EXPECT_THAT(env.Lookup("OUT")->names(), ElementsAre("", "outer", "", "inner", ""));
}

TEST_F(EnvTest, TagErrors) {
  struct Case {
    std::string source, want;
  } cases[] = {
      {"%{foo}", R"(failed to expand pattern "P": invalid pattern name "foo" in tag "foo" of pattern "P")"},
      {"x%{ 1A:f }", R"(failed to expand pattern "P": invalid pattern name "1A" in tag " 1A:f " of pattern "P")"},
      {"%{:f}", R"(failed to expand pattern "P": invalid pattern name "" in tag ":f" of pattern "P")"},
      {"%{INT:-1}", R"(failed to expand pattern "P": invalid field name "-1" in tag "INT:-1" of pattern "P")"},
      {"%{MISSING}", R"(failed to expand pattern "P": unresolved pattern "MISSING")"},
      {"%{P}", R"(failed to expand pattern "P": failed to expand pattern "P": recursive pattern "P" P)"},
      {"ab%{INT",
       R"(failed to compile pattern ab%{INT: missing end tag "}" for the start tag at offset 2 of "ab%{INT")"},
      // The field rule is searched, not anchored: a-b passes it and the
      // expression compiler refuses the group name.
      {"%{INT:a-b}", R"(failed to compile pattern "P": invalid named capture group: (?P<a-b>)"},
      {"(", R"(failed to compile pattern "P": missing ): ()"},
  };
  for (const auto& c : cases) {
    Env env;
    // Defined in each fresh environment so that the field-name cases refer to a pattern that
    // exists.
    ASSERT_TRUE(env.Set("INT", "[0-9]+").ok());
    Error err = env.Set("P", c.source);
    ASSERT_TRUE(err) << c.source;
    EXPECT_EQ(err.message(), c.want) << c.source;
    // A definition that fails at any stage, from tag parsing to compiling, must leave no entry
    // behind.
    EXPECT_EQ(env.Lookup("P"), nullptr);
  }
}

// A field name may label several groups, most often the alternatives of
// one field; the match reports the group that took part in it.
TEST_F(EnvTest, RepeatedFieldNamesReportTheGroupThatMatched) {
  // A copy, so the definitions added here do not reach the shared default environment.
  Env env = DefaultEnv();
  // Match searches anywhere in the text, so the anchors are what require a whole address.
  // Alternation binds loosest, hence each branch needs its own pair.
  ASSERT_TRUE(env.Set("CLIENT", "^%{IPV4:client}$|^%{IPV6:client}$").ok());
  // On "12-34" the two groups capture 12 and 34, and the first is reported. On "12" the optional
  // second group takes no part.
  ASSERT_TRUE(env.Set("TWICE", "%{INT:n}(?:-%{INT:n})?").ok());
  ASSERT_TRUE(env.Set("EMPTY", "%{SPACE:gap}x").ok());
  const Pattern& client = *env.Lookup("CLIENT");
  EXPECT_EQ(std::count(client.names().begin(), client.names().end(), "client"), 2);

  struct Case {
    std::string_view pattern, text;
    // nullopt stands for no match at all, which differs from a match whose Captures lack a name.
    std::optional<Captures> want;
  } cases[] = {
      {"CLIENT", "10.1.2.3", Captures{{"client", "10.1.2.3"}}},
      {"CLIENT", "2001:db8::1", Captures{{"client", "2001:db8::1"}}},
      {"CLIENT", "not an address", std::nullopt},
      // Both groups take part: the leftmost one reports.
      {"TWICE", "12-34", Captures{{"n", "12"}}},
      {"TWICE", "12", Captures{{"n", "12"}}},
      // An empty capture is a value, not an absent field.
      {"EMPTY", "x", Captures{{"gap", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(env.Lookup(c.pattern)->Match(c.text), c.want) << c.pattern << " on " << c.text;
  }
}

TEST_F(EnvTest, LowerCaseDefinitionIsStoredButCannotBeReferenced) {
  Env env;
  ASSERT_TRUE(env.ReadPatterns("foo  .*\n").ok());
  ASSERT_NE(env.Lookup("foo"), nullptr);
  EXPECT_EQ(env.Set("BAR", "%{foo}").message(),
            R"(failed to expand pattern "BAR": invalid pattern name "foo" in tag "foo" of pattern "BAR")");
}

TEST_F(EnvTest, MutualRecursionFailsWhicheverIsFirst) {
  Env env;
  // Expanding A leads to B, whose tag leads back to A. Each level adds its own "failed to expand"
  // prefix, so the message reads as the chain of references.
  Error err = env.ReadPatterns("A  %{B}\nB  x%{A}\n");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), R"(failed to expand pattern "A": failed to expand pattern "B": )"
                           R"(failed to expand pattern "A": recursive pattern "A" B)");
  // The failure happens while the first definition is still being expanded, so nothing has been
  // stored yet.
  EXPECT_THAT(Names(env), IsEmpty());

  Env other;
  err = other.ReadPatterns("Z  %{Y}\nY  %{Z}\n");  // Y is taken first
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::HasSubstr("recursive pattern \"Y\" Z"));
}

TEST_F(EnvTest, DuplicateNames) {
  Env env;
  ASSERT_TRUE(env.Set("A", "a\"b").ok());
  // The stored source appears in the message with its quote escaped.
  EXPECT_EQ(env.Set("A", "other").message(), R"(expression "A" already defined as "a\"b")");
  EXPECT_EQ(env.ReadPatterns("B x\nA y\n").message(), R"(expression "A" already defined as "a\"b")");
  EXPECT_EQ(env.Lookup("A")->source(), "a\"b");
}

TEST_F(EnvTest, SetMapKeepsWhatWasStoredBeforeAFailure) {
  Env env;
  ASSERT_TRUE(env.Set("BASE", "b").ok());
  // Names are taken in sorted order: A is stored; C pulls in REF as a
  // reference only; D fails. REF was never stored on its own, so it is
  // dropped along with the failure.
  Error err = env.SetMap({{"A", "%{BASE}a"}, {"C", "%{REF}"}, {"D", "%{NOPE}"}, {"E", "e"}, {"REF", "r"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), R"(failed to expand pattern "D": unresolved pattern "NOPE")");
  // E sorts after the failing D and is never reached.
  EXPECT_THAT(Names(env), UnorderedElementsAre("A", "BASE", "C"));
  // C keeps the expanded text of REF although REF itself was dropped.
  EXPECT_EQ(Expanded(env, "C"), "(?:r)");
  // What was kept counts as defined.
  EXPECT_TRUE(env.Set("C", "x"));
  EXPECT_TRUE(env.Set("REF", "x").ok());
}

TEST_F(EnvTest, ReferencesAcrossCallsUseTheStoredPattern) {
  Env env;
  ASSERT_TRUE(env.Set("BASE", "b+").ok());
  // The address identifies the compiled object; finding it unchanged after SetMap shows that a
  // reference neither recompiles nor replaces a stored pattern.
  const RE2* stored = &env.Lookup("BASE")->Regexp();
  ASSERT_TRUE(env.SetMap({{"X", "%{BASE:v}"}, {"Y", "(%{X})"}}).ok());
  EXPECT_EQ(&env.Lookup("BASE")->Regexp(), stored);
  // X expands to (?P<v>b+); the tag in Y wraps that in (?:...), and Y's own parentheses go around
  // the result.
  EXPECT_EQ(Expanded(env, "Y"), "((?:(?P<v>b+)))");
  std::string v;
  EXPECT_TRUE(RE2::FullMatch("bbb", env.Lookup("X")->Regexp(), &v));
  EXPECT_EQ(v, "bbb");
}

TEST_F(EnvTest, ExponentialExpansionIsRefused) {
  // Each level refers twice to the next: 2^40 copies of the leaf.
  std::string text;
  // A reference adds 4 bytes for "(?:" and ")", so sizes grow from the 4-byte leaf as 4, 16, 40,
  // 88 and so on, passing 1048576 after 17 doublings. The chain is only 41 patterns deep, well
  // below the nesting limit, so size is what stops it.
  for (int i = 0; i < 40; ++i) {
    text += "L" + std::to_string(i) + " %{L" + std::to_string(i + 1) + "}%{L" + std::to_string(i + 1) + "}\n";
  }
  text += "L40 (?:)\n";
  Env env;
  Error err = env.ReadPatterns(text);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::HasSubstr("expanded expression is longer than 1048576 bytes"));
}

TEST_F(EnvTest, LongReferenceChainsFailCleanly) {
  std::string text;
  // Each level adds just 4 bytes, about 20000 in total, so the size limit stays out of play. C0
  // sorts first and has the whole chain below it, which makes the depth limit trip on the first
  // definition.
  for (int i = 0; i < 5000; ++i) {
    text += "C" + std::to_string(i) + " %{C" + std::to_string(i + 1) + "}\n";
  }
  text += "C5000 x\n";
  Env env;
  Error err = env.ReadPatterns(text);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::HasSubstr("pattern references nested more than 1000 deep"));
}

TEST_F(EnvTest, MustSetStopsTheProgram) {
  Env env;
  env.MustSet("OK", "x");
  EXPECT_NE(env.Lookup("OK"), nullptr);
  // The statement runs in a child process, so the exit does not end the test run. The pattern is
  // searched for in what the child wrote to standard error.
  EXPECT_EXIT(env.MustSet("BAD", "%{NOPE}"), ::testing::ExitedWithCode(2),
              R"(failed to expand pattern "BAD": unresolved pattern "NOPE")");
}

}  // namespace
}  // namespace sorvik::gork
