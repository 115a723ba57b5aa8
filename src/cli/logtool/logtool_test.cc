// Runs the built logtool program and checks its output and exit status.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/startup/startup.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string Dir() { return ::testing::TempDir(); }

// Runs a shell command line; its status and the two files its output went to.
Outcome RunShell(const std::string& cmd, const std::string& out, const std::string& err) {
  int rc = std::system(cmd.c_str());
  Outcome r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = ReadFile(out);
  r.err = ReadFile(err);
  return r;
}

// `args` is shell text; standard input comes from `input` (or /dev/null).
Outcome Logtool(const std::string& args, const std::string* input = nullptr) {
  std::string in = "/dev/null";
  if (input != nullptr) {
    in = Dir() + "/logtool_stdin";
    WriteFile(in, *input);
  }
  std::string out = Dir() + "/logtool_stdout", err = Dir() + "/logtool_stderr";
  std::string cmd = fmt::format("'{}' {} <'{}' >'{}' 2>'{}'", LOGTOOL_BINARY, args, in, out, err);
  return RunShell(cmd, out, err);
}

// Runs shell text in which {bin} names the program; standard error is
// captured, standard output only when the text does not redirect it.
Outcome Shell(const std::string& text) {
  std::string out = Dir() + "/logtool_stdout", err = Dir() + "/logtool_stderr";
  WriteFile(out, "");
  std::string cmd = fmt::format("{{ {}; }} 2>'{}'", fmt::format(fmt::runtime(text), fmt::arg("bin", LOGTOOL_BINARY)), err);
  if (text.find('>') == std::string::npos) cmd += fmt::format(" >'{}'", out);
  return RunShell(cmd, out, err);
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

const std::string kSample = std::string(LOGTOOL_TESTDATA) + "/compliance.jsonl";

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
  for (const char* want : {"Compliance.History +cloudsecurity +Contains Cloud Security compliance snapshots",
                           "Resource.History +cloudsecurity", "Correlation.Signals +correlation",
                           "Correlation.Errors +correlation", "Data.Audit +system",
                           "Classification.Failures +system"}) {
    EXPECT_THAT(r.out, ::testing::ContainsRegex(want));
  }
  EXPECT_EQ(Lines(r.out).size(), 7u);
}

// The listing shows exactly the log types of start-up's one group list.
TEST(LogtoolTest, ListReadsStartUpsGroups) {
  sorvik::app::RunStartup();
  std::vector<std::string> want;
  for (const auto& group : sorvik::app::LogTypeGroups()) {
    for (const auto& entry : group->Entries()) {
      want.push_back(fmt::format("{} {}", entry->Name(), group->Name()));
    }
  }
  ASSERT_FALSE(want.empty());
  Outcome r = Logtool("list");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got;
  for (const std::string& line : Lines(r.out)) {
    std::istringstream fields(line);
    std::string name, group;
    fields >> name >> group;
    if (name != "NAME") got.push_back(name + " " + group);
  }
  EXPECT_THAT(got, ::testing::UnorderedElementsAreArray(want));
}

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
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> rows = Lines(r.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_THAT(rows[0], HasSubstr(R"("policyId":"AWS.S3.Bucket.EncryptionEnabled")"));
  EXPECT_THAT(rows[1], HasSubstr(R"("s_any_aws_arns":["arn:aws:iam::123456789012:role/ci-deployer"])"));
  EXPECT_THAT(rows[2], HasSubstr(R"("status":"ERROR")"));
  EXPECT_THAT(r.err, HasSubstr("compliance.jsonl:3: log event \"Compliance.History\" validation failed"));
  EXPECT_THAT(r.err, HasSubstr("logtool: 4 lines read, 3 rows written, 1 failed\n"));
}

// Every line is a row or a reported failure, whatever it holds.
TEST(LogtoolTest, ParseOddLines) {
  std::string big = std::string(R"({"changeType":"CREATED","integrationId":"i","integrationLabel":"l",)") +
                    R"("lastUpdated":"2024-05-01T10:00:00Z","resource":{"Blob":")" + std::string(3 << 20, 'x') +
                    R"(","DNSName":"big.example.com"}})";
  std::string input = big + "\n" +           // 1: a line of megabytes
                      "\n" +                 // 2: blank
                      std::string("\x00\x01\xff{\"a\"", 7) + "\n" +  // 3: binary
                      "{\"changeType\":\n" +  // 4: cut short
                      "   \n" +             // 5: white space only
                      big;                   // 6: last line without a line feed
  for (int threads : {1, 2}) {
    Outcome r = Logtool(fmt::format("parse -threads {} Resource.History", threads), &input);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_THAT(rows[0], HasSubstr(R"("s_any_domain_names":["big.example.com"])"));
    EXPECT_GT(rows[1].size(), size_t{3} << 20);
    for (int line : {2, 3, 4, 5}) EXPECT_THAT(r.err, HasSubstr(fmt::format("<stdin>:{}: ", line)));
    EXPECT_THAT(r.err, Not(HasSubstr(std::string(1, '\0'))));  // control bytes are escaped
    EXPECT_THAT(r.err, HasSubstr("6 lines read, 2 rows written, 4 failed"));
  }
}

TEST(LogtoolTest, ParseInputs) {
  std::string empty = Dir() + "/empty.jsonl";
  WriteFile(empty, "");
  std::string good = Dir() + "/good.jsonl";
  WriteFile(good, ComplianceLine(1) + "\n" + ComplianceLine(2) + "\r\n");

  Outcome e = Logtool("parse Compliance.History '" + empty + "'");
  EXPECT_EQ(e.status, 0);
  EXPECT_THAT(e.err, HasSubstr("empty.jsonl is empty"));

  Outcome g = Logtool("parse Compliance.History '" + good + "' - '" + empty + "'");
  EXPECT_EQ(g.status, 0) << g.err;
  EXPECT_EQ(Lines(g.out).size(), 2u);
  EXPECT_THAT(g.err, HasSubstr("2 lines read, 2 rows written, 0 failed"));

  // A missing file and a directory are reported; the other inputs still run.
  Outcome m = Logtool("parse Compliance.History '" + Dir() + "/nope.jsonl' '" + good + "' '" + Dir() + "'");
  EXPECT_EQ(m.status, 1);
  EXPECT_THAT(m.err, HasSubstr("cannot open " + Dir() + "/nope.jsonl: No such file or directory"));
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
    int row = 0, err = 0;
    for (int i = 0; i < n; ++i) {
      if (i % 97 == 0) {
        ASSERT_THAT(errs[err++], StartsWith(fmt::format("<stdin>:{}: ", i + 1))) << threads;
      } else {
        ASSERT_THAT(rows[row++], HasSubstr(fmt::format(R"("integrationId":"id-{}",)", i))) << threads;
      }
    }
    EXPECT_EQ(row, static_cast<int>(rows.size()));
    EXPECT_THAT(r.err, HasSubstr(fmt::format("{} lines read, {} rows written, {} failed", n, row, err)));
  }
}

// Several inputs, each spanning many batches, read through files and a
// pipe: rows and reports keep input order whatever the thread count, and
// line numbers start again at 1 in each input.
TEST(LogtoolTest, ManyInputsKeepOrder) {
  const std::string a = Dir() + "/many_a.jsonl", s = Dir() + "/many_stdin.jsonl";
  const std::string empty = Dir() + "/many_empty.jsonl", missing = Dir() + "/many_missing.jsonl";
  std::string a_text, s_text;
  for (int i = 1; i <= 12000; ++i) a_text += ComplianceLine(i, i % 1000 == 0 ? "WARN" : "PASS", "a-") + "\n";
  for (int i = 1; i <= 8000; ++i) {
    s_text += ComplianceLine(i, i % 777 == 0 ? "WARN" : "PASS", "s-");
    if (i < 8000) s_text += "\n";  // the last line has no line feed
  }
  WriteFile(a, a_text);
  WriteFile(s, s_text);
  WriteFile(empty, "");

  // What each input adds, in order: rows by id, then report prefixes.
  std::vector<std::string> want_rows, want_errs;
  auto expect_input = [&](std::string_view name, std::string_view id, int n, int every) {
    for (int i = 1; i <= n; ++i) {
      if (i % every == 0) {
        want_errs.push_back(fmt::format("{}:{}: log event", name, i));
      } else {
        want_rows.push_back(fmt::format(R"("integrationId":"{}{}",)", id, i));
      }
    }
  };
  expect_input(a, "a-", 12000, 1000);
  want_errs.push_back("logtool: cannot open " + missing + ": No such file or directory");
  want_errs.push_back("logtool: " + empty + " is empty: no lines to parse");
  expect_input("<stdin>", "s-", 8000, 777);
  want_errs.push_back("logtool: cannot read " + Dir() + ": Is a directory");
  expect_input(a, "a-", 12000, 1000);
  const int failed = 12 + 10 + 12;
  want_errs.push_back(fmt::format("logtool: 32000 lines read, {} rows written, {} failed", 32000 - failed, failed));

  for (int threads : {1, 2, 5}) {
    Outcome r = Shell(fmt::format("cat '{}' | {{bin}} parse -threads {} Compliance.History '{}' '{}' '{}' - '{}' '{}'", s,
                                  threads, a, missing, empty, Dir(), a));
    EXPECT_EQ(r.status, 1) << threads;
    std::vector<std::string> rows = Lines(r.out), errs = Lines(r.err);
    ASSERT_EQ(rows.size(), want_rows.size()) << threads;
    ASSERT_EQ(errs.size(), want_errs.size()) << threads << "\n" << r.err.substr(0, 2000);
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
    Outcome r = Shell(fmt::format("{{bin}} parse -threads {} Compliance.History '{}' >/dev/full", threads, in));
    EXPECT_EQ(r.status, 1) << threads;
    EXPECT_THAT(r.err, HasSubstr("logtool: cannot write rows: No space left on device")) << threads;
    EXPECT_THAT(r.err, Not(HasSubstr("rows written"))) << threads;
  }
}

TEST(LogtoolTest, UsageErrors) {
  struct Case {
    std::string args, want;
  };
  const Case cases[] = {
      {"", "missing command"},
      {"frobnicate", "unknown command \"frobnicate\""},
      {"parse", "parse needs a log type name"},
      {"parse -threads 0 Data.Audit", "invalid -threads \"0\""},
      {"parse -threads x Data.Audit", "invalid -threads \"x\""},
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
    EXPECT_EQ(r.out, "") << c.args;
  }
  Outcome v = Logtool("-version");
  EXPECT_EQ(v.status, 0);
  EXPECT_THAT(v.out, ::testing::MatchesRegex("logtool [0-9]+\\.[0-9]+\\.[0-9]+ \\([^()\n]+\\)\n"));
  EXPECT_EQ(v.err, "");
  for (const char* help : {"-h", "parse -h", "schema -help Data.Audit", "list -h"}) {
    Outcome h = Logtool(help);
    EXPECT_EQ(h.status, 0) << help;
    EXPECT_THAT(h.out, StartsWith("usage: logtool")) << help;
  }
}

}  // namespace
