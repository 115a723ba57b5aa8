/*
 * Checks the table built by Init against the event model's registry, runs one of its scanners, and
 * checks the build errors. The suite registers fields and scanners first, because Init looks them
 * up and keeps its first outcome for the rest of the process. Failing lists therefore go straight
 * to BuildScannerTable and leave the shared table alone.
 */
#include "services/filter/filter.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logmodel/sorviklog/fields.h"
#include "logmodel/sorviklog/scanners.h"
#include "logmodel/sorviklog/sorviklog.h"

namespace sorvik::filter {
namespace {

// Collects what a scanner writes, one entry per value. The text is copied because a view may point
// into memory that lasts only for the call.
class Recorder final : public sorviklog::ValueWriter {
 public:
  std::vector<std::pair<int64_t, std::string>> writes;

 protected:
  void DoWriteValues(sorviklog::FieldID field, std::span<const std::string_view> values) override {
    for (std::string_view v : values) writes.emplace_back(field.value(), std::string(v));
  }
};

class FilterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Error err = sorviklog::Init();
    ASSERT_FALSE(err) << err.message();
  }
};

TEST_F(FilterTest, TableKeysEachScannerByItsOneColumn) {
  Error err = Init();
  ASSERT_FALSE(err) << err.message();
  const ScannerTable& table = Scanners();
  const std::map<std::string, std::string_view> want = {
      {"s_any_aws_account_ids", "aws_account_id"},
      {"s_any_aws_arns", "aws_arn_only"},
      {"s_any_aws_instance_ids", "aws_instance_id"},
      {"s_any_emails", "email_only"},
      {"s_any_ip_addresses", "ip"},
      {"s_any_md5_hashes", "md5"},
      {"s_any_sha1_hashes", "sha1"},
      {"s_any_sha256_hashes", "sha256"},
      {"s_any_mac_addresses", "mac"},
  };
  // Equal sizes plus a find for each wanted column rule out extra columns.
  ASSERT_EQ(table.size(), want.size());
  for (const auto& [column, scanner_name] : want) {
    auto it = table.find(column);
    ASSERT_NE(it, table.end()) << column;
    // The very scanner registered under the name, not a look-alike.
    EXPECT_EQ(it->second, sorviklog::LookupScanner(scanner_name).scanner) << column;
  }
}

TEST_F(FilterTest, TableScannersWriteTheirColumn) {
  ASSERT_FALSE(Init());
  Recorder rec;
  // The blanks and upper-case letters in the input show that the scanner writes a trimmed,
  // lower-case address.
  Scanners().at("s_any_ip_addresses")->ScanValues(rec, " 2001:DB8::1 ");
  ASSERT_EQ(rec.writes.size(), 1u);
  EXPECT_EQ(sorviklog::FieldNameJSON(rec.writes[0].first), "s_any_ip_addresses");
  EXPECT_EQ(rec.writes[0].second, "2001:db8::1");
}

TEST_F(FilterTest, BuildFailures) {
  struct Case {
    std::vector<std::string_view> names;
    std::string message;
  };
  // The first two rows start with a valid name, so the failure comes at the second one and no
  // partial table is returned.
  const Case cases[] = {
      // "email" fills both the e-mail and the user-name columns.
      {{"ip", "email"}, "too many scanners: email"},
      {{"md5", "no_such_scanner"}, "scanner not found: no_such_scanner"},
      {{""}, "scanner not found: "},
  };
  for (const Case& c : cases) {
    ErrorOr<ScannerTable> got = BuildScannerTable(c.names);
    ASSERT_FALSE(got.ok()) << c.message;
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace sorvik::filter
