/*
 * Checks that the permission names are distinct, that lookup is exact, and that the derived read
 * list holds the wanted rights and stays the same list across start-up.
 */
#include "services/permissions/permissions.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace sorvik::permissions {
namespace {

TEST(PermissionsTest, AllAreDistinctAndKnown) {
  std::set<std::string_view> seen(kAll.begin(), kAll.end());
  // A set drops duplicates, so equal sizes mean that no name occurs twice.
  EXPECT_EQ(seen.size(), kAll.size());
  EXPECT_TRUE(IsPermission("LogSourceRawDataRead"));
  EXPECT_FALSE(IsPermission("logsourceread"));
  EXPECT_FALSE(IsPermission(""));
}

TEST(PermissionsTest, ReadPermissionsAreTheThirteenReadOnlyRights) {
  // Derived on first use, before start-up; start-up adds nothing after.
  auto reads = ReadPermissions();
  ASSERT_FALSE(Init());
  ASSERT_FALSE(Init());
  // The same data pointer shows that Init did not build a second list.
  EXPECT_EQ(ReadPermissions().data(), reads.data());
  EXPECT_EQ(ReadPermissions().size(), reads.size());
  // Compared as sets because the order is not promised; the size check catches duplicates that the
  // set would hide.
  std::set<std::string_view> got(reads.begin(), reads.end());
  EXPECT_EQ(got.size(), reads.size()) << "duplicates in the read list";
  const std::set<std::string_view> want = {
      "PolicyRead",      "ResourceRead",        "RuleRead",           "AlertRead",     "SummaryRead",
      "UserRead",        "GeneralSettingsRead", "CloudsecSourceRead", "LogSourceRead", "LogSourceRawDataRead",
      "DestinationRead", "DataAnalyticsRead",   "LookupRead"};
  EXPECT_EQ(got, want);
  for (Permission p : reads) {
    EXPECT_NE(p, "OrganizationAPITokenRead");
    EXPECT_FALSE(p.ends_with("Modify")) << p;
    EXPECT_NE(p, "BulkUpload");
    EXPECT_NE(p, "BulkUploadValidate");
  }
}

}  // namespace
}  // namespace sorvik::permissions
