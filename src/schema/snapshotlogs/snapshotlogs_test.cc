/*
 * Tests the indicator walk on its own and then both snapshot log types through their parsers.
 * Collect stands in for the real value writer, so the walk and Resource::WriteValuesTo can be
 * checked without building a row. The row tests parse whole lines and search the encoded JSON,
 * which also covers validation and the indicators named by field tags. All tests rely on the
 * suite's single start-up, which runs the event model, then logschema, then Init.
 */
#include "schema/snapshotlogs/snapshotlogs.h"
#include "schema/snapshotlogs/snapshotlogs_internal.h"

#include <set>
#include <string>
#include <utility>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/reader.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/fields.h"
#include "schema/logtypes/testinit.h"

namespace sorvik::snapshotlogs {
namespace {

using sorviklog::FieldID;
using Written = std::set<std::pair<std::string, std::string>>;  // (field key, value)

// Gathers what is written as a set, so the tests depend neither on the order of writes nor on how
// often a value is written.
class Collect final : public sorviklog::ValueWriter {
 public:
  Written got;

 protected:
  void DoWriteValues(FieldID field, std::span<const std::string_view> values) override {
    // Values arrive as views, so they are copied to outlive the call.
    for (std::string_view v : values) got.emplace(field.String(), std::string(v));
  }
};

class SnapshotLogsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    logtypes::testing::InitEventModel();
    ASSERT_FALSE(logschema::Init());
    ASSERT_FALSE(Init());
  }

  // Starts with the empty key, as for a whole document. The reader's state is not checked, so a
  // malformed document still returns what was found before the error.
  static Written Extract(std::string_view doc) {
    Collect c;
    jsonio::JsonReader r(doc);
    extractIndicators(c, r, "");
    return c.got;
  }
};

TEST_F(SnapshotLogsTest, ExtractIndicators) {
  const std::string role = "arn:aws:iam::123456789012:role/Admin";
  // ScanARN also writes the account id found in the ARN's fifth part: this role gives
  // 123456789012, while p1 below has "aws" there and gives none.
  const std::string p1 = "arn:aws:iam::aws:policy/ReadOnlyAccess";
  const std::string p2 = "arn:aws:iam::123456789012:policy/Mine";
  struct Case {
    std::string label, doc;
    Written want;
  };
  // Each case compares the whole set, so an unexpected extra value fails as well. An empty set
  // shows that a string was passed over: "plain-text" reaches ScanARN through its key's ending but
  // is no ARN, and "PrivateIpAddresses" is not the listed "PrivateIpAddress". Likewise "PublicIp"
  // gives no address in the nested case.
  const Case cases[] = {
      {"keyed scanners",
       R"({"PublicIpAddress":"54.1.2.3","DNSName":"web.example.com","OwnerId":"123456789012","Count":3,"On":true,"X":null})",
       {{"s_any_ip_addresses", "54.1.2.3"},
        {"s_any_domain_names", "web.example.com"},
        {"s_any_aws_account_ids", "123456789012"}}},
      {"ARN by value although the key ends in Arn",
       R"({"RoleArn":")" + role + R"("})",
       {{"s_any_aws_arns", role}, {"s_any_aws_account_ids", "123456789012"}}},
      {"ARN by key ending, not an ARN", R"({"instanceARN":"plain-text"})", {}},
      {"arrays inherit their member's name", R"({"PrivateIpAddresses":["10.0.0.1"]})", {}},
      {"managed policies",
       R"({"ManagedPolicyARNs":[")" + p1 + R"(",")" + p2 + R"("]})",
       {{"s_any_aws_arns", p1}, {"s_any_aws_arns", p2}, {"s_any_aws_account_ids", "123456789012"}}},
      {"nested objects in arrays",
       R"({"NetworkInterfaces":[{"Association":{"PublicIp":"54.9.9.9","PublicDnsName":"ec2-54.compute.amazonaws.com"}}]})",
       {{"s_any_domain_names", "ec2-54.compute.amazonaws.com"}}},
      {"instance id", R"({"ID":"i-0123456789abcdef0"})", {{"s_any_aws_instance_ids", "i-0123456789abcdef0"}}},
      {"keys compare with case",
       R"({"address":"10.1.1.1","Address":"10.2.2.2"})",
       {{"s_any_ip_addresses", "10.2.2.2"}}},
      // A member with an empty name is walked like any other, so what
      // follows it is still found.
      {"empty member name", R"({"":"x","Domain":"a.example.com"})", {{"s_any_domain_names", "a.example.com"}}},
      // Malformed JSON ends the walk, keeping what was written before.
      {"malformed", R"({"Domain":"a.example.com","Address":})", {{"s_any_domain_names", "a.example.com"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Extract(c.doc), c.want) << c.label;
  }
}

TEST_F(SnapshotLogsTest, ResourceWritesDocumentAndTagValues) {
  Resource r;
  r.Resource = logschema::RawMessage(R"({"DNSName":"db.example.com"})");
  r.Changes.Emplace(R"({"PublicIpAddress":"1.2.3.4"})");  // not walked
  r.Tags = {{"Owner", "alice"}, {"Env", "prod"}};
  Collect c;
  r.WriteValuesTo(c);
  EXPECT_EQ(c.got, (Written{{"s_any_domain_names", "db.example.com"},
                            {"s_any_aws_tags", "Owner:alice"},
                            {"s_any_aws_tags", "Env:prod"}}));

  // With no document and no tags there is nothing to write, and the empty text must not be treated
  // as malformed JSON.
  Resource empty;
  Collect none;
  empty.WriteValuesTo(none);
  EXPECT_TRUE(none.got.empty());
}

constexpr std::string_view kCompliance =
    R"({"changeType":"MODIFIED","integrationId":"i-1","integrationLabel":"prod","lastUpdated":"2024-05-01T10:00:00Z",)"
    R"("policyId":"AWS.S3.Encryption","policySeverity":"HIGH","resourceId":"arn:aws:s3:::my-bucket",)"
    R"("resourceType":"AWS.S3.Bucket","status":"%s","suppressed":false})";

// Puts the status in place of the template's "%s" by plain text replacement, not by formatting.
// The template must keep that marker: without it find returns npos and replace throws
// std::out_of_range.
std::string ComplianceLine(std::string_view status) {
  std::string s(kCompliance);
  s.replace(s.find("%s"), 2, status);
  return s;
}

TEST_F(SnapshotLogsTest, ComplianceRows) {
  ASSERT_NE(LogTypes(), nullptr);
  EXPECT_EQ(LogTypes()->Name(), "cloudsecurity");
  auto parser = ComplianceHistoryEntry()->NewParser(Any());
  ASSERT_TRUE(parser.ok());

  auto ok = (*parser)->ParseLog(ComplianceLine("PASS"));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  jsonio::JsonWriter w;
  rows::EncodeResult((*ok)[0], w);
  ASSERT_FALSE(w.error()) << w.error().message();
  const std::string& row = w.buffer();
  EXPECT_THAT(row, ::testing::HasSubstr(R"("status":"PASS")"));
  // The member is required, yet false passes: a value that is present counts, even when it is
  // false.
  EXPECT_THAT(row, ::testing::HasSubstr(R"("suppressed":false)"));
  EXPECT_THAT(row, ::testing::HasSubstr(R"("s_log_type":"Compliance.History")"));
  // Taken from lastUpdated, the field tagged event_time.
  EXPECT_THAT(row, ::testing::HasSubstr(R"("s_event_time":"2024-05-01T10:00:00Z")"));
  // Comes from the aws_arn tag on resourceId, as Compliance has no walk of its own.
  EXPECT_THAT(row, ::testing::HasSubstr(R"("s_any_aws_arns":["arn:aws:s3:::my-bucket"])"));

  // The status must be one of PASS, FAIL and ERROR.
  auto warn = (*parser)->ParseLog(ComplianceLine("WARN"));
  EXPECT_FALSE(warn.ok());
  std::string missing(ComplianceLine("FAIL"));
  // The quoted name is 10 characters long, 8 letters and 2 quotes. Renaming it leaves the required
  // policyId absent, while the status FAIL is itself valid.
  missing.replace(missing.find(R"("policyId")"), 10, R"("policyXX")");
  EXPECT_FALSE((*parser)->ParseLog(missing).ok());
}

TEST_F(SnapshotLogsTest, ResourceRows) {
  auto parser = ResourceHistoryEntry()->NewParser(Any());
  ASSERT_TRUE(parser.ok());
  auto res = (*parser)->ParseLog(
      R"({"changeType":"CREATED","integrationId":"i-1","integrationLabel":"prod",)"
      R"("lastUpdated":"2024-05-01T10:00:00Z","resource":{"PublicIpAddress":"54.1.2.3","Nested":[1,2]},)"
      R"("accountId":"123456789012","tags":{"Owner":"alice"}})");
  ASSERT_TRUE(res.ok()) << res.error().message();
  jsonio::JsonWriter w;
  rows::EncodeResult((*res)[0], w);
  ASSERT_FALSE(w.error()) << w.error().message();
  const std::string& row = w.buffer();
  // The document comes back as it was sent; absent "changes" stays absent.
  EXPECT_THAT(row, ::testing::HasSubstr(R"("resource":{"PublicIpAddress":"54.1.2.3","Nested":[1,2]})"));
  // Changes is a Ref, which stays null when the member is missing, so no empty value is written
  // for it.
  EXPECT_THAT(row, ::testing::Not(::testing::HasSubstr(R"("changes")")));
  EXPECT_THAT(row, ::testing::HasSubstr(R"("s_any_ip_addresses":["54.1.2.3"])"));
  EXPECT_THAT(row, ::testing::HasSubstr(R"("s_any_aws_tags":["Owner:alice"])"));
  // Comes from the tag on accountId; the resource document holds no account id.
  EXPECT_THAT(row, ::testing::HasSubstr(R"("s_any_aws_account_ids":["123456789012"])"));

  // "resource" is required.
  EXPECT_FALSE((*parser)
                   ->ParseLog(R"({"changeType":"CREATED","integrationId":"i-1","integrationLabel":"prod",)"
                              R"("lastUpdated":"2024-05-01T10:00:00Z"})")
                   .ok());
}

}  // namespace
}  // namespace sorvik::snapshotlogs
