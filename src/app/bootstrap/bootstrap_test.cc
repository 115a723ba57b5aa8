/*
 * Checks start-up from both sides: what the registries hold once the steps have run, what the
 * getters answer before that, and how a failing step ends the process. The first test runs the
 * steps in the test process itself through RunStepsOrError, which returns an error where
 * RunStartup would stop the program. The others need a process in which nothing has started yet,
 * so they are death tests in the "threadsafe" style, which runs the test binary afresh for each
 * child. The child's exit status and standard error are all that the parent sees of it.
 */
#include "app/bootstrap/bootstrap.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/instant/instant.h"
#include "grok/gork/gork.h"
#include "logmodel/null/null.h"
#include "logmodel/sorviklog/scanners.h"
#include "schema/glueschema/glueschema.h"
#include "schema/logschema/logschema.h"
#include "schema/signals/signals.h"
#include "schema/snapshotlogs/snapshotlogs.h"
#include "schema/systemlogs/systemlogs.h"
#include "services/awsutils/awsutils.h"
#include "services/ddb/ddb.h"
#include "services/errreport/errreport.h"
#include "services/event/event.h"
#include "services/filter/filter.h"
#include "services/genericapi/genericapi.h"
#include "services/permissions/permissions.h"

namespace apptest {
// A record with a single instant and no tcodec tag, from which a column is inferred before any
// start-up step has run.
struct Stamped {
  sorvik::Instant Time;
};
SORVIK_RECORD(Stamped, "apptest", (Time, R"(json:"time")"));
}  // namespace apptest

namespace sorvik::bootstrap {
namespace {

// Wraps every step in one that notes its name, runs the wrapped list and compares the notes with
// the full expected order. It then reads the filled registries and runs the plain list once more.
TEST(StartupTest, RunsEveryStepInDependencyOrderAndCompletesTheRegistries) {
  std::vector<std::string> ran;
  // The front end notes itself under its own text, apart from its wrapper's note. That shows the
  // caller's function was really called, and makes 21 notes out of 20 steps.
  std::vector<startup::Step> steps = StartupSteps({.front_end = [&] {
    ran.push_back("front end (own)");
    return Error{};
  }});
  // Record each step as it runs, so the order is the one actually taken.
  std::vector<startup::Step> recorded;
  for (const startup::Step& s : steps) {
    // The step is captured by value, so the wrapper owns what it runs. The name is noted before
    // the call, so a step that fails is still in the list.
    recorded.push_back({s.name, [&ran, s] {
                          ran.emplace_back(s.name);
                          return s.run();
                        }});
  }
  Error err = startup::RunStepsOrError(recorded);
  // Fatal, because the checks below read registries that a failed start-up may have left unfilled.
  ASSERT_FALSE(err) << err.message();

  const std::vector<std::string> want = {
      "permissions",  "gork",      "glueschema",    "tcodec",    "starlarkencoders", "null",      "event",
      "rowid",        "sorviklog", "preprocessors", "logschema", "filter",           "ddb",       "errreport",
      "snapshotlogs", "signals",   "systemlogs",    "awsutils",  "genericapi",       "front end", "front end (own)"};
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
  // The nullable types' Glue types, joined to the registry by start-up.
  const std::pair<const Type*, const char*> glue[] = {
      {TypeOf<null::String>(), "string"},  {TypeOf<null::NonEmpty>(), "string"}, {TypeOf<null::Bool>(), "boolean"},
      {TypeOf<null::Int8>(), "tinyint"},   {TypeOf<null::Int16>(), "smallint"},  {TypeOf<null::Int32>(), "int"},
      {TypeOf<null::Int64>(), "bigint"},   {TypeOf<null::Uint8>(), "smallint"},  {TypeOf<null::Uint16>(), "int"},
      {TypeOf<null::Uint32>(), "bigint"},  {TypeOf<null::Uint64>(), "bigint"},   {TypeOf<null::Float32>(), "float"},
      {TypeOf<null::Float64>(), "double"},
  };
  // Glue's integer types are signed, so an unsigned type maps to the next wider one: a Uint8 can
  // hold 255, which tinyint (up to 127) cannot, hence smallint. Uint64 stays at bigint, as there
  // is nothing wider.
  for (const auto& [type, want_glue] : glue) {
    const glueschema::Type* mapped = glueschema::MappingOf(type);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(mapped, nullptr) << type->String();
    EXPECT_EQ(mapped->text, want_glue) << type->String();
  }
  // A type that already has a mapping keeps it, and the message quotes the one in place, smallint,
  // not the refused int.
  EXPECT_EQ(glueschema::RegisterMapping(TypeOf<null::Uint8>(), glueschema::Type("int")).message(),
            "duplicate mapping \"smallint\"");

  // The one list of groups, in start-up order, is what the programs read.
  std::vector<std::string> groups;
  // Group names are not step names: the snapshotlogs step, for one, provides the group
  // "cloudsecurity".
  for (const logtypes::GroupPtr& g : LogTypeGroups()) groups.push_back(g->Name());
  EXPECT_EQ(groups, (std::vector<std::string>{"cloudsecurity", "correlation", "system"}));

  // Start-up steps are idempotent: running the list again changes nothing.
  err = startup::RunStepsOrError(steps);
  ASSERT_FALSE(err) << err.message();
  // A step that added its entries a second time would show here as a longer table, 18 instead of
  // 9.
  EXPECT_EQ(filter::Scanners().size(), 9u);
  EXPECT_EQ(permissions::ReadPermissions().size(), 13u);
}

// Before start-up (a fresh process), getters of values built from fixed
// inputs build them on first use, and registries that start-up fills are
// empty; none of them crashes.
TEST(StartupDeathTest, GettersBeforeStartUpNeverCrash) {
  // The child must be a fresh process: a plain fork would inherit whatever registries an earlier
  // test had filled.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Test assertions made in the child would not reach the parent, so the child collects failures
  // itself and turns them into its exit status. The empty pattern accepts whatever is on standard
  // error.
  EXPECT_EXIT(
      {
        std::vector<std::string> wrong;
        auto check = [&](bool ok, const char* what) {
          // Collects instead of stopping, so that one run names every getter that went wrong.
          if (!ok) wrong.emplace_back(what);
        };
        check(gork::DefaultEnv().Lookup("IPV4") != nullptr, "gork::DefaultEnv");
        check(RE2::FullMatch("_12", ddb::LeadingDigitsPattern()), "ddb::LeadingDigitsPattern");
        check(RE2::PartialMatch("a-b", ddb::NonWordPattern()), "ddb::NonWordPattern");
        check(awsutils::Err().key_not_set.message() == "key not set", "awsutils::Err");
        check(errreport::NoSentry().key() == "__NO_SENTRY", "errreport::NoSentry");
        check(errreport::StringListType() != nullptr, "errreport::StringListType");
        check(genericapi::InstantType() == TypeOf<Instant>(), "genericapi::InstantType");
        check(permissions::ReadPermissions().size() == 13, "permissions::ReadPermissions");
        check(logschema::TypeOfValueType("timestamp") == TypeOf<Instant>(), "logschema tables");
        check(event::DomainNames().ToASCII("example.com").ok(), "event::DomainNames");
        check(glueschema::RuleMatchColumns().size() == 10, "glueschema::RuleMatchColumns");
        auto columns = glueschema::InferColumns(TypeOf<apptest::Stamped>());
        check(columns.ok() && columns->size() == 1 && (*columns)[0].Type.text == "timestamp",
              "glueschema::InferColumns of an instant");
        // Filled by start-up: empty, not missing.
        check(LogTypeGroups().empty(), "LogTypeGroups");
        check(snapshotlogs::LogTypes() == nullptr, "snapshotlogs::LogTypes");
        check(filter::Scanners().empty(), "filter::Scanners");
        check(sorviklog::LookupScanner("ip").scanner == nullptr, "sorviklog::LookupScanner");
        for (const std::string& w : wrong) {
          // The parent prints the child's standard error when the status is wrong, which is how
          // these names reach the test log.
          std::fprintf(stderr, "wrong before start-up: %s\n", w.c_str());
        }
        std::exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A start-up whose filter table cannot be built stops the program with
// status 2 and the message, before the front end starts.
TEST(StartupDeathTest, FilterFailureStopsWithStatusTwo) {
  // RunStartup does its work once per process, so each case needs a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::vector<std::string_view> scanners;
    std::string message;
  };
  // Each message names the scanner at which building the table failed, here the second of each
  // pair.
  const Case cases[] = {
      {{"ip", "no_such_scanner"}, "scanner not found: no_such_scanner"},
      {{"md5", "email"}, "too many scanners: email"},
  };
  // The pattern is anchored, so the failure message must be the first thing on standard error. Had
  // the front end run, both its text and its exit status 0 would break the expectation.
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          RunStartup({.filter_scanners = c.scanners, .front_end = [] {
                        std::fputs("front end ran\n", stderr);
                        std::exit(0);
                        // Not reached, but it gives the lambda the return type Error, without
                        // which it would not convert to the front_end function type.
                        return Error{};
                      }});
          std::exit(0);
        },
        ::testing::ExitedWithCode(2), "^" + c.message)
        << c.message;
  }
}

// The front end is the last step, so this failure comes after all the others have succeeded. The
// exit with 0 is reached only if RunStartup returns, and would fail the test.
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
}  // namespace sorvik::bootstrap
