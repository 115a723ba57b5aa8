/*
 * Covers the option stage: validating the window and tables, prompting for missing values, and the
 * usage listing. The validation tests pass ValidateFlags a fixed instant as the current time, so
 * the default end day comes out the same on each run. The prompt tests feed answers through string
 * streams. Messages, prompts and the listing are compared as whole texts, so a change of wording
 * has to be made here as well.
 */
#include "cli/compact/options.h"

#include <sstream>

#include <gtest/gtest.h>

namespace sorvik::compact {
namespace {

// Seconds and finer parts are zero.
Instant At(int y, int mo, int d, int h, int mi, Zone zone = Zone::UTC()) {
  return Instant::Date(y, mo, d, h, mi, 0, 0, zone);
}

TEST(ValidateFlags, WindowAndTables) {
  // Rows with an empty end therefore get 2024-03-11 23:00 UTC, the day after this date.
  const Instant now = At(2024, 3, 10, 12, 0);
  struct Case {
    Options options;
    std::string want;  // summary, or the error message
  };
  // Fields not passed keep the defaults of Options.
  auto opts = [](std::string tables, std::string start, std::string end) {
    Options o;
    o.tables = std::move(tables);
    o.start = std::move(start);
    o.end = std::move(end);
    return o;
  };
  // The summary joins the pieces with one blank, so the untrimmed " c.d" shows as two blanks after
  // "a.b". "..." passes as a table name because its middle dot has a character on each side. In
  // "a.b,,c.d" the empty middle piece is the one rejected, which is why its message has two blanks
  // after "table".
  const Case cases[] = {
      {opts("", "2024-01-05", "2024-01-05"),
       "compacting all tables from 2024-01-05 00:00:00 +0000 UTC to 2024-01-05 23:00:00 +0000 UTC"},
      {opts("db1.t1,db2.t2", "2024-01-05", ""),
       "compacting tables [db1.t1 db2.t2] from 2024-01-05 00:00:00 +0000 UTC to "
       "2024-03-11 23:00:00 +0000 UTC"},
      {opts("a.b, c.d", "2024-01-05", "2024-01-07"),
       "compacting tables [a.b  c.d] from 2024-01-05 00:00:00 +0000 UTC to "
       "2024-01-07 23:00:00 +0000 UTC"},
      {opts("x.y.z,...", "2024-01-05", "2024-01-07"),
       "compacting tables [x.y.z ...] from 2024-01-05 00:00:00 +0000 UTC to "
       "2024-01-07 23:00:00 +0000 UTC"},
      {opts("", "", ""), "-start must be set"},
      {opts("", "2024-01-05 ", ""), "cannot read -start"},  // no trimming of option values
      {opts("", "2024-1-5", ""), "cannot read -start"},
      {opts("", "2024-01-05", "2024-02-30"), "cannot read -end"},
      {opts("", "2024-01-06", "2024-01-05"), "-end is before -start"},
      {opts("", "2024-03-12", ""), "-end is before -start"},  // tomorrow is 2024-03-11
      {opts("a.b,,c.d", "2024-01-05", ""), "table  is not of the form <database>.<table>"},
      {opts("a.,b.c", "2024-01-05", ""), "table a. is not of the form <database>.<table>"},
      {opts(".a", "2024-01-05", ""), "table .a is not of the form <database>.<table>"},
      {opts("ab", "2024-01-05", ""), "table ab is not of the form <database>.<table>"},
      {opts("a\n.b", "2024-01-05", ""), "table a\n.b is not of the form <database>.<table>"},
      // Checks run in order: the window fails before the tables are looked at.
      {opts("bad", "2024-01-06", "2024-01-05"), "-end is before -start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.tables + "|" + c.options.start + "|" + c.options.end);
    auto w = ValidateFlags(c.options, now);
    // One column serves both outcomes: if a row that wants an error validates after all, its
    // summary is compared with the message and the row fails.
    EXPECT_EQ(w.ok() ? w->summary : w.error().message(), c.want);
  }
}

TEST(ValidateFlags, MissingEndIsTomorrowOfTheUTCDate) {
  // 23:30 on 2024-03-10 five hours west of UTC is already 2024-03-11 in UTC.
  Options o;
  o.start = "2024-03-01";
  // The instant is 04:30 UTC on the 11th, so the end day is the 12th. Taking the date in the
  // instant's own zone would give the 11th.
  auto w = ValidateFlags(o, At(2024, 3, 10, 23, 30, Zone::Fixed("EST", -5 * 3600)));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->start.FormatRFC3339(), "2024-03-01T00:00:00Z");
  EXPECT_EQ(w->end.FormatRFC3339(), "2024-03-12T23:00:00Z");
  EXPECT_TRUE(w->tables.empty());
}

TEST(PromptFlags, AsksOnlyForWhatIsMissing) {
  struct Case {
    Options given;
    std::string input;
    std::string tables, start, end;
    std::string shown;
  };
  // Copied into strings because a string_view cannot be joined with +.
  const std::string t(kTablesPrompt), s(kStartPrompt), e(kEndPrompt);
  Options none;
  Options with_start;
  with_start.start = "2024-01-01";
  Options quiet;
  quiet.interactive = false;
  // In the first row the empty line accepts all tables, the blank line and "2024-1-5" each bring
  // the start prompt back, and the last empty line leaves the end unset. The second row shows that
  // typed answers are trimmed, unlike option values. With interactive off nothing is read or
  // shown, and the missing start is not an error at this stage.
  const Case cases[] = {
      {none, "\n  \n2024-1-5\n2024-01-05\n\n", "", "2024-01-05", "",
       t + s + "input is blank, please try again\n" + s +
           "invalid date: " + Instant::ParseDate("2024-1-5").error().message() + "\n" + s + e},
      {none, " a.b \n2024-01-05\n2024-01-07\n", "a.b", "2024-01-05", "2024-01-07", t + s + e},
      {with_start, "a.b\n\n", "a.b", "2024-01-01", "", t + e},
      {quiet, "ignored\n", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // PromptFlags writes the answers into its argument, so each row works on a copy.
    Options o = c.given;
    std::istringstream in(c.input);
    std::ostringstream out;
    ASSERT_TRUE(PromptFlags(o, in, out).ok());
    EXPECT_EQ(o.tables, c.tables);
    EXPECT_EQ(o.start, c.start);
    EXPECT_EQ(o.end, c.end);
    EXPECT_EQ(out.str(), c.shown);
  }
}

TEST(PromptFlags, EndOfInputNamesThePrompt) {
  Options o;
  // The single line answers the table prompt, so the input runs out at the start prompt.
  std::istringstream in("db.t\n");
  std::ostringstream out;
  Error err = PromptFlags(o, in, out);
  // The prompt is named without its closing colon and blank.
  EXPECT_EQ(err.message(), "no answer to the prompt \"Enter a day as YYYY-MM-DD to start date\": no more input");
}

TEST(Usage, ListsOptionsInNameOrder) {
  // This name must not show up in the listing: the printer installed by DeclareFlags uses the last
  // part of the program path instead.
  flags::FlagSet set("ignored");
  std::ostringstream out;
  set.SetOutput(&out);
  Options o;
  DeclareFlags(set, o, "/usr/local/bin/compact");
  // No -h option is declared, so Parse prints the usage and returns the help result, which counts
  // as success.
  EXPECT_EQ(flags::ExitStatus(set.Parse({"-h"})), 0);
  // Defaults appear just for the two options that start as true; false and empty defaults are left
  // out.
  EXPECT_EQ(out.str(),
            "compact: compacts log data from JSON to Parquet\n"
            "Usage:\n"
            "  -check\n"
            "    \tCheck the identity, region, function and permission, and print the payload, without running the "
            "compaction\n"
            "  -end string\n"
            "    \tEnd date of the form YYYY-MM-DD, if not set then default to tomorrow\n"
            "  -interactive\n"
            "    \tIf true, prompt for required flags if not set (default true)\n"
            "  -region string\n"
            "    \tThe AWS region where Sorvik exists (optional, defaults to session env vars)\n"
            "  -reprocess\n"
            "    \tIf true, force a reprocessing of JSON to Parquet\n"
            "  -start string\n"
            "    \tStart date of the form YYYY-MM-DD\n"
            "  -tables string\n"
            "    \tComma delimited list of log tables to process of the format "
            "<database>.<table>, defaults to all tables\n"
            "  -verbose\n"
            "    \tEnable verbose logging (default true)\n"
            "  -version\n"
            "    \tPrint the version and exit\n");
}

}  // namespace
}  // namespace sorvik::compact
