/*
 * Checks the option parser through its public calls: a fixture points a FlagSet at a string stream
 * and at its own variables, and the tests compare those variables, the leftover arguments, the
 * returned error and the text written. Table rows build a fixture each, so no row sees values set
 * by an earlier one. The usage printer is replaced by a one-word stub except in the listing test,
 * which runs the default printer and compares its whole text.
 */
#include "cli/flags/flags.h"

#include <sstream>

#include <gtest/gtest.h>

namespace sorvik::flags {
namespace {

// A set shaped like a small program's: two texts, two booleans.
struct Fixture {
  // Declared before the set, which keeps only a pointer to it, so the stream outlives the set.
  std::ostringstream out;
  FlagSet set{"prog"};
  std::string region, tables;
  // BoolVar overwrites these initial values at declaration: verbose is true by the time the
  // constructor ends.
  bool verbose = false, reprocess = false;

  Fixture() {
    set.SetOutput(&out);
    set.StringVar(&region, "region", "", "The region");
    set.StringVar(&tables, "tables", "", "Tables");
    set.BoolVar(&verbose, "verbose", true, "Enable verbose logging");
    set.BoolVar(&reprocess, "reprocess", false, "Force");
    // The lambda and the set both point into this object. That holds because FlagSet cannot be
    // copied, and so neither can a Fixture.
    set.SetUsage([this] { out << "USAGE\n"; });
  }
};

TEST(FlagSet, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string region;
    bool verbose;
    bool reprocess;
    std::vector<std::string> rest;
  };
  // Options a row does not name keep their defaults: empty region, verbose true, reprocess false.
  // In the row with "--", reprocess is set first, the "--" itself is dropped, and "-region" and
  // "x" stay arguments, so region remains empty.
  const Case cases[] = {
      {{}, "", true, false, {}},
      {{"-region", "us-west-2"}, "us-west-2", true, false, {}},
      {{"--region=eu-west-1"}, "eu-west-1", true, false, {}},
      {{"-region="}, "", true, false, {}},
      {{"-region", "-verbose"}, "-verbose", true, false, {}},  // text takes next arg as is
      {{"-region=a=b"}, "a=b", true, false, {}},
      {{"-region", "a", "-region", "b"}, "b", true, false, {}},  // last wins
      {{"-reprocess"}, "", true, true, {}},
      {{"--reprocess", "x"}, "", true, true, {"x"}},  // a boolean takes no argument
      {{"-verbose=false"}, "", false, false, {}},
      {{"-verbose=0"}, "", false, false, {}},
      {{"-verbose=F"}, "", false, false, {}},
      {{"-verbose=FALSE"}, "", false, false, {}},
      {{"-verbose=False"}, "", false, false, {}},
      {{"-reprocess=T"}, "", true, true, {}},
      {{"-reprocess=1"}, "", true, true, {}},
      {{"-reprocess=True"}, "", true, true, {}},
      {{"-reprocess=TRUE"}, "", true, true, {}},
      {{"-reprocess=t"}, "", true, true, {}},
      {{"-verbose=f"}, "", false, false, {}},
      {{"-reprocess", "--", "-region", "x"}, "", true, true, {"-region", "x"}},
      {{"stop", "-reprocess"}, "", true, false, {"stop", "-reprocess"}},
      {{"-", "-reprocess"}, "", true, false, {"-", "-reprocess"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture f;
    Error err = f.set.Parse(c.args);
    // A failed ASSERT leaves the whole test, so the rows after it do not run; the EXPECT lines
    // below let the loop go on.
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(f.region, c.region);
    EXPECT_EQ(f.verbose, c.verbose);
    EXPECT_EQ(f.reprocess, c.reprocess);
    EXPECT_EQ(f.set.Args(), c.rest);
    // A successful parse must write nothing, neither a message nor the usage stub.
    EXPECT_EQ(f.out.str(), "");
    EXPECT_EQ(ExitStatus(err), 0);
  }
}

TEST(FlagSet, InterspersedOptionsFollowArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string region;
    bool reprocess;
    std::vector<std::string> rest;
  };
  // The last row shows that "--" still ends the options in this mode: "a" is kept, "--" is
  // dropped, and "-region" and "x" follow as arguments without setting region.
  const Case cases[] = {
      {{"a", "-region", "x", "b"}, "x", false, {"a", "b"}},
      {{"-", "-reprocess", "c"}, "", true, {"-", "c"}},
      {{"a", "--", "-region", "x"}, "", false, {"a", "-region", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture f;
    f.set.SetInterspersed(true);
    ASSERT_TRUE(f.set.Parse(c.args).ok());
    EXPECT_EQ(f.region, c.region);
    EXPECT_EQ(f.reprocess, c.reprocess);
    EXPECT_EQ(f.set.Args(), c.rest);
  }
  // A second parse starts from no arguments.
  Fixture f;
  // One fixture serves all the parses below, so arguments left over from the first would show up
  // as {"a", "b"} after the second.
  f.set.SetInterspersed(true);
  ASSERT_TRUE(f.set.Parse({"a"}).ok());
  ASSERT_TRUE(f.set.Parse({"b"}).ok());
  EXPECT_EQ(f.set.Args(), std::vector<std::string>{"b"});
  // An option after an argument still fails like any other.
  EXPECT_EQ(f.set.Parse({"a", "-bogus"}).message(), "flag provided but not defined: -bogus");
}

TEST(FlagSet, ErrorsPrintMessageThenUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An undefined option is reported with one dash and without its value, so "--bogus=1" gives
  // "-bogus", while a syntax error repeats the argument as typed. A rejected boolean is quoted
  // with its inner quotes escaped.
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-region"}, "flag needs an argument: -region"},
      {{"---region"}, "bad flag syntax: ---region"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-verbose=yes"}, "invalid boolean value \"yes\" for -verbose: parse error"},
      {{"-verbose="}, "invalid boolean value \"\" for -verbose: parse error"},
      {{"-verbose=\"no\""}, "invalid boolean value \"\\\"no\\\"\" for -verbose: parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Fixture f;
    Error err = f.set.Parse(c.args);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.message(), c.message);
    // Compares the whole output, so a message printed twice or after the usage text fails too.
    EXPECT_EQ(f.out.str(), c.message + "\nUSAGE\n");
    EXPECT_EQ(ExitStatus(err), 2);
  }
}

TEST(FlagSet, HelpPrintsOnlyUsage) {
  for (const char* arg : {"-h", "-help", "--help", "--h"}) {
    Fixture f;
    // The undefined "-bogus" comes after the help option on purpose: were parsing to go on, its
    // message would appear in the output and the error would differ from ErrHelp().
    Error err = f.set.Parse({"-reprocess", arg, "-bogus"});
    EXPECT_EQ(err, ErrHelp()) << arg;
    EXPECT_EQ(f.out.str(), "USAGE\n");
    EXPECT_EQ(ExitStatus(err), 0);
  }
}

// A value whose Set can fail, to reach the messages that plain text and
// boolean options never produce.
class Picky : public Value {
 public:
  // The argument decides whether the parser treats the option as boolean, so one class reaches
  // both error messages.
  explicit Picky(bool boolean) : boolean_(boolean) {}
  std::string String() const override { return ""; }
  Error Set(std::string_view) override { return Error::New("not today"); }
  bool IsBoolFlag() const override { return boolean_; }

 private:
  bool boolean_;
};

TEST(FlagSet, CustomValueErrors) {
  Fixture f;
  f.set.Var(std::make_shared<Picky>(false), "level", "Level");
  f.set.Var(std::make_shared<Picky>(true), "switch", "Switch");
  // Not being boolean, -level takes "9" as its value, and the message quotes it.
  Error err = f.set.Parse({"-level", "9"});
  EXPECT_EQ(err.message(), "invalid value \"9\" for flag -level: not today");
  // A boolean option given alone has no text to quote, so this message has another form, with the
  // name undashed. The same set parses again after a failure, and the earlier error must not
  // stick.
  err = f.set.Parse({"-switch"});
  EXPECT_EQ(err.message(), "invalid boolean flag switch: not today");
}

// Options are declared out of order to show the sorting. The defaults "" and false are left out,
// while "a.txt" is quoted and true is not. The back-quoted word in the help of -out replaces
// "string" and loses its quotes, the second help line gets the same indent, and the one-letter -x
// keeps its help on its own line.
TEST(FlagSet, DefaultsListingInNameOrder) {
  std::ostringstream out;
  FlagSet set("prog");
  set.SetOutput(&out);
  std::string s1, s2, s3;
  bool b1, b2, b3;
  set.BoolVar(&b1, "verbose", true, "Enable verbose logging");
  set.StringVar(&s1, "tables", "", "Comma delimited list of <database>.<table>");
  set.StringVar(&s2, "end", "", "End date");
  set.BoolVar(&b2, "x", false, "Short switch");
  set.StringVar(&s3, "out", "a.txt", "Write the `file`\nsecond line");
  set.BoolVar(&b3, "interactive", false, "Ask");
  set.Usage();  // the default printer
  EXPECT_EQ(out.str(),
            "Usage of prog:\n"
            "  -end string\n"
            "    \tEnd date\n"
            "  -interactive\n"
            "    \tAsk\n"
            "  -out file\n"
            "    \tWrite the file\n"
            "    \tsecond line (default \"a.txt\")\n"
            "  -tables string\n"
            "    \tComma delimited list of <database>.<table>\n"
            "  -verbose\n"
            "    \tEnable verbose logging (default true)\n"
            "  -x\tShort switch\n");
}

}  // namespace
}  // namespace sorvik::flags
