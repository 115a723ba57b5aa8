/*
 * Checks the order of steps, the once-per-process guard, the stop at the first failure, and the
 * exit status and message of a failing step.
 */
#include "core/startup/startup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sorvik::startup {
namespace {

TEST(StartupTest, RunsInOrderOnceAndStopsAtFirstFailure) {
  std::vector<std::string> ran;
  const Step ok[] = {
      {"columns",
       [&] {
         ran.push_back("columns");
         return Error();
       }},
      {"gork",
       [&] {
         ran.push_back("gork");
         return Error();
       }},
  };
  // This call uses up the once flag of the process, so the failing sequence below has to go
  // through RunStepsOrError.
  RunSteps(ok);
  EXPECT_EQ(ran, (std::vector<std::string>{"columns", "gork"}));
  RunSteps(ok);  // once per process
  EXPECT_EQ(ran.size(), 2u);

  ran.clear();
  const Step failing[] = {
      {"a",
       [&] {
         ran.push_back("a");
         return Error();
       }},
      {"b",
       [&] {
         ran.push_back("b");
         return Error::New("boom");
       }},
      {"c",
       [&] {
         ran.push_back("c");
         return Error();
       }},
  };
  EXPECT_EQ(RunStepsOrError(failing).message(), "boom");
  // "c" is missing because the loop returns as soon as "b" fails.
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
}

TEST(StartupDeathTest, FailingStepExitsWithStatusTwoAndItsMessage) {
  // The threadsafe style starts the test binary afresh for the child, so its once flag is unused
  // even when an earlier test has called RunSteps.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Step steps[] = {
      {"first", [] { return Error(); }},
      {"gork", [] { return Error::New("failed to build default grok environment: bad pattern"); }},
      {"never",
       [] {
         std::fprintf(stderr, "must not run\n");
         return Error();
       }},
  };
  EXPECT_EXIT(RunSteps(steps), testing::ExitedWithCode(2), "^failed to build default grok environment: bad pattern\n$");
}

}  // namespace
}  // namespace sorvik::startup
