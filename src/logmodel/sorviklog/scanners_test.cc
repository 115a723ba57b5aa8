/*
 * Tests the registered scanners by name, checking which field ids and texts they write for a given
 * input, then tests the registry and MultiScanner around them. Exact expectations go through
 * Recorder, which keeps order, repeats and empty values, while the robustness and allocation tests
 * write into a ValueBuffer, which drops empties and repeats. The fixture runs the package's
 * start-up before a test body, because lookups depend on the process-wide registry it fills. The
 * binary also replaces the global allocation functions, so that the last test can measure scanning
 * into a reused buffer.
 */
#include "logmodel/sorviklog/scanners.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logmodel/sorviklog/testutil.h"
#include "logmodel/sorviklog/valuebuffer.h"

// Counts heap allocations, so that a test can show a warm scanning loop
// makes none. Only the counter's reader cares; everything else is unchanged.
namespace {
// Runs up for the whole binary, test framework included, so a test has to compare two readings and
// not look at the absolute value.
std::atomic<long> g_allocations{0};
}  // namespace

// GCC pairs the replaced operator new with free() when it inlines callers.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Relaxed order is enough: the count guards no other data, and the test takes both readings on
  // its own thread.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, but operator new must return a usable pointer for size zero, so one
  // byte is requested instead.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Has to be replaced together with operator new: the memory now comes from malloc and must go back
// through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace sorvik::sorviklog {
namespace {

using testing::Recorder;
using W = Recorder::Write;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class ScannersTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureInit(); }

  // Runs the registered scanner `name` over `input`.
  static std::vector<W> Scan(const char* name, std::string_view input) {
    // The lookup result holds the scanner pointer for the length of the call, next to a copy of
    // the declared fields that is not needed here.
    ScannerLookup found = LookupScanner(name);
    // A fatal ASSERT cannot be used in a function that returns a value, so the null check below
    // keeps the run going. A misspelt name still fails here, even for a row that expects no
    // writes.
    EXPECT_NE(found.scanner, nullptr) << name;
    Recorder rec;
    if (found.scanner) found.scanner->ScanValues(rec, input);
    return rec.writes;
  }
};

TEST_F(ScannersTest, Rules) {
  const std::string arn_ec2 = "arn:aws:ec2:us-east-1:123456789012:instance/i-0abc";
  // The session name looks like an email, so the scan yields four values: the whole ARN unchanged,
  // the account, the lower-cased address, and the user name "john.doe" without "+Ops".
  const std::string arn_sts_mail = "arn:aws:sts::123456789012:assumed-role/Role/John.Doe+Ops@Example.COM";
  // Under this role name the plain session name "jdoe" counts as a user name; arn_other has the
  // same session under the role Deploy and yields none.
  const std::string arn_sso = "arn:aws:sts::123456789012:assumed-role/AWSReservedSSO_Admin_1f/jdoe";
  const std::string arn_other = "arn:aws:sts::123456789012:assumed-role/Deploy/jdoe";
  // The user has a path in front of the name; just the last segment, "alice", is expected as the
  // user name.
  const std::string arn_iam = "arn:aws:iam::123456789012:user/division/alice";
  // Region and account are empty, so no account id is written. The colons after the fifth belong
  // to the resource and do not spoil the ARN.
  const std::string arn_s3 = "arn:aws:s3:::bucket/key:with:colons";
  const std::string upper32 = "0123456789ABCDEF0123456789ABCDEF";
  // 16 + 6 + 16 + 2 = 40 hex digits in mixed case, the length sha1 accepts; the 32 digits of
  // upper32 are refused there.
  const std::string mixed40 = "0123456789abcdefABCDEF0123456789abcdefAB";
  const std::string hex64(64, 'F');
  // Twenty groups of two digits with 19 separators make 59 bytes, still accepted; one more colon
  // is not.
  const std::string mac20 = "00:00:00:00:FE:80:00:00:00:00:00:00:02:00:5E:10:00:00:00:01";
  const struct {
    const char* scanner;
    // An owning string, because several rows build their input from temporaries by concatenation
    // or substr.
    std::string input;
    std::vector<W> want;
  } cases[] = {
      {"ip", " 10.0.0.1\t", {{1, "10.0.0.1"}}},
      {"ip", "\u3000192.168.0.1\u00a0", {{1, "192.168.0.1"}}},  // Unicode white space
      {"ip", "10.0.0.01", {}},
      {"ip", "256.1.1.1", {}},
      {"ip", "1.2.3", {}},
      {"ip", "2001:DB8:0:0:0:0:0:1", {{1, "2001:db8::1"}}},
      {"ip", "::FFFF:1.2.3.4", {{1, "::ffff:1.2.3.4"}}},
      {"ip", "fe80::1%eth0", {{1, "fe80::1%eth0"}}},
      {"ip", "1.2.3.4%eth0", {}},
      {"ip", "  ", {}},
      {"domain", "Example.COM.", {{2, "Example.COM"}}},
      {"domain", "Example.COM..", {{2, "Example.COM."}}},
      {"domain", " . ", {}},
      {"domain", "xn--bcher-kva.example", {{2, "bücher.example"}}},
      {"domain", "www.xn--bcher-kva.example", {{2, "www.xn--bcher-kva.example"}}},
      {"domain", "xn--bcher-kva.xn--a-!", {{2, "xn--bcher-kva.xn--a-!"}}},  // a label fails
      {"domain", "XN--bcher-kva.example", {{2, "XN--bcher-kva.example"}}},
      {"domain", "not a domain!", {{2, "not a domain!"}}},  // no character check
      {"hostname", "192.168.1.1", {{1, "192.168.1.1"}}},
      {"hostname", " host.example. ", {{2, "host.example"}}},
      {"hostname", "", {}},
      {"url", "https://[2001:DB8::1]:8443/path", {{1, "2001:db8::1"}}},
      {"url", " https://user@Example.com:443/x?y#z ", {{2, "Example.com"}}},
      {"url", "http://10.0.0.1/", {{1, "10.0.0.1"}}},
      {"url", "/just/a/path", {}},
      {"url", "mailto:someone@example.com", {}},
      {"url", "http://bad host/", {}},
      {"net_addr", "10.1.2.3:443", {{1, "10.1.2.3"}}},
      {"net_addr", "::1", {{1, "::1"}}},
      {"net_addr", "db.example:5432", {{2, "db.example"}}},
      {"net_addr", "[fe80::1%eth0]:22", {{1, "fe80::1%eth0"}}},
      {"net_addr", "db.example", {{2, "db.example"}}},
      {"md5", upper32, {{3, "0123456789abcdef0123456789abcdef"}}},
      {"md5", " " + upper32 + "\n", {{3, "0123456789abcdef0123456789abcdef"}}},
      {"md5", upper32.substr(1), {}},
      {"md5", upper32 + "0", {}},
      {"md5", "g" + upper32.substr(1), {}},
      {"sha1", mixed40, {{4, "0123456789abcdefabcdef0123456789abcdefab"}}},
      {"sha1", upper32, {}},
      {"sha256", hex64, {{5, std::string(64, 'f')}}},
      {"mac", "00-1A-2B-3C-4D-5E", {{13, "00-1a-2b-3c-4d-5e"}}},
      {"mac", " 0000.5E00.5301 ", {{13, "0000.5e00.5301"}}},
      {"mac", "02:00:5e:10:00:00:00:01", {{13, "02:00:5e:10:00:00:00:01"}}},
      {"mac", mac20, {{13, "00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01"}}},
      {"mac", mac20 + ":", {}},  // 60 bytes
      {"mac", "00:1a:2b:3c:4d", {}},
      {"mac", "00:1a-2b:3c:4d:5e", {}},
      {"aws_account_id", "123456789012", {{7, "123456789012"}}},
      {"aws_account_id", "123456789012 ", {}},
      {"aws_account_id", "12345678901a", {}},
      {"aws_account_id", "12345678901", {}},
      {"aws_instance_id", "i-0abc", {{8, "i-0abc"}}},
      {"aws_instance_id", " i-0abc", {}},
      {"aws_tag", "env:prod", {{10, "env:prod"}}},
      {"aws_tag", "", {{10, ""}}},
      {"serial_number", "  SN-1 ", {{15, "SN-1"}}},
      {"serial_number", " ", {}},
      {"trace_id", " 1-5f84c7a1-abc ", {{6, "1-5f84c7a1-abc"}}},
      {"username", " Alice ", {{12, "Alice"}}},
      {"actor_id", "\tu-1\n", {{14, "u-1"}}},
      {"aws_arn", arn_ec2, {{9, arn_ec2}, {7, "123456789012"}, {8, "i-0abc"}}},
      {"aws_arn",
       arn_sts_mail,
       {{9, arn_sts_mail}, {7, "123456789012"}, {11, "john.doe+ops@example.com"}, {12, "john.doe"}}},
      {"aws_arn", arn_sso, {{9, arn_sso}, {7, "123456789012"}, {12, "jdoe"}}},
      {"aws_arn", arn_other, {{9, arn_other}, {7, "123456789012"}}},
      {"aws_arn", arn_iam, {{9, arn_iam}, {7, "123456789012"}, {12, "alice"}}},
      {"aws_arn", arn_s3, {{9, arn_s3}}},
      {"aws_arn", "arn:aws:iam::1234:user/", {{9, "arn:aws:iam::1234:user/"}}},
      {"aws_arn", "arn:aws:s3::bucket", {}},  // four colons
      {"aws_arn", " " + arn_s3, {}},
      {"aws_arn_only", arn_iam, {{9, arn_iam}}},
      {"aws_arn_only", "arn:aws:s3::bucket", {}},
      {"email", "nobody", {}},
      {"email", " John.Doe@Example.COM ", {{11, "john.doe@example.com"}, {12, "john.doe"}}},
      {"email", "a+b@x.example", {{11, "a+b@x.example"}, {12, "a"}}},
      {"email", "ab@c+d", {{11, "ab@c+d"}, {12, "ab@c"}}},
      {"email", "@x", {{11, "@x"}, {12, ""}}},
      {"email", "ÄÖ@Ünï.example", {{11, "äö@ünï.example"}, {12, "äö"}}},
      {"email_only", " John.Doe@Example.COM ", {{11, "john.doe@example.com"}}},
  };
  for (const auto& c : cases) {
    // The matcher compares order and count as well as content, so an extra write fails the row.
    // The check is not fatal, so later rows still run.
    EXPECT_THAT(Scan(c.scanner, c.input), ElementsAreArray(c.want)) << c.scanner << " on \"" << c.input << "\"";
  }
}

TEST_F(ScannersTest, IPv6TextFormsOfRFC4291AndRFC5952) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      // RFC 4291 section 2.2.
      {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
      {"2001:DB8:0:0:8:800:200C:417A", "2001:db8::8:800:200c:417a"},
      {"2001:DB8::8:800:200C:417A", "2001:db8::8:800:200c:417a"},
      {"FF01:0:0:0:0:0:0:101", "ff01::101"},
      {"FF01::101", "ff01::101"},
      {"0:0:0:0:0:0:0:1", "::1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"0:0:0:0:0:FFFF:129.144.52.38", "::ffff:129.144.52.38"},
      {"::FFFF:129.144.52.38", "::ffff:129.144.52.38"},
      {"0:0:0:0:0:0:13.1.68.3", "::d01:4403"},  // only mapped addresses keep dots
      {"::13.1.68.3", "::d01:4403"},
      // RFC 5952 sections 2 and 4.
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:0db8::1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:0:0:1::1", "2001:db8::1:0:0:1"},
      {"2001:db8:0000:0:1::1", "2001:db8::1:0:0:1"},
      {"2001:DB8:0:0:1::1", "2001:db8::1:0:0:1"},
      {"2001:db8:aaaa:bbbb:cccc:dddd:eeee:0001", "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1"},
      {"2001:db8::0001", "2001:db8::1"},
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1"},
      {"2001:db8::0:1", "2001:db8::1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8::aaaa:0:0:1", "2001:db8::aaaa:0:0:1"},
      {"2001:db8:0:0:aaaa::1", "2001:db8::aaaa:0:0:1"},
      {"2001:db8:0:0:0:0:0:0", "2001:db8::"},
  };
  for (const auto& c : cases) {
    // ElementsAre with one entry also asserts that the scanner writes the address once and nothing
    // else.
    EXPECT_THAT(Scan("ip", c.in), ElementsAre(W{1, c.want})) << c.in;
  }
}

// Decodes xn-- labels through two scanners. The included file supplies the table rows, so its
// entries must fit the two-member struct below.
TEST_F(ScannersTest, PunycodeSamplesOfRFC3492) {
  // Section 7.1, as xn-- labels; (S) is left out because its text holds a
  // dot, which splits domain labels.
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
#include "logmodel/sorviklog/testdata/rfc3492_samples.inc"
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Scan("domain", c.in), ElementsAre(W{2, c.want})) << c.in;
    EXPECT_THAT(Scan("hostname", std::string(c.in) + ".example."), ElementsAre(W{2, std::string(c.want) + ".example"}))
        << c.in;
  }
}

// Feeds malformed and very long input to the twenty standard scanners. The texts produced are not
// compared; the test asks that the scans finish and that values land in declared fields.
TEST_F(ScannersTest, HostileInputGivesNoValuesOrSaneOnes) {
  const std::string inputs[] = {
      std::string("\xff\xfe\xfd@\xc0\x80", 7),
      std::string("1.2.3.4\0", 8),
      std::string("\0", 1),
      std::string(1 << 20, 'a'),
      std::string(1 << 16, ':'),
      "arn:" + std::string(10000, ':'),
      "xn--" + std::string(5000, '9'),
      "xn--" + std::string(5000, 'a') + "-" + std::string(3000, 'z'),
      "[" + std::string(3000, '[') + ":1",
      "http://[" + std::string(300, ':') + "]/",
      std::string(100, '@') + "+",
  };
  const char* names[] = {
      "ip",       "domain",     "md5",     "sha1",         "sha256",         "hostname",        "url",
      "trace_id", "net_addr",   "aws_arn", "aws_arn_only", "aws_account_id", "aws_instance_id", "aws_tag",
      "email",    "email_only", "mac",     "username",     "actor_id",       "serial_number"};
  for (const std::string& input : inputs) {
    for (const char* name : names) {
      // A new buffer per pair of input and scanner, so that the fields found can be blamed on that
      // one scanner.
      ValueBuffer buf;
      // The scanner is used without a null check, so the names listed above must all be
      // registered.
      LookupScanner(name).scanner->ScanValues(buf, input);
      // Fields() lists just the fields that hold a non-empty value, so a scanner that writes
      // nothing or an empty text passes without a check.
      for (FieldID f : buf.Fields()) {
        // Every value lands in a field the scanner declared.
        EXPECT_THAT(LookupScanner(name).fields, ::testing::Contains(f)) << name;
      }
    }
  }
}

// The rows show the order of the checks: name, then scanner, then the presence of fields. Field
// ids are examined one at a time from the front: {1, 99, 0} reports the unregistered 99 before it
// reaches the invalid 0.
TEST_F(ScannersTest, RegisterScannerChecks) {
  // A valid scanner for the rows that test other arguments, so that they cannot fail for a null
  // one.
  ScannerPtr scanner = ScannerOfFunc(ScanAWSTag);
  const struct {
    const char* name;
    ScannerPtr scanner;
    std::vector<FieldID> fields;
    const char* message;
  } cases[] = {
      {"", nullptr, {}, "anonymous scanner"},
      {"new", nullptr, {1}, "nil scanner"},
      {"new", scanner, {}, "no value fields"},
      {"new", scanner, {1, 0}, "invalid field id"},
      {"new", scanner, {-1}, "invalid field id"},
      {"new", scanner, {1, 99, 0}, "unregistered field id"},
      {"ip", scanner, {1}, R"(duplicate scanner "ip")"},
  };
  for (const auto& c : cases) {
    Error err = RegisterScanner(c.name, c.scanner, c.fields);
    // Fatal, because reading a message makes sense only if there is an error.
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err.message(), c.message);
  }
  // A null function is reported like a null scanner.
  EXPECT_EQ(RegisterScannerFunc("new", nullptr, {1}).message(), "nil scanner");
  // The failed attempts above must leave nothing behind under "new". This also fixes what an
  // unknown name gives: a null scanner and no fields.
  EXPECT_EQ(LookupScanner("new").scanner, nullptr);
  EXPECT_TRUE(LookupScanner("new").fields.empty());

  // This registration succeeds and stays for the rest of the process; the two checks after it rely
  // on that.
  ASSERT_FALSE(RegisterScannerFunc("tag_copy", ScanAWSTag, {10}));
  // Registering the same function and fields again is still refused, so registration is not
  // idempotent.
  EXPECT_EQ(RegisterScannerFunc("tag_copy", ScanAWSTag, {10}).message(), R"(duplicate scanner "tag_copy")");
  // The death test runs the statement in a child process, so the exit with status 2 does not end
  // this one; the text is matched against the child's stderr.
  EXPECT_EXIT(MustRegisterScannerFunc("tag_copy", ScanAWSTag, {10}), ::testing::ExitedWithCode(2),
              "duplicate scanner \"tag_copy\"");
}

// Fields come back in declared order, neither sorted nor in write order: the aws_arn scanner
// declares 8 before 7 but writes 7 before 8.
TEST_F(ScannersTest, LookupGivesAFreshCopyOfTheDeclaredFields) {
  ScannerLookup arn = LookupScanner("aws_arn");
  EXPECT_THAT(arn.fields, ElementsAre(9, 8, 7, 11, 12));
  // Emptying the returned vector must not reach the registry, which the second lookup confirms.
  arn.fields.clear();
  EXPECT_THAT(LookupScanner("aws_arn").fields, ElementsAre(9, 8, 7, 11, 12));
  EXPECT_THAT(LookupScanner("net_addr").fields, ElementsAre(1, 2));
  EXPECT_THAT(LookupScanner("hostname").fields, ElementsAre(2, 1));
}

// No scanners give null, and a single scanner comes back as the same pointer without a wrapper.
// Several run in list order on the same untrimmed input, so one text can land in three fields.
TEST_F(ScannersTest, MultiScanner) {
  EXPECT_EQ(MultiScanner({}), nullptr);
  ScannerPtr ip = LookupScanner("ip").scanner;
  EXPECT_EQ(MultiScanner({ip}), ip);
  ScannerPtr both = MultiScanner({LookupScanner("serial_number").scanner, ip, LookupScanner("domain").scanner});
  Recorder rec;
  both->ScanValues(rec, " 10.0.0.1 ");
  EXPECT_THAT(rec.writes, ElementsAre(W{15, "10.0.0.1"}, W{1, "10.0.0.1"}, W{2, "10.0.0.1"}));
}

// Scanning must stop allocating once the buffer has grown. A row writes the same values in the
// same order as the one before it, so a text returns to a slot that already has room for it.
TEST_F(ScannersTest, WarmScanningDoesNotAllocate) {
  const std::string values[] = {
      "10.0.0.1",
      " 2001:DB8:0:0:1:0:0:1 ",
      "::ffff:192.0.2.1",
      "fe80::1%eth0",
      "Host-17.Example.com.",
      "0123456789ABCDEF0123456789ABCDEF",
      std::string(64, 'a'),
      "arn:aws:sts::123456789012:assumed-role/Role/John.Doe+Ops@Example.COM",
      "arn:aws:ec2:us-east-1:123456789012:instance/i-0abcdef",
      "Someone.Long.Name@Example-Corporation.example",
      "00-1A-2B-3C-4D-5E",
  };
  const char* names[] = {"ip", "hostname", "md5", "sha256", "aws_arn", "email", "mac"};
  std::vector<ScannerPtr> scanners;
  // Lookups are done up front because LookupScanner returns a vector of fields, whose allocation
  // would be counted.
  for (const char* n : names) scanners.push_back(LookupScanner(n).scanner);
  auto buf = BlankValueBuffer();
  auto row = [&] {
    // Resetting at the start and not at the end leaves the last row's values in the buffer for the
    // Contains checks below.
    buf->Reset();
    for (const ScannerPtr& s : scanners) {
      for (const std::string& v : values) s->ScanValues(*buf, v);
    }
  };
  // Warm-up rows: they create the field lists and grow the slots before the first reading.
  row();
  row();
  long before = g_allocations.load();
  for (int i = 0; i < 50; ++i) row();
  // The counter is read before any Contains check builds its arguments, so just the 50 rows fall
  // between the two readings.
  EXPECT_EQ(g_allocations.load() - before, 0);
  // Shows that the scanners really wrote values; otherwise a count of zero would prove nothing.
  EXPECT_TRUE(buf->Contains(kFieldEmail, "john.doe+ops@example.com"));
  EXPECT_TRUE(buf->Contains(kFieldIPAddress, "2001:db8::1:0:0:1"));
  Recycle(std::move(buf));
}

}  // namespace
}  // namespace sorvik::sorviklog
