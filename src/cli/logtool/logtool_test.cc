// Runs the built logtool program and checks its output and exit status.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bootstrap/bootstrap.h"
#include "aws/awstesting/standin.h"
#include "aws/awstesting/test_env.h"
#include "cli/inputstream/testcompress.h"
#include "core/log/log.h"

namespace {

using sorvik::inputstream::testing::GzipMember;
using sorvik::inputstream::testing::ZstdFrame;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// What one run left behind. A status of -1 stands for a run that did not end through an ordinary
// exit.
struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened gives an empty string and no error, so a test that expects some
  // text fails at its own assertion.
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view data) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a program is started to read it. An older file of the same name is truncated.
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A directory of this test process's own, removed at exit, so that runs side
// by side (two build trees, ctest -j) never read each other's output.
class OwnTempDir {
 public:
  // mkdtemp replaces the six X in place, so the pattern has to be a writable string, and path_ is
  // taken from it afterwards. Without the directory no test could run, hence the abort.
  OwnTempDir() {
    std::string pattern = ::testing::TempDir() + "/logtool_test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~OwnTempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The directory is made at the first call and removed when the static object is destroyed at exit.
// The tests of one process share it, so a file kept for later needs a name that no other step
// overwrites.
const std::string& Dir() {
  static const OwnTempDir dir;
  return dir.path();
}

// Runs a shell command line; its status and the two files its output went to.
Outcome RunShell(const std::string& cmd, const std::string& out, const std::string& err) {
  int rc = std::system(cmd.c_str());
  Outcome r;
  // system() returns a wait status, from which the exit status has to be extracted; a shell ended
  // by a signal has none and becomes -1.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// `args` is shell text; standard input comes from `input` (or /dev/null).
Outcome Logtool(const std::string& args, const std::string* input = nullptr) {
  // Without this the program would inherit the test's own standard input, and a parse with no FILE
  // could wait on a terminal.
  std::string in = "/dev/null";
  if (input != nullptr) {
    in = Dir() + "/logtool_stdin";
    WriteFile(in, *input);
  }
  std::string out = Dir() + "/logtool_stdout", err = Dir() + "/logtool_stderr";
  // The paths are quoted here but `args` is not, so that it can hold several words; callers put
  // single quotes around file names themselves. The output files are the same in each call and are
  // overwritten.
  std::string cmd = fmt::format("'{}' {} <'{}' >'{}' 2>'{}'", LOGTOOL_BINARY, args, in, out, err);
  return RunShell(cmd, out, err);
}

// Runs shell text in which {bin} names the program; standard error is
// captured, standard output only when the text does not redirect it.
Outcome Shell(const std::string& text) {
  std::string out = Dir() + "/logtool_stdout", err = Dir() + "/logtool_stderr";
  // When the text redirects its own output, nothing below writes to this file, and the output of
  // an earlier run would be returned as this one's.
  WriteFile(out, "");
  // The doubled braces come out as a shell group { ...; }, so that 2> collects the errors of every
  // command of a pipeline. The text is itself a format string, so a literal brace in it must be
  // doubled. The status is that of the pipeline's last command.
  std::string cmd =
      fmt::format("{{ {}; }} 2>'{}'", fmt::format(fmt::runtime(text), fmt::arg("bin", LOGTOOL_BINARY)), err);
  // The test is purely textual: a > anywhere in the text, even inside quotes, counts as a
  // redirection of standard output.
  if (text.find('>') == std::string::npos) cmd += fmt::format(" >'{}'", out);
  return RunShell(cmd, out, err);
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  // getline yields no empty line after a final line feed, so "a\nb" and "a\nb\n" both count as two
  // lines, and an empty string as none.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string Fixture(std::string_view name) { return fmt::format("{}/{}", LOGTOOL_TESTDATA, name); }

// Four lines, of which the third fails validation; ParseSample checks that, and the tests of
// compressed input compare their results with it.
const std::string kSample = Fixture("compliance.jsonl");

// Rows without what changes from run to run: the row ID and the parse time.
std::string StableRows(const std::string& rows) {
  // Removes the two members but leaves their commas, so the result is no longer JSON. That is
  // enough, because it is compared only with text cut in the same way.
  static const std::regex volatile_members(R"("s_row_id":"[^"]*"|"s_parse_time":"[^"]*")");
  return std::regex_replace(rows, volatile_members, "");
}

// One line of Compliance.History without a line feed. The number goes into integrationId and the
// resource's ARN, so a row can be traced back to its line: i = 7 gives "id-7" and "b7". The tests
// pass the status "WARN" to get a line that fails validation. Doubled braces are single ones after
// formatting.
std::string ComplianceLine(int i, std::string_view status = "PASS", std::string_view id = "id-") {
  return fmt::format(
      R"({{"changeType":"MODIFIED","integrationId":"{}{}","integrationLabel":"prod","lastUpdated":"2024-05-01T10:00:00Z",)"
      R"("policyId":"P","policySeverity":"HIGH","resourceId":"arn:aws:s3:::b{}","resourceType":"AWS.S3.Bucket",)"
      R"("status":"{}","suppressed":false}})",
      id, i, i, status);
}

TEST(LogtoolTest, List) {
  Outcome r = Logtool("list");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, StartsWith("NAME"));
  for (const char* want :
       {"Compliance.History +cloudsecurity +Contains Cloud Security compliance snapshots",
        "Resource.History +cloudsecurity", "Correlation.Signals +correlation", "Correlation.Errors +correlation",
        "Data.Audit +system", "Classification.Failures +system"}) {
    // The " +" in the patterns matches the padding between columns, so the check does not depend
    // on their width.
    EXPECT_THAT(r.out, ::testing::ContainsRegex(want));
  }
  // Six log types and the heading.
  EXPECT_EQ(Lines(r.out).size(), 7u);
}

// The listing shows exactly the log types of start-up's one group list.
TEST(LogtoolTest, ListReadsStartUpsGroups) {
  // The groups are read in this process, while the listing comes from a separate one, so start-up
  // has to run here too before LogTypeGroups is used.
  sorvik::bootstrap::RunStartup();
  std::vector<std::string> want;
  for (const auto& group : sorvik::bootstrap::LogTypeGroups()) {
    for (const auto& entry : group->Entries()) {
      want.push_back(fmt::format("{} {}", entry->Name(), group->Name()));
    }
  }
  // Without this check an empty registry would match an empty listing and the test would prove
  // nothing.
  ASSERT_FALSE(want.empty());
  Outcome r = Logtool("list");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got;
  for (const std::string& line : Lines(r.out)) {
    std::istringstream fields(line);
    std::string name, group;
    // Splitting at white space is enough for the first two columns, since neither the names nor
    // the groups contain spaces; the description is left unread.
    fields >> name >> group;
    if (name != "NAME") got.push_back(name + " " + group);
  }
  // Compared without order, because the program sorts the names within a group and the list built
  // here does not.
  EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(want));
}

// The first call gives no -format and so covers the default, JSON; the second asks for YAML. The
// checks look at fragments, so that a new column does not break them.
TEST(LogtoolTest, Schema) {
  Outcome j = Logtool("schema Compliance.History");
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_THAT(j.out, StartsWith(R"([{"name":"changeType","type":"string","comment":"The type of change)"));
  EXPECT_THAT(j.out, HasSubstr(R"({"name":"lastUpdated","type":"timestamp")"));
  // Written as Go writes JSON, with < and > escaped.
  EXPECT_THAT(j.out, HasSubstr(R"({"name":"s_any_aws_arns","type":"array\u003cstring\u003e")"));

  Outcome y = Logtool("schema -format yaml Resource.History");
  ASSERT_EQ(y.status, 0) << y.err;
  EXPECT_THAT(y.out, HasSubstr("name: resource\n  type: string"));
  EXPECT_THAT(y.out, HasSubstr("name: tags\n  type: map<string,string>"));
}

TEST(LogtoolTest, ParseSample) {
  Outcome r = Logtool("parse Compliance.History '" + kSample + "'");
  // One failed line is enough for status 1, although the other three became rows.
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> rows = Lines(r.out);
  // An ASSERT, because the lines below index into the rows and must not run with fewer.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows[0], HasSubstr(R"("policyId":"AWS.S3.Bucket.EncryptionEnabled")"));
  EXPECT_THAT(rows[1], HasSubstr(R"("s_any_aws_arns":["arn:aws:iam::123456789012:role/ci-deployer"])"));
  EXPECT_THAT(rows[2], HasSubstr(R"("status":"ERROR")"));
  // Reported lines count from 1 within the input, whereas a batch stores its failures from 0.
  EXPECT_THAT(r.err, HasSubstr("compliance.jsonl:3: log event \"Compliance.History\" validation failed"));
  EXPECT_THAT(r.err, HasSubstr("logtool: 4 lines read, 3 rows written, 1 failed\n"));
}

// Every line is a row or a reported failure, whatever it holds.
TEST(LogtoolTest, ParseOddLines) {
  std::string big = std::string(R"({"changeType":"CREATED","integrationId":"i","integrationLabel":"l",)") +
                    R"("lastUpdated":"2024-05-01T10:00:00Z","resource":{"Blob":")" + std::string(3 << 20, 'x') +
                    R"(","DNSName":"big.example.com"}})";
  std::string input = big + "\n" +                                   // 1: a line of megabytes
                      "\n" +                                         // 2: blank
                      std::string("\x00\x01\xff{\"a\"", 7) + "\n" +  // 3: binary
                      "{\"changeType\":\n" +                         // 4: cut short
                      "   \n" +                                      // 5: white space only
                      big;                                           // 6: last line without a line feed
  // The rows, reports and counts must not depend on the number of parser threads.
  for (int threads : {1, 2}) {
    Outcome r = Logtool(fmt::format("parse -threads {} Resource.History", threads), &input);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_THAT(rows[0], HasSubstr(R"("s_any_domain_names":["big.example.com"])"));
    // 3 << 20 is 3145728, the size of the Blob value alone, so a longer row shows that the last
    // line was carried through in full without its line feed.
    EXPECT_GT(rows[1].size(), size_t{3} << 20);
    for (int line : {2, 3, 4, 5}) EXPECT_THAT(r.err, HasSubstr(fmt::format("<stdin>:{}: ", line)));
    // Built as a one-character string, because the literal "\0" would convert to an empty string,
    // which is found in every text.
    EXPECT_THAT(r.err, Not(HasSubstr(std::string(1, '\0'))));  // control bytes are escaped
    EXPECT_THAT(r.err, HasSubstr("6 lines read, 2 rows written, 4 failed"));
  }
}

// Standard error quotes the input and names files: neither may drive the
// terminal. Bidi overrides, C1 controls (CSI), C0 controls and invalid UTF-8
// come out as visible escapes, in the quoted line, in file names and in
// the command line's own errors.
TEST(LogtoolTest, TerminalTextIsEscaped) {
  // In UTF-8, e2 80 ae is U+202E and c2 9b is U+009B; 0x1b is the escape character.
  const std::string rlo = "\xe2\x80\xae", csi = "\xc2\x9b", esc = "\x1b";
  // 0xff cannot occur in valid UTF-8. The string holds no slash, NUL or single quote, so it can
  // stand in a file name and inside the shell's single quotes.
  const std::string hostile = rlo + csi + esc + "[2J\xff";
  const std::string file = Dir() + "/evil" + hostile + ".jsonl";
  // The string value is not closed before the line feed, so the line fails and its report has a
  // reason to quote the hostile bytes.
  WriteFile(file, "{\"changeType\":\"" + hostile + "\n");
  // Two ways for a file name to reach standard error: as the prefix of a failed line and in the
  // message about a file that cannot be opened.
  Outcome r = Logtool("parse Compliance.History '" + file + "' '" + Dir() + "/missing" + hostile + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(Dir() + "/evil\\u202e\\u009b\\x1b[2J\\xff.jsonl:1: "));
  EXPECT_THAT(r.err, HasSubstr("cannot open " + Dir() + "/missing\\u202e\\u009b\\x1b[2J\\xff: "));

  // The usage path has its own printing, so it needs its own check: here the text comes from an
  // option's value and no input is read.
  Outcome u = Logtool("parse -threads '" + hostile + "' Compliance.History");
  EXPECT_EQ(u.status, 2);
  EXPECT_THAT(u.err, HasSubstr("\\u202e"));

  for (const Outcome* o : {&r, &u}) {
    // Looks for the raw bytes separately, since finding the escaped form above does not rule out
    // that the raw one was printed as well.
    for (const std::string& raw : {rlo, csi, esc, std::string("\xff")}) {
      EXPECT_EQ(o->err.find(raw), std::string::npos) << o->err;
    }
  }
}

TEST(LogtoolTest, ParseInputs) {
  std::string empty = Dir() + "/empty.jsonl";
  WriteFile(empty, "");
  std::string good = Dir() + "/good.jsonl";
  // The second line ends in CR LF and must parse like the first.
  WriteFile(good, ComplianceLine(1) + "\n" + ComplianceLine(2) + "\r\n");

  Outcome e = Logtool("parse Compliance.History '" + empty + "'");
  // An empty input is reported but does not fail the run.
  EXPECT_EQ(e.status, 0);
  EXPECT_THAT(e.err, HasSubstr("empty.jsonl is empty"));

  // Here - reads /dev/null and the last file is empty, so two of the three inputs add no lines and
  // the totals come from the first alone.
  Outcome g = Logtool("parse Compliance.History '" + good + "' - '" + empty + "'");
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(Lines(g.out).size(), 2u);
  EXPECT_THAT(g.err, HasSubstr("2 lines read, 2 rows written, 0 failed"));

  // A missing file and a directory are reported; the other inputs still run.
  Outcome m = Logtool("parse Compliance.History '" + Dir() + "/nope.jsonl' '" + good + "' '" + Dir() + "'");
  // The status tells of the two bad inputs even though both lines of the good one between them
  // became rows.
  EXPECT_EQ(m.status, 1);
  EXPECT_THAT(m.err, HasSubstr("cannot open " + Dir() + "/nope.jsonl: No such file or directory"));
  // Opening a directory for reading succeeds and the first read fails, which is why this message
  // says "read" and the one before it "open".
  EXPECT_THAT(m.err, HasSubstr("cannot read " + Dir() + ": Is a directory"));
  EXPECT_EQ(Lines(m.out).size(), 2u);
}

TEST(LogtoolTest, ThreadsKeepInputOrder) {
  // Enough lines for many batches; every 97th line fails.
  std::string input;
  const int n = 40000;
  for (int i = 0; i < n; ++i) input += ComplianceLine(i, i % 97 == 0 ? "WARN" : "PASS") + "\n";
  for (int threads : {1, 3}) {
    Outcome r = Logtool(fmt::format("parse -threads {} Compliance.History", threads), &input);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> rows = Lines(r.out);
    std::vector<std::string> errs = Lines(r.err);
    // Two cursors: each i must be the next report or the next row, so a line that is lost, doubled
    // or out of order breaks the walk at that place.
    int row = 0, err = 0;
    for (int i = 0; i < n; ++i) {
      if (i % 97 == 0) {
        ASSERT_THAT(errs[err++], StartsWith(fmt::format("<stdin>:{}: ", i + 1))) << threads;
      } else {
        ASSERT_THAT(rows[row++], HasSubstr(fmt::format(R"("integrationId":"id-{}",)", i))) << threads;
      }
    }
    // The walk shows that the expected rows are there; this shows that no others follow them. The
    // reports are followed by the summary line, so their count is checked through the summary's
    // text.
    EXPECT_EQ(row, static_cast<int>(rows.size()));
    EXPECT_THAT(r.err, HasSubstr(fmt::format("{} lines read, {} rows written, {} failed", n, row, err)));
  }
}

// Several inputs, each spanning many batches, read through files and a
// pipe: rows and reports keep input order whatever the thread count, and
// line numbers start again at 1 in each input.
TEST(LogtoolTest, ManyInputsKeepOrder) {
  const std::string a = Dir() + "/many_a.jsonl", s = Dir() + "/many_stdin.jsonl.zst";
  const std::string a_gz = Dir() + "/many_a.jsonl.gz";
  const std::string empty = Dir() + "/many_empty.jsonl", missing = Dir() + "/many_missing.jsonl";
  std::string a_text, s_text;
  // Every 1000th line of 12000 fails, which makes 12 failures.
  for (int i = 1; i <= 12000; ++i) a_text += ComplianceLine(i, i % 1000 == 0 ? "WARN" : "PASS", "a-") + "\n";
  // Every 777th line of 8000 fails, the last being 7770, which makes 10. The final line, without a
  // line feed, is a good one and must still give a row.
  for (int i = 1; i <= 8000; ++i) {
    s_text += ComplianceLine(i, i % 777 == 0 ? "WARN" : "PASS", "s-");
    if (i < 8000) s_text += "\n";  // the last line has no line feed
  }
  // Compressed and plain inputs alternate: which threads may read changes
  // from one input to the next.
  WriteFile(a, a_text);
  WriteFile(a_gz, GzipMember(a_text));
  WriteFile(s, ZstdFrame(s_text));
  WriteFile(empty, "");

  // What each input adds, in order: rows by id, then report prefixes.
  std::vector<std::string> want_rows, want_errs;
  // Models an input of n lines in which every `every`-th fails, with the same rule as the loops
  // that built the text. It adds to both lists, so the calls must follow the order of the inputs
  // on the command line.
  auto expect_input = [&](std::string_view name, std::string_view id, int n, int every) {
    for (int i = 1; i <= n; ++i) {
      if (i % every == 0) {
        want_errs.push_back(fmt::format("{}:{}: log event", name, i));
      } else {
        want_rows.push_back(fmt::format(R"("integrationId":"{}{}",)", id, i));
      }
    }
  };
  expect_input(a_gz, "a-", 12000, 1000);
  want_errs.push_back("logtool: cannot open " + missing + ": No such file or directory");
  want_errs.push_back("logtool: " + empty + " is empty: no lines to parse");
  expect_input("<stdin>", "s-", 8000, 777);
  want_errs.push_back("logtool: cannot read " + Dir() + ": Is a directory");
  expect_input(a, "a-", 12000, 1000);
  // One term for each non-empty input. Of 12000 + 8000 + 12000 = 32000 lines, 34 fail and 31966
  // become rows; the inputs that could not be read are not counted as failed lines.
  const int failed = 12 + 10 + 12;
  want_errs.push_back(fmt::format("logtool: 32000 lines read, {} rows written, {} failed", 32000 - failed, failed));

  for (int threads : {1, 2, 5}) {
    // cat makes standard input a pipe rather than a file. {{bin}} comes out of this format call as
    // {bin}, which Shell then fills in, and the pipeline's status is logtool's, as the last
    // command.
    Outcome r = Shell(fmt::format("cat '{}' | {{bin}} parse -threads {} Compliance.History '{}' '{}' '{}' - '{}' '{}'",
                                  s, threads, a_gz, missing, empty, Dir(), a));
    EXPECT_EQ(r.status, 1) << threads;
    std::vector<std::string> rows = Lines(r.out), errs = Lines(r.err);
    ASSERT_EQ(rows.size(), want_rows.size()) << threads;
    ASSERT_EQ(errs.size(), want_errs.size()) << threads << "\n" << r.err.substr(0, 2000);
    // The expected text includes the closing quote of the id, so "a-1" does not match the row of
    // "a-10".
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_THAT(rows[i], HasSubstr(want_rows[i])) << threads << " row " << i;
    for (size_t i = 0; i < errs.size(); ++i) ASSERT_THAT(errs[i], StartsWith(want_errs[i])) << threads;
  }
}

// Rows that cannot be written fail the run with the system's reason, and
// no summary claims they were written.
TEST(LogtoolTest, WriteFailure) {
  std::string input;
  for (int i = 0; i < 5000; ++i) input += ComplianceLine(i) + "\n";
  const std::string in = Dir() + "/full.jsonl";
  WriteFile(in, input);
  for (int threads : {1, 3}) {
    // Writes to /dev/full fail with ENOSPC, as on a full disk. The > in the text keeps Shell from
    // adding a redirection of its own.
    Outcome r = Shell(fmt::format("{{bin}} parse -threads {} Compliance.History '{}' >/dev/full", threads, in));
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_THAT(r.err, HasSubstr("logtool: cannot write rows: No space left on device")) << threads;
    EXPECT_THAT(r.err, Not(HasSubstr("rows written"))) << threads;
  }
}

// Compressed files and standard input give the rows and reports of the
// plain file, whatever the thread count.
TEST(LogtoolTest, ParseCompressedInput) {
  // The plain file is the reference. Its status and row count are checked first, so that the runs
  // below are not compared with a broken result.
  Outcome plain = Logtool("parse Compliance.History '" + kSample + "'");
  ASSERT_EQ(plain.status, 1);
  ASSERT_EQ(Lines(plain.out).size(), 3u);
  const std::string report = "3: log event \"Compliance.History\" validation failed";
  for (const char* name : {"compliance.jsonl.gz", "members.jsonl.gz", "compliance.jsonl.zst"}) {
    const std::string file = Fixture(name);
    // Two runs name the file, with one thread and with two; two take it from standard input, once
    // by leaving FILE out and once with -.
    for (const std::string& how :
         {fmt::format("-threads 1 Compliance.History '{}'", file),
          fmt::format("-threads 2 Compliance.History '{}'", file), fmt::format("Compliance.History <'{}'", file),
          fmt::format("Compliance.History - <'{}'", file)}) {
      Outcome r = Shell("{bin} parse " + how);
      EXPECT_EQ(r.status, 1) << how;
      EXPECT_EQ(StableRows(r.out), StableRows(plain.out)) << how;
      // Reports name standard input as <stdin>, and the < in the command text tells which runs use
      // it.
      const std::string shown = how.find('<') != std::string::npos ? "<stdin>" : file;
      EXPECT_THAT(r.err, HasSubstr(shown + ":" + report)) << how;
      EXPECT_THAT(r.err, HasSubstr("logtool: 4 lines read, 3 rows written, 1 failed\n")) << how;
    }
  }
}

// A broken compressed input gives one report naming the file, the fault and
// its byte offset; its rows before the fault stay written, a line cut by
// the fault is not parsed, and the next inputs are still read.
TEST(LogtoolTest, ParseBrokenCompressedInput) {
  std::string gz = ReadFile(Fixture("compliance.jsonl.gz"));
  const std::string junk = Dir() + "/junk_after.jsonl.gz";
  // A complete gzip stream followed by text: the first bad byte lies right behind the last member,
  // at offset gz.size(), which is the offset the report must give.
  WriteFile(junk, gz + "junk\n");
  // `rows` counts what the broken input still gives before its fault.
  struct Case {
    std::string file, report;
    int rows;
  };
  // The first two break off after two good lines. The third holds the whole sample before the
  // junk, so it gives three rows and also reports the sample's bad line.
  const Case cases[] = {
      {Fixture("truncated.jsonl.gz"), "gzip stream truncated at byte 435", 2},
      {Fixture("corrupt.jsonl.zst"), "zstd data corrupt at byte 351: Data corruption detected", 2},
      {junk, fmt::format("not gzip data after the last member, at byte {}", gz.size()), 3},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2}) {
      Outcome r = Logtool(fmt::format("parse -threads {} Compliance.History '{}' '{}'", threads, c.file, kSample));
      EXPECT_EQ(r.status, 1) << c.file;
      std::vector<std::string> errs = Lines(r.err);
      std::vector<std::string> want_errs;
      if (c.rows == 3) want_errs.push_back(c.file + ":" + "3: log event \"Compliance.History\" validation failed");
      want_errs.push_back(fmt::format("logtool: cannot read {}: {}", c.file, c.report));
      want_errs.push_back(kSample + ":3: log event \"Compliance.History\" validation failed");
      // One more than expected_errs would hold: the summary, which is compared in full below.
      ASSERT_EQ(errs.size(), want_errs.size() + 1) << r.err;
      for (size_t i = 0; i < want_errs.size(); ++i) EXPECT_THAT(errs[i], StartsWith(want_errs[i])) << c.file;
      const int lines = c.rows == 3 ? 4 : 2;
      // The intact sample after the broken file adds 4 lines, 3 rows and 1 failure. With the junk
      // file that makes 8 lines, 6 rows and 4 - 3 + 1 = 2 failed; with a file cut after two lines,
      // 6 lines, 5 rows and 1 failed.
      EXPECT_EQ(errs.back(), fmt::format("logtool: {} lines read, {} rows written, {} failed", lines + 4, c.rows + 3,
                                         lines - c.rows + 1));
      std::vector<std::string> rows = Lines(r.out);
      ASSERT_EQ(rows.size(), static_cast<size_t>(c.rows + 3));
      EXPECT_THAT(rows[0], HasSubstr(R"("policyId":"AWS.S3.Bucket.EncryptionEnabled")"));
    }
  }
}

// A line over -max-line-bytes is one failure, wherever it lies and however
// long it is; the lines after it are read as usual.
TEST(LogtoolTest, MaxLineBytes) {
  Outcome fixture = Logtool("parse -max-line-bytes 1000 Compliance.History '" + Fixture("overlong.jsonl") + "'");
  EXPECT_EQ(fixture.status, 1);
  EXPECT_EQ(Lines(fixture.out).size(), 2u);
  EXPECT_THAT(fixture.err, HasSubstr("overlong.jsonl:2: line longer than 1000 bytes (-max-line-bytes): not parsed\n"));
  EXPECT_THAT(fixture.err, HasSubstr("3 lines read, 2 rows written, 1 failed"));

  // Long lines among many short ones, across batches: one in the middle, one
  // just over the cap, one at the end without a line feed; a line of exactly
  // the cap is parsed (and fails, not being JSON).
  const size_t cap = 100000;
  std::string input;
  for (int i = 1; i <= 3000; ++i) {
    if (i == 500) {
      input += std::string(5 * cap, 'x');
    } else if (i == 999) {
      input += std::string(cap, 'y');
    } else if (i == 2001) {
      // One byte over the cap, the smallest length that is refused unparsed.
      input += std::string(cap + 1, '{');
    } else if (i == 3000) {
      // The break skips the line ending below, so the input ends inside a line that is too long.
      input += std::string(3 * cap, ' ');
      break;
    } else {
      input += ComplianceLine(i);
    }
    input += i % 2 == 0 ? "\r\n" : "\n";
  }
  const std::string file = Dir() + "/long_lines.jsonl";
  WriteFile(file, input);
  WriteFile(file + ".gz", GzipMember(input));
  // The compressed copy is read through the decoder and must give the same reports and counts as
  // the plain file.
  for (const std::string& in : {file, file + ".gz"}) {
    for (int threads : {1, 3}) {
      Outcome r =
          Logtool(fmt::format("parse -threads {} -max-line-bytes {} Compliance.History '{}'", threads, cap, in));
      EXPECT_EQ(r.status, 1) << in;
      std::vector<std::string> errs = Lines(r.err);
      // Four failures and the summary. The three lines over the cap are compared whole, the
      // parser's message only at its start.
      ASSERT_EQ(errs.size(), 5u) << in << "\n" << r.err;
      const std::string too_long = fmt::format(": line longer than {} bytes (-max-line-bytes): not parsed", cap);
      EXPECT_EQ(errs[0], in + ":500" + too_long) << threads;
      EXPECT_THAT(errs[1], StartsWith(in + ":999: failed to read")) << threads;
      EXPECT_EQ(errs[2], in + ":2001" + too_long) << threads;
      EXPECT_EQ(errs[3], in + ":3000" + too_long) << threads;
      EXPECT_EQ(errs[4], "logtool: 3000 lines read, 2996 rows written, 4 failed");
      EXPECT_EQ(Lines(r.out).size(), 2996u);
    }
  }
}

// Memory stays bounded whatever the lines: a line of 10 GB of one byte,
// compressed to a few megabytes, is one failed line, and the next line still
// becomes a row; lines just under the cap parsed on several threads.
TEST(LogtoolTest, CompressedLongLinesStayBounded) {
  // 16 MiB without a line feed: however many copies follow one another, they are one line, already
  // as long as the default cap after the first.
  const std::string block(16 << 20, 'a');
  // A little over 15 MiB, so it stays under the default cap of 16 MiB and has to be held and
  // parsed in full.
  const std::string wide_line = R"({"changeType":"CREATED","integrationId":"i","integrationLabel":"l",)"
                                R"("lastUpdated":"2024-05-01T10:00:00Z","resource":{"Blob":")" +
                                std::string(15 << 20, 'x') + "\"}}\n";
  // 16777216 is 16 << 20, the default of -max-line-bytes, which these runs do not set.
  const std::string too_long = "<stdin>:1: line longer than 16777216 bytes (-max-line-bytes): not parsed\n";
  // The file is `piece` written `pieces` times and then `end`. `rows` is what wc must count, and
  // `report` the text that standard error must contain.
  struct Case {
    std::string name, type, piece, end;
    int pieces;
    size_t rows;
    std::string report;
  };
  const Case cases[] = {
      {"bomb.gz", "Compliance.History", GzipMember(block), GzipMember("\n" + ComplianceLine(1) + "\n"), 640, 1,
       too_long + "logtool: 2 lines read, 1 rows written, 1 failed\n"},  // 10 GiB
      {"bomb.zst", "Compliance.History", ZstdFrame(block), ZstdFrame("\n" + ComplianceLine(1) + "\n"), 128, 1,
       too_long + "logtool: 2 lines read, 1 rows written, 1 failed\n"},  // 2 GiB
      {"wide.gz", "Resource.History", GzipMember(wide_line), "", 12, 12,
       "logtool: 12 lines read, 12 rows written, 0 failed\n"},
  };
  for (const Case& c : cases) {
    const std::string file = Dir() + "/" + c.name;
    {
      std::ofstream f(file, std::ios::binary);
      // One compressed block is written over and over, so the test itself never holds the whole
      // input.
      for (int i = 0; i < c.pieces; ++i) f.write(c.piece.data(), static_cast<std::streamsize>(c.piece.size()));
      f.write(c.end.data(), static_cast<std::streamsize>(c.end.size()));
    }
    // GNU time writes the peak resident size in KB to standard error, where it stands beside
    // logtool's own reports. wc keeps the large rows out of the test's memory. The pipeline's
    // status is wc's, so it is not checked.
    Outcome r =
        Shell(fmt::format("/usr/bin/time -f 'peak %M KB' {{bin}} parse -threads 3 {} <'{}' | wc -l", c.type, file));
    EXPECT_EQ(r.out, fmt::format("{}\n", c.rows)) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.report)) << c.name;
    std::smatch peak;
    ASSERT_TRUE(std::regex_search(r.err, peak, std::regex("peak ([0-9]+) KB"))) << r.err;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping takes far more
    // The limit is 200 MiB, given in KB to match %M. A decoded line held whole would go far beyond
    // it for the first two files.
    EXPECT_LT(std::stol(peak[1]), 200 * 1024) << c.name;
#endif
    // Removed at once and not at exit, so that the files do not pile up while the other cases run.
    std::remove(file.c_str());
  }
}

TEST(LogtoolTest, UsageErrors) {
  struct Case {
    std::string args, want;
  };
  // The number cases cover text that is no number, one out of range, one with a unit behind it and
  // an empty one. "-threads" after the name shows that options are still recognized there, and
  // "data.audit" that log type names are case-sensitive.
  const Case cases[] = {
      {"", "missing command"},
      {"frobnicate", "unknown command \"frobnicate\""},
      {"parse", "parse needs a log type name"},
      {"parse -threads 0 Data.Audit", "invalid -threads \"0\""},
      {"parse -threads x Data.Audit", "invalid -threads \"x\""},
      {"parse -max-line-bytes 0 Data.Audit", "invalid -max-line-bytes \"0\": want a positive number of bytes"},
      {"parse -max-line-bytes -5 Data.Audit", "invalid -max-line-bytes \"-5\""},
      {"parse -max-line-bytes 1MB Data.Audit", "invalid -max-line-bytes \"1MB\""},
      {"parse -max-line-bytes= Data.Audit", "invalid -max-line-bytes \"\""},
      {"parse -bogus 1 Data.Audit", "flag provided but not defined: -bogus"},
      {"parse Data.Audit -threads", "flag needs an argument: -threads"},
      {"parse No.Such.Type", "unknown log type \"No.Such.Type\""},
      {"schema -format xml Data.Audit", "invalid -format \"xml\""},
      {"schema", "schema needs exactly one log type name"},
      {"schema data.audit", "unknown log type \"data.audit\""},
      {"list extra", "list takes no arguments"},
  };
  for (const Case& c : cases) {
    Outcome r = Logtool(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_THAT(r.err, HasSubstr(c.want)) << c.args;
    // A refused command line must leave standard output empty, since a caller may be piping it
    // onward.
    EXPECT_EQ(r.out, "") << c.args;
  }
  Outcome v = Logtool("-version");
  EXPECT_EQ(v.status, 0);
  // MatchesRegex has to match the whole output, so nothing may stand before or after the one
  // version line.
  EXPECT_THAT(v.out, ::testing::MatchesRegex("logtool [0-9]+\\.[0-9]+\\.[0-9]+ \\([^()\n]+\\)\n"));
  EXPECT_EQ(v.err, "");
  // Help that was asked for is a success and goes to standard output, with or without a command;
  // for schema it also works ahead of the name.
  for (const char* help : {"-h", "parse -h", "schema -help Data.Audit", "list -h"}) {
    Outcome h = Logtool(help);
    EXPECT_EQ(h.status, 0) << help;
    EXPECT_THAT(h.out, StartsWith("usage: logtool")) << help;
  }
}

// ---- s3:// inputs, read from the S3 stand-in on loopback ----

std::string Base64(std::string_view in) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Packs three bytes into 24 bits, which are then cut into four groups of six. The casts to
    // uint8_t keep bytes from 0x80 up from being sign-extended into the higher bits.
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<uint8_t>(in[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    // Padding replaces the groups for which there is no input byte. "M" is 0x4d, so v is 0x4d0000:
    // the first two groups are 19 and 16, and the result is "TQ==".
    out += i + 1 < in.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// `count` lines numbered from `first`, each ended by a line feed, so that pieces can be joined:
// (10, 3) gives ids 10, 11 and 12.
std::string ComplianceLines(int first, int count, std::string_view id = "id-") {
  std::string out;
  for (int i = first; i < first + count; ++i) out += ComplianceLine(i, "PASS", id) + "\n";
  return out;
}

// The lines of `text` that end within its first `bytes`.
std::string WholeLinesWithin(const std::string& text, size_t bytes) {
  // rfind looks at the index bytes - 1 and before it, so a line feed that is the last of those
  // bytes still counts. For "ab\ncd\n" and 5 bytes it finds index 2 and keeps "ab\n". With no line
  // feed npos + 1 is 0 and the result is empty. `bytes` must be at least 1, as 0 would wrap around
  // and search the whole text.
  return text.substr(0, text.rfind('\n', bytes - 1) + 1);
}

// An object of the stand-in, and its bytes as a local file too.
struct StoredObject {
  std::string key, data, faults;  // faults: the stand-in's JSON, or empty
};

// Carries its own line feed and counts as one failed line wherever it is put in.
const std::string kBadLine = "not json at all\n";
const std::string kEncodedKey = "odd/a b+c%d \xc3\xa9\xe2\x80\xae~*.jsonl";  // with U+202E, a bidi override

const std::vector<StoredObject>& Objects() {
  // The numbers differ from object to object, so a row's id tells which object it came from. The
  // objects under day/ hold 4 + 5 + 4 + 1 + 2 + 2 + 1 = 19 lines; with the one bad line in
  // day/a.jsonl that makes 18 rows, the figures that the tests below expect.
  static const std::vector<StoredObject> objects = {
      {"day/a.jsonl", ComplianceLines(0, 2) + kBadLine + ComplianceLines(2, 1), ""},
      {"day/b.jsonl.gz", GzipMember(ComplianceLines(10, 3)) + GzipMember(ComplianceLines(13, 2)), ""},
      {"day/c.jsonl.zst", ZstdFrame(ComplianceLines(20, 4)), ""},
      {"day/d.jsonl", ComplianceLines(30, 1), ""},
      {"day/e.jsonl", ComplianceLines(40, 2), ""},
      {"day/f.jsonl", ComplianceLines(50, 2), ""},
      {"day/g.jsonl", ComplianceLines(60, 1), ""},
      {kEncodedKey, ComplianceLines(70, 1) + kBadLine, ""},
      {"cut/big.jsonl.gz", GzipMember(ComplianceLines(1000, 6000, "resumed-")),
       R"({"cut_after": 20000, "cut_times": 2})"},
      {"changed/x.jsonl", ComplianceLines(100, 40), R"({"cut_after": 3000, "cut_times": 1, "change_after": 1})"},
      {"changed/y.jsonl", ComplianceLines(200, 2), ""},
      {"tries/x.jsonl", ComplianceLines(300, 40), R"({"cut_after": 1000, "cut_times": 9})"},
      {"denied/x.jsonl", ComplianceLines(400, 2), R"({"error": "AccessDenied"})"},
      {"denied/y.jsonl", ComplianceLines(500, 2), ""},
  };
  return objects;
}

const std::string& DataOf(std::string_view key) {
  for (const StoredObject& o : Objects()) {
    if (o.key == key) return o.data;
  }
  // An unknown key is a slip in the test itself, so it stops the program instead of comparing
  // against empty data.
  std::abort();
}

class S3InputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string json = R"({"buckets": {"private": {"denied": true}, "logs": {"objects": {)";
    for (const StoredObject& o : Objects()) {
      // The text ends in { only before the first object; after one it ends in }, and a comma is
      // due.
      if (json.back() != '{') json += ",\n";
      json += fmt::format(R"("{}": {{"base64": "{}"{}}})", o.key, Base64(o.data),
                          o.faults.empty() ? "" : ", \"faults\": " + o.faults);
    }
    // Closes the objects, the bucket, the list of buckets and the document. This is a plain
    // literal and no format string, so the four braces are four braces.
    json += "}}}}";
    WriteFile(Dir() + "/objects.json", json);
    // With --max-keys 3 the seven keys under day/ need three list pages, of 3, 3 and 1 keys, so
    // the tests also cover following a listing from page to page.
    auto standin = sorvik::awstesting::StandinProcess::Start(
        "s3_standin.py", {"--objects", Dir() + "/objects.json", "--max-keys", "3", "--region", "us-west-2", "--record",
                          Dir() + "/requests.jsonl"});
    ASSERT_TRUE(standin.ok()) << standin.error().message();
    // Kept as a raw pointer so that the process ends in TearDownTestSuite and not at some point of
    // static destruction. If the start fails it stays null, and SetUp then fails each test.
    standin_ = standin->release();
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(standin_, nullptr);
    env_.Set("AWS_ENDPOINT_URL_S3", standin_->url());
    env_.Set("AWS_CONFIG_FILE", env_.WriteFile("aws/config", "[default]\nregion = us-west-2\n"));
    env_.Set("AWS_SHARED_CREDENTIALS_FILE",
             env_.WriteFile("aws/credentials",
                            "[default]\naws_access_key_id = AKIDSTANDIN\naws_secret_access_key = standin-secret\n"));
  }

  // The rows that the same bytes give when read from local files.
  static std::string LocalRows(const std::vector<std::string>& contents) {
    // Writes the contents to numbered files and parses them in one run, in the given order. An
    // empty list would leave the command without a FILE and make it read standard input, so
    // callers must handle that case themselves.
    std::string args;
    for (size_t i = 0; i < contents.size(); ++i) {
      const std::string path = fmt::format("{}/local{}", Dir(), i);
      WriteFile(path, contents[i]);
      args += " '" + path + "'";
    }
    return StableRows(Shell("{bin} parse Compliance.History" + args).out);
  }

  static sorvik::awstesting::StandinProcess* standin_;
  sorvik::awstesting::ScopedAwsEnv env_;
};

sorvik::awstesting::StandinProcess* S3InputTest::standin_ = nullptr;

// Each run reads objects, prefixes and local inputs in command-line order;
// the rows are those of the same bytes read from local files, and standard
// error holds exactly the expected lines (their starts: the service's
// messages end in a request id), escaped, with no secret among them.
TEST_F(S3InputTest, ReadsObjectsAndPrefixes) {
  const std::string local = Dir() + "/plain.jsonl";
  WriteFile(local, ComplianceLines(900, 2));
  const std::string bad_config = Dir() + "/bad_config";
  // The section header is not closed, which makes the file unreadable as an AWS configuration.
  WriteFile(bad_config, "[default\n");
  // The lines before the fault stay (the stand-in cuts after 3000 bytes,
  // and after 1000 more at each resume).
  const std::string changed_rows = WholeLinesWithin(DataOf("changed/x.jsonl"), 3000);
  // The first body ends after 1000 bytes and three resumes bring 1000 more each, so 4000 bytes
  // arrive. Nine cuts are set up, more than the resumes allowed, so the read cannot get through.
  const std::string tried_rows = WholeLinesWithin(DataOf("tries/x.jsonl"), 4000);
  auto LineCount = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
  // For runs without a failed line, where both counts are the same n. The counts are computed
  // because they depend on where a cut falls among the lines.
  auto Summary = [](int64_t n) { return fmt::format("logtool: {} lines read, {} rows written, 0 failed", n, n); };
  // The name is put through the same escaping that the program applies, as the key holds a
  // character that must not be printed raw.
  const std::string encoded_name = sorvik::log::TerminalSafe("s3://logs/" + kEncodedKey);
  std::vector<std::string> day;
  // Collects the data in the order of the letters, which is the key order in which S3 lists the
  // prefix.
  for (char c = 'a'; c <= 'g'; ++c) {
    for (const StoredObject& o : Objects()) {
      if (o.key.starts_with(fmt::format("day/{}.", c))) day.push_back(o.data);
    }
  }
  struct Case {
    std::string name, command;          // shell text: {bin} parse Compliance.History <command>
    std::vector<std::string> contents;  // of the inputs, in order, as far as they are read
    int status;
    std::vector<std::string> err;  // the lines' starts, the summary's too
  };
  // Several cases expect status 1 along with "0 failed": an object or location that cannot be read
  // fails the run but is not a failed line. `contents` holds just the part that still arrives, so
  // for a cut object it ends with the last whole line before the fault. Reports are listed in the
  // order of the arguments, with the summary last.
  const Case cases[] = {
      {"one object",
       "s3://logs/day/a.jsonl",
       {DataOf("day/a.jsonl")},
       1,
       {"s3://logs/day/a.jsonl:3: ", "logtool: 4 lines read, 3 rows written, 1 failed"}},
      {"a prefix over three list pages",
       "s3://logs/day/",
       day,
       1,
       {"s3://logs/day/a.jsonl:3: ", "logtool: 19 lines read, 18 rows written, 1 failed"}},
      {"a prefix without its slash, on two threads",
       "-threads 2 s3://logs/day",
       day,
       1,
       {"s3://logs/day/a.jsonl:3: ", "logtool: 19 lines read, 18 rows written, 1 failed"}},
      {"gzip and zstd objects",
       "s3://logs/day/b.jsonl.gz s3://logs/day/c.jsonl.zst",
       {DataOf("day/b.jsonl.gz"), DataOf("day/c.jsonl.zst")},
       0,
       {"logtool: 9 lines read, 9 rows written, 0 failed"}},
      {"a key that needs encoding, named escaped",
       "'s3://logs/" + kEncodedKey + "'",
       {DataOf(kEncodedKey)},
       1,
       {encoded_name + ":2: ", "logtool: 2 lines read, 1 rows written, 1 failed"}},
      {"mixed with local inputs, in order",
       "'" + local + "' s3://logs/day/b.jsonl.gz - s3://logs/day/d.jsonl <'" + local + "'",
       {ComplianceLines(900, 2), DataOf("day/b.jsonl.gz"), ComplianceLines(900, 2), DataOf("day/d.jsonl")},
       0,
       {"logtool: 10 lines read, 10 rows written, 0 failed"}},
      {"a gzip body cut twice, resumed",
       "-threads 2 s3://logs/cut/big.jsonl.gz",
       {DataOf("cut/big.jsonl.gz")},
       0,
       {"logtool: 6000 lines read, 6000 rows written, 0 failed"}},
      {"an object changed while read",
       "s3://logs/changed/",
       {changed_rows, DataOf("changed/y.jsonl")},
       1,
       {"logtool: cannot read s3://logs/changed/x.jsonl: the object changed while it was read, at byte 3000: "
        "PreconditionFailed: At least one of the pre-conditions you specified did not hold",
        Summary(LineCount(changed_rows) + 2)}},
      {"resumes run out",
       "s3://logs/tries/x.jsonl s3://logs/day/d.jsonl",
       {tried_rows, DataOf("day/d.jsonl")},
       1,
       {"logtool: cannot read s3://logs/tries/x.jsonl: reading stopped at byte 4000 after 3 resumes: ",
        Summary(LineCount(tried_rows) + 1)}},
      {"GetObject refused",
       "s3://logs/denied/",
       {DataOf("denied/y.jsonl")},
       1,
       {"logtool: cannot read s3://logs/denied/x.jsonl at byte 0: AccessDenied: Access Denied",
        "logtool: 2 lines read, 2 rows written, 0 failed"}},
      {"locations that resolve to nothing",
       "s3://nosuch/x '" + local + "' s3://private/ s3://logs/none/ s3://logs/day/d.jsonl 's3://'",
       {ComplianceLines(900, 2), DataOf("day/d.jsonl")},
       1,
       {"logtool: s3://nosuch/x: NoSuchBucket: The specified bucket does not exist",
        "logtool: s3://private/: AccessDenied: Access Denied",
        "logtool: s3://logs/none/: no object at or under the location",
        "logtool: invalid S3 location \"s3://\": no bucket", "logtool: 3 lines read, 3 rows written, 0 failed"}},
      {"no credentials",
       "AWS_SHARED_CREDENTIALS_FILE=/nonexistent {bin} parse Compliance.History "
       "s3://logs/day/d.jsonl '" +
           local + "'",
       {ComplianceLines(900, 2)},
       1,
       {"logtool: s3://logs/day/d.jsonl: NoCredentialProviders: ", "logtool: 2 lines read, 2 rows written, 0 failed"}},
      {"expired credentials",
       "AWS_ACCESS_KEY_ID=AKIDSTANDIN AWS_SECRET_ACCESS_KEY=standin-secret AWS_SESSION_TOKEN=expired "
       "{bin} parse Compliance.History s3://logs/day/d.jsonl",
       {},
       1,
       {"logtool: s3://logs/day/d.jsonl: ExpiredToken: The provided token has expired.",
        "logtool: 0 lines read, 0 rows written, 0 failed"}},
      {"-region wins over the environment",
       "AWS_REGION=eu-west-1 {bin} parse -region us-west-2 Compliance.History s3://logs/day/d.jsonl",
       {DataOf("day/d.jsonl")},
       0,
       {"logtool: 1 lines read, 1 rows written, 0 failed"}},
      {"the environment's region",
       "AWS_REGION=eu-west-1 {bin} parse Compliance.History s3://logs/day/d.jsonl",
       {},
       1,
       {"logtool: s3://logs/day/d.jsonl: SignatureDoesNotMatch: ", "logtool: 0 lines read, 0 rows written, 0 failed"}},
      {"a broken AWS configuration fails only s3:// inputs",
       "AWS_CONFIG_FILE='" + bad_config + "' {bin} parse Compliance.History s3://logs/day/d.jsonl '" + local + "'",
       {ComplianceLines(900, 2)},
       1,
       {"logtool: s3://logs/day/d.jsonl: ", "logtool: 2 lines read, 2 rows written, 0 failed"}},
      {"a local run reads no AWS configuration",
       "AWS_CONFIG_FILE='" + bad_config + "' {bin} parse Compliance.History '" + local + "'",
       {ComplianceLines(900, 2)},
       0,
       {"logtool: 2 lines read, 2 rows written, 0 failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A command that names {bin} itself is used whole, which lets it put variables in front of the
    // program or -region before the log type.
    const std::string text =
        c.command.find("{bin}") != std::string::npos ? c.command : "{bin} parse Compliance.History " + c.command;
    Outcome r = Shell(text);
    EXPECT_EQ(r.status, c.status);
    // With no contents the expected output is written as "", since LocalRows would then run the
    // program without a FILE.
    EXPECT_EQ(StableRows(r.out), c.contents.empty() ? "" : LocalRows(c.contents));
    const std::vector<std::string> got = Lines(r.err);
    // An exact count, so that an unexpected extra message fails the case; the starts below could
    // not show it.
    ASSERT_EQ(got.size(), c.err.size()) << r.err;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_THAT(got[i], StartsWith(c.err[i]));
      // Escaping a line that is already escaped must change nothing, so a difference means that a
      // raw control or bidi character got through.
      EXPECT_EQ(sorvik::log::TerminalSafe(got[i]), got[i]) << "unescaped text on standard error";
    }
    EXPECT_THAT(r.err, Not(HasSubstr("standin-secret")));
  }
}

// Parquet from a prefix, read back with DuckDB: every row of every object,
// in key order.
TEST_F(S3InputTest, ParquetFromAPrefix) {
  const std::string out = Dir() + "/day.parquet";
  Outcome r = Shell("{bin} parse -format parquet -o '" + out + "' Compliance.History s3://logs/day/");
  // The bad line sets the status to 1, but the file must still be completed with the other rows.
  ASSERT_EQ(r.status, 1) << r.err;  // day/a.jsonl's bad line
  EXPECT_THAT(r.err, HasSubstr("logtool: 19 lines read, 18 rows written, 1 failed"));
  // SORVIK_SOURCE_DIR has to be set in the test's environment to find the script. The query stands
  // in double quotes for the shell, so that the path can keep the single quotes that SQL needs.
  Outcome q = Shell(fmt::format("node '{}/scripts/duckdb_query.mjs' \"SELECT integrationId FROM '{}'\"",
                                std::getenv("SORVIK_SOURCE_DIR"), out));
  // The script's status 3 is taken to mean that DuckDB is not installed; the test is then skipped,
  // while another non-zero status fails it below.
  if (q.status == 3) GTEST_SKIP() << "DuckDB is not installed (scripts/setup.sh): " << q.err;
  ASSERT_EQ(q.status, 0) << q.err;
  std::string want;
  // The ids of the good lines of day/a to day/g, 18 in all. The query prints one array per row,
  // and since the texts are compared whole, a row out of order fails as surely as one that was
  // lost.
  for (int id : {0, 1, 2, 10, 11, 12, 13, 14, 20, 21, 22, 23, 30, 40, 41, 50, 51, 60}) {
    want += fmt::format("[\"id-{}\"]\n", id);
  }
  EXPECT_EQ(q.out, want);
}

}  // namespace
