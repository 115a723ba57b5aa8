/*
 * Checks the "system" group, its two entries and the rows they produce. The fixture runs start-up
 * once, and its Row helper takes a line through parser and encoder, so the row test only compares
 * text.
 */
#include "schema/systemlogs/systemlogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/writer.h"
#include "logmodel/rows/rows.h"
#include "schema/logtypes/testinit.h"

namespace sorvik::systemlogs {
namespace {

class SystemLogsTest : public ::testing::Test {
 protected:
  // No logschema start-up here, unlike for the snapshot types: these records hold only strings,
  // integers and a vector of records.
  static void SetUpTestSuite() {
    logtypes::testing::InitEventModel();
    ASSERT_FALSE(Init());
  }

  static std::string Row(const logtypes::EntryPtr& entry, std::string_view line) {
    auto parser = entry->NewParser(Any());
    EXPECT_TRUE(parser.ok());
    auto res = (*parser)->ParseLog(line);
    // A parse failure is returned as text, so the caller's prefix match fails and shows the
    // message. ASSERT macros cannot be used here, as they need a function returning void.
    if (!res.ok()) return "error: " + res.error().message();
    jsonio::JsonWriter w;
    rows::EncodeResult((*res)[0], w);
    return w.buffer();
  }
};

TEST_F(SystemLogsTest, Group) {
  ASSERT_NE(LogTypes(), nullptr);
  EXPECT_EQ(LogTypes()->Name(), "system");
  EXPECT_EQ(LogTypes()->Find("Data.Audit"), DataAuditEntry());
  EXPECT_EQ(LogTypes()->Find("Classification.Failures"), ClassificationFailuresEntry());
  EXPECT_EQ(DataAuditEntry()->Describe().Description, "Contains audit events for the log processing pipeline.");
  EXPECT_EQ(DataAuditEntry()->Describe().ReferenceURL, "-");
}

TEST_F(SystemLogsTest, Rows) {
  // The size -1 is kept in the row, but recordCount 0 is left out, as are the strings that were
  // not sent.
  std::string audit = Row(DataAuditEntry(), R"({"status":"FAILURE","operation":"GetObject","error":"denied",)"
                                            R"("s3Bucket":"b","s3Key":"k","s3ObjectSize":-1,"recordCount":0})");
  EXPECT_THAT(audit,
              ::testing::StartsWith(R"({"status":"FAILURE","operation":"GetObject","error":"denied","s3Bucket":"b",)"
                                    R"("s3Key":"k","s3ObjectSize":-1,"s_log_type":"Data.Audit")"));

  std::string failure =
      Row(ClassificationFailuresEntry(), R"({"payload":"garbage","errors":[{"id":"AWS.CloudTrail","error":"bad"}]})");
  EXPECT_THAT(failure, ::testing::StartsWith(R"({"payload":"garbage","errors":[{"id":"AWS.CloudTrail","error":"bad"}],)"
                                             R"("s_log_type":"Classification.Failures")"));
  // No member is required: an empty object is a row.
  EXPECT_THAT(Row(DataAuditEntry(), "{}"), ::testing::StartsWith(R"({"s_log_type":"Data.Audit")"));
}

}  // namespace
}  // namespace sorvik::systemlogs
