// Runs the built logtool program and checks its output and exit status.
#include <sys/wait.h>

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
#include "cli/inputstream/testcompress.h"

namespace {

using ::testing::HasSubstr;
using sorvik::inputstream::testing::GzipMember;
using sorvik::inputstream::testing::ZstdFrame;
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

// A directory of this test process's own, removed at exit, so that runs side
// by side (two build trees, ctest -j) never read each other's output.
class OwnTempDir {
 public:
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

const std::string& Dir() {
  static const OwnTempDir dir;
  return dir.path();
}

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

std::string Fixture(std::string_view name) { return fmt::format("{}/{}", LOGTOOL_TESTDATA, name); }

const std::string kSample = Fixture("compliance.jsonl");

// Rows without what changes from run to run: the row ID and the parse time.
std::string StableRows(const std::string& rows) {
  static const std::regex volatile_members(R"("s_row_id":"[^"]*"|"s_parse_time":"[^"]*")");
  return std::regex_replace(rows, volatile_members, "");
}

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
  sorvik::bootstrap::RunStartup();
  std::vector<std::string> want;
  for (const auto& group : sorvik::bootstrap::LogTypeGroups()) {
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

// Standard error quotes the input and names files: neither may drive the
// terminal. Bidi overrides, C1 controls (CSI), C0 controls and invalid UTF-8
// come out as visible escapes, in the quoted line, in file names and in
// the command line's own errors.
TEST(LogtoolTest, TerminalTextIsEscaped) {
  const std::string rlo = "\xe2\x80\xae", csi = "\xc2\x9b", esc = "\x1b";
  const std::string hostile = rlo + csi + esc + "[2J\xff";
  const std::string file = Dir() + "/evil" + hostile + ".jsonl";
  WriteFile(file, "{\"changeType\":\"" + hostile + "\n");
  Outcome r = Logtool("parse Compliance.History '" + file + "' '" + Dir() + "/missing" + hostile + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(Dir() + "/evil\\u202e\\u009b\\x1b[2J\\xff.jsonl:1: "));
  EXPECT_THAT(r.err, HasSubstr("cannot open " + Dir() + "/missing\\u202e\\u009b\\x1b[2J\\xff: "));

  Outcome u = Logtool("parse -threads '" + hostile + "' Compliance.History");
  EXPECT_EQ(u.status, 2);
  EXPECT_THAT(u.err, HasSubstr("\\u202e"));

  for (const Outcome* o : {&r, &u}) {
    for (const std::string& raw : {rlo, csi, esc, std::string("\xff")}) {
      EXPECT_EQ(o->err.find(raw), std::string::npos) << o->err;
    }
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
  const std::string a = Dir() + "/many_a.jsonl", s = Dir() + "/many_stdin.jsonl.zst";
  const std::string a_gz = Dir() + "/many_a.jsonl.gz";
  const std::string empty = Dir() + "/many_empty.jsonl", missing = Dir() + "/many_missing.jsonl";
  std::string a_text, s_text;
  for (int i = 1; i <= 12000; ++i) a_text += ComplianceLine(i, i % 1000 == 0 ? "WARN" : "PASS", "a-") + "\n";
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
  const int failed = 12 + 10 + 12;
  want_errs.push_back(fmt::format("logtool: 32000 lines read, {} rows written, {} failed", 32000 - failed, failed));

  for (int threads : {1, 2, 5}) {
    Outcome r = Shell(fmt::format("cat '{}' | {{bin}} parse -threads {} Compliance.History '{}' '{}' '{}' - '{}' '{}'", s,
                                  threads, a_gz, missing, empty, Dir(), a));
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

// Compressed files and standard input give the rows and reports of the
// plain file, whatever the thread count.
TEST(LogtoolTest, ParseCompressedInput) {
  Outcome plain = Logtool("parse Compliance.History '" + kSample + "'");
  ASSERT_EQ(plain.status, 1);
  ASSERT_EQ(Lines(plain.out).size(), 3u);
  const std::string report = "3: log event \"Compliance.History\" validation failed";
  for (const char* name : {"compliance.jsonl.gz", "members.jsonl.gz", "compliance.jsonl.zst"}) {
    const std::string file = Fixture(name);
    for (const std::string& how : {fmt::format("-threads 1 Compliance.History '{}'", file),
                                   fmt::format("-threads 2 Compliance.History '{}'", file),
                                   fmt::format("Compliance.History <'{}'", file),
                                   fmt::format("Compliance.History - <'{}'", file)}) {
      Outcome r = Shell("{bin} parse " + how);
      EXPECT_EQ(r.status, 1) << how;
      EXPECT_EQ(StableRows(r.out), StableRows(plain.out)) << how;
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
  WriteFile(junk, gz + "junk\n");
  struct Case {
    std::string file, report;
    int rows;
  };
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
      ASSERT_EQ(errs.size(), want_errs.size() + 1) << r.err;
      for (size_t i = 0; i < want_errs.size(); ++i) EXPECT_THAT(errs[i], StartsWith(want_errs[i])) << c.file;
      const int lines = c.rows == 3 ? 4 : 2;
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
      input += std::string(cap + 1, '{');
    } else if (i == 3000) {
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
  for (const std::string& in : {file, file + ".gz"}) {
    for (int threads : {1, 3}) {
      Outcome r = Logtool(fmt::format("parse -threads {} -max-line-bytes {} Compliance.History '{}'", threads, cap, in));
      EXPECT_EQ(r.status, 1) << in;
      std::vector<std::string> errs = Lines(r.err);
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
  const std::string block(16 << 20, 'a');
  const std::string wide_line = R"({"changeType":"CREATED","integrationId":"i","integrationLabel":"l",)"
                                R"("lastUpdated":"2024-05-01T10:00:00Z","resource":{"Blob":")" +
                                std::string(15 << 20, 'x') + "\"}}\n";
  const std::string too_long = "<stdin>:1: line longer than 16777216 bytes (-max-line-bytes): not parsed\n";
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
      for (int i = 0; i < c.pieces; ++i) f.write(c.piece.data(), static_cast<std::streamsize>(c.piece.size()));
      f.write(c.end.data(), static_cast<std::streamsize>(c.end.size()));
    }
    Outcome r = Shell(fmt::format("/usr/bin/time -f 'peak %M KB' {{bin}} parse -threads 3 {} <'{}' | wc -l", c.type, file));
    EXPECT_EQ(r.out, fmt::format("{}\n", c.rows)) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.report)) << c.name;
    std::smatch peak;
    ASSERT_TRUE(std::regex_search(r.err, peak, std::regex("peak ([0-9]+) KB"))) << r.err;
#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's own bookkeeping takes far more
    EXPECT_LT(std::stol(peak[1]), 200 * 1024) << c.name;
#endif
    std::remove(file.c_str());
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
