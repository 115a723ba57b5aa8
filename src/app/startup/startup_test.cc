/*
 * Checks the start-up list from two sides. One test runs the steps in-process through
 * RunStepsOrError, so that it can compare the order taken and then probe the registries the steps
 * filled. The death tests go through RunStartup instead, where a failing step ends the process, so
 * each call runs in a child whose exit status and standard error are matched.
 */
#include "app/startup/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "grok/gork/gork.h"
#include "logmodel/sorviklog/scanners.h"
#include "schema/signals/signals.h"
#include "schema/snapshotlogs/snapshotlogs.h"
#include "schema/systemlogs/systemlogs.h"
#include "services/awsutils/awsutils.h"
#include "services/event/event.h"
#include "services/filter/filter.h"
#include "services/permissions/permissions.h"

namespace sorvik::app {
namespace {

TEST(StartupTest, RunsEveryStepInDependencyOrderAndCompletesTheRegistries) {
  std::vector<std::string> ran;
  std::vector<startup::Step> steps = StartupSteps({.front_end = [&] {
    ran.push_back("front end (own)");
    return Error{};
  }});
  // Record each step as it runs, so the order is the one actually taken.
  std::vector<startup::Step> recorded;
  for (const startup::Step& s : steps) {
    // Copies the step but shares ran by reference. The name is logged before the step runs, so a
    // step that fails is still the last entry.
    recorded.push_back({s.name, [&ran, s] {
                          ran.emplace_back(s.name);
                          return s.run();
                        }});
  }
  Error err = startup::RunStepsOrError(recorded);
  ASSERT_FALSE(err) << err.message();

  // The wrapper logs "front end" and the hook then adds "front end (own)", so 21 steps give 22
  // entries.
  const std::vector<std::string> want = {
      "permissions", "strftime",   "gork",          "glueschema",
      "tcodec",      "starlarkencoders", "null", "event",        "rowid",
      "sorviklog",   "preprocessors", "logschema", "filter", "ddb", "errreport",
      "snapshotlogs", "signals",   "systemlogs",
      "awsutils",    "genericapi", "front end", "front end (own)"};
  EXPECT_EQ(ran, want);

  // What later code reads is in place.
  EXPECT_EQ(permissions::ReadPermissions().size(), 13u);
  EXPECT_EQ(filter::Scanners().size(), 9u);
  EXPECT_NE(sorviklog::LookupScanner("serial_number").scanner, nullptr);
  EXPECT_TRUE(awsutils::IsAccountID("123456789012"));
  EXPECT_TRUE(event::DomainNames().ToUnicode("xn--bcher-kva.de").ok());
  EXPECT_NE(&gork::DefaultEnv(), nullptr);
  EXPECT_NE(snapshotlogs::LogTypes(), nullptr);
  EXPECT_NE(signals::LogTypes(), nullptr);
  EXPECT_NE(systemlogs::LogTypes(), nullptr);

  // Start-up steps are idempotent: running the list again changes nothing.
  err = startup::RunStepsOrError(steps);
  ASSERT_FALSE(err) << err.message();
  // The sizes of the first run must come back: a second run may not append its entries again.
  EXPECT_EQ(filter::Scanners().size(), 9u);
  EXPECT_EQ(permissions::ReadPermissions().size(), 13u);
}

// A start-up whose filter table cannot be built stops the program with
// status 2 and the message, before the front end starts.
TEST(StartupDeathTest, FilterFailureStopsWithStatusTwo) {
  // This style re-executes the test binary for the child, so RunStartup's once-per-process state
  // starts unset there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    // The options hold only a span over this vector, so the case must outlive the call.
    std::vector<std::string_view> scanners;
    std::string message;
  };
  const Case cases[] = {
      {{"ip", "no_such_scanner"}, "scanner not found: no_such_scanner"},
      {{"md5", "email"}, "too many scanners: email"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          RunStartup({.filter_scanners = c.scanners, .front_end = [] {
                        // Reached only if the filter step lets start-up go on; status 0 then fails
                        // the expectation.
                        std::fputs("front end ran\n", stderr);
                        std::exit(0);
                        return Error{};
                      }});
          std::exit(0);
        },
        ::testing::ExitedWithCode(2), "^" + c.message)
        << c.message;
  }
}

TEST(StartupDeathTest, FrontEndFailureStopsWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RunStartup({.front_end = [] { return Error::New("flag redefined: region"); }});
        std::exit(0);
      },
      ::testing::ExitedWithCode(2), "^flag redefined: region");
}

}  // namespace
}  // namespace sorvik::app
