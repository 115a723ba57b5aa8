/*
 * Pins the JSON body sent to the function and the text of the waiting line. Encode takes options
 * through ValidateFlags, BuildPayload and EncodePayload, the same chain that Main uses. Bodies are
 * compared as whole strings, so key order, escaping and left-out fields all count.
 */
#include "cli/compact/run.h"

#include <utility>

#include <gtest/gtest.h>

#include "cli/compact/invocation.h"

namespace sorvik::compact {
namespace {

std::string Encode(Options o, Instant now) {
  auto w = ValidateFlags(o, now);
  EXPECT_TRUE(w.ok()) << w.error().message();
  auto body = EncodePayload(BuildPayload(o, *w));
  EXPECT_TRUE(body.ok()) << body.error().message();
  return body.ok() ? *body : "";
}

TEST(Payload, MatchesTheWireFormat) {
  const Instant now = Instant::Date(2024, 3, 10, 15, 0, 0, 0, Zone::UTC());
  struct Case {
    const char* tables;
    const char* start;
    const char* end;
    bool reprocess;
    const char* want;
  };
  // False and empty fields are left out: LateData does not appear, Reprocess shows in the second
  // row alone, and an empty table list drops TableNames. Reap is in each body because BuildPayload
  // sets it to true.
  const Case cases[] = {
      {"db1.t1,db2.t2", "2024-01-05", "", false,
       R"({"AuditParquet":{"TableNames":["db1.t1","db2.t2"],"StartTime":"2024-01-05T00:00:00Z",)"
       R"("EndTime":"2024-03-11T23:00:00Z","Reap":true}})"},
      {"", "2024-01-05", "2024-01-07", true,
       R"({"AuditParquet":{"StartTime":"2024-01-05T00:00:00Z","EndTime":"2024-01-07T23:00:00Z",)"
       R"("Reprocess":true,"Reap":true}})"},
      // Pieces keep their blanks; <, > and & are escaped.
      {"a.b, c.d,x<y>.z&w", "2024-01-05", "2024-01-05", false,
       R"({"AuditParquet":{"TableNames":["a.b"," c.d","x\u003cy\u003e.z\u0026w"],)"
       R"("StartTime":"2024-01-05T00:00:00Z","EndTime":"2024-01-05T23:00:00Z","Reap":true}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tables);
    Options o;
    o.tables = c.tables;
    o.start = c.start;
    o.end = c.end;
    o.reprocess = c.reprocess;
    EXPECT_EQ(Encode(o, now), c.want);
  }
}

TEST(StatusLine, NamesTheFunctionAndTheTimeWaited) {
  // 3723 seconds is 3600 + 2 * 60 + 3, hence 1h02m03s. Leading zero units are dropped, and units
  // after the first are padded to two digits.
  const std::pair<int, const char*> cases[] = {
      {0, "0s"}, {59, "59s"}, {65, "1m05s"}, {3600, "1h00m00s"}, {3723, "1h02m03s"}};
  for (const auto& [seconds, want] : cases)
    EXPECT_EQ(StatusText(kFunctionName, std::chrono::seconds(seconds)),
              std::string("waiting for sorvik-datacatalog-compactor: ") + want);
}

}  // namespace
}  // namespace sorvik::compact
