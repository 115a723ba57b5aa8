/*
 * Checks how the tracing switch is parsed and logged, and what wrapping does to a session's
 * handlers. Both suites are aliases of the Env fixture, which resets the environment and swaps the
 * global logger for a CaptureSink, so log output can be compared as plain text. The session tests
 * hold a wrapped session against the plain one it came from, by handler name, and a NewSession
 * error against the one from Session::New.
 */
#include "aws/observability/observability.h"
#include "aws/observability/observability_internal.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/tracepropagation/tracepropagation.h"
#include "aws/tracing/awstrace.h"
#include "core/log/log.h"

namespace sorvik::observability {
namespace {

using ::testing::ElementsAre;

// Turns each entry into one line: level name, message and, if there are fields, their JSON. The
// expected warnings in the tests are compared with whole lines, so a change of layout here must be
// made there too.
class CaptureSink : public log::Sink {
 public:
  bool Enabled(log::Level) const override { return true; }
  void Write(const log::Entry& e) override {
    std::string line = std::string(log::LevelName(e.level)) + " " + std::string(e.message);
    if (!e.fields.empty()) {
      line += " ";
      log::AppendFieldsJSON(line, e.fields);
    }
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// Points the process at an empty home and no credentials, and captures the
// process-wide logger, for the length of one test.
class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/obs_home_XXXXXX";
    // mkdtemp fills in the X's in place, so the template has to be a writable array; home_ takes a
    // copy because the array ends with SetUp.
    home_ = mkdtemp(tmpl);
    setenv("HOME", home_.c_str(), 1);
    setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    setenv("AWS_REGION", "us-west-2", 1);
    // Environment changes outlive a test, so what the shell or an earlier test set is cleared
    // here. CreationErrorIsReturnedUnwrapped, for one, leaves AWS_PROFILE behind, which would make
    // the next session creation fail.
    for (const char* v : {"AWS_PROFILE", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "DD_TRACE_ENABLED",
                          "FIPS_ENABLED", "FEDRAMP_ENABLED"}) {
      unsetenv(v);
    }
    sink_ = std::make_shared<CaptureSink>();
    previous_ = log::ReplaceGlobal(log::Logger(sink_));
  }
  void TearDown() override {
    log::ReplaceGlobal(previous_);
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, so leftovers do not fail
    // a test.
    std::filesystem::remove_all(home_, ignored);
  }
  std::shared_ptr<CaptureSink> sink_;

 private:
  std::string home_;
  log::Logger previous_;
};

using TracingEnabledTest = Env;

TEST_F(TracingEnabledTest, ParsesLikeStrconvAndWarnsOnAnythingElse) {
  struct Case {
    const char* value;  // nullptr: unset
    bool enabled;
    const char* warning;  // nullptr: none
  };
  // " true" shows that blanks are not trimmed. "False" and "0" parse properly and so stay silent,
  // unlike "yes", which is off as well but warns.
  const Case cases[] = {
      {nullptr, false,
       R"(WARN failed to find DD_TRACE_ENABLED env variable {"error": "strconv.ParseBool: parsing \"\": invalid syntax"})"},
      {"yes", false,
       R"(WARN failed to find DD_TRACE_ENABLED env variable {"error": "strconv.ParseBool: parsing \"yes\": invalid syntax"})"},
      {" true", false,
       R"(WARN failed to find DD_TRACE_ENABLED env variable {"error": "strconv.ParseBool: parsing \" true\": invalid syntax"})"},
      {"False", false, nullptr},
      {"0", false, nullptr},
      {"T", true, nullptr},
      {"1", true, nullptr},
      {"TRUE", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    // Without this, a case would also see the warnings of the cases before it.
    sink_->lines.clear();
    if (c.value) {
      setenv("DD_TRACE_ENABLED", c.value, 1);
    } else {
      unsetenv("DD_TRACE_ENABLED");
    }
    EXPECT_EQ(TracingEnabled(), c.enabled);
    if (c.warning) {
      EXPECT_THAT(sink_->lines, ElementsAre(c.warning));
    } else {
      EXPECT_TRUE(sink_->lines.empty());
    }
  }
}

using NewSessionTest = Env;

TEST_F(NewSessionTest, TracedSessionIsACopyWithBothWrappers) {
  setenv("DD_TRACE_ENABLED", "T", 1);
  auto plain = awsclient::Session::New();
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  awsclient::Session traced = wrapSession(*plain);
  EXPECT_TRUE(traced.handlers().send.Contains(tracing::kSendHandlerName));
  EXPECT_TRUE(traced.handlers().complete.Contains(tracing::kCompleteHandlerName));
  // Positions are checked and not just presence: the propagation handlers must lead the build
  // list, dedupe ahead of inject.
  EXPECT_EQ(traced.handlers().build.Names().at(0), tracepropagation::kDedupeHandlerName);
  EXPECT_EQ(traced.handlers().build.Names().at(1), tracepropagation::kInjectHandlerName);
  // The session first created keeps no tracing hooks.
  EXPECT_FALSE(plain->handlers().send.Contains(tracing::kSendHandlerName));
  EXPECT_FALSE(plain->handlers().build.Contains(tracepropagation::kInjectHandlerName));

  // The same plain session is wrapped again, which shows that the switch is read at each wrapping
  // and not remembered.
  setenv("DD_TRACE_ENABLED", "false", 1);
  awsclient::Session untraced = wrapSession(*plain);
  EXPECT_EQ(untraced.handlers().build.Names(), plain->handlers().build.Names());
  EXPECT_EQ(untraced.handlers().send.Names(), plain->handlers().send.Names());
}

TEST_F(NewSessionTest, CreationErrorIsReturnedUnwrapped) {
  setenv("DD_TRACE_ENABLED", "T", 1);
  setenv("AWS_PROFILE", "no-such-profile", 1);
  auto session = NewSession();
  ASSERT_FALSE(session.ok());
  auto direct = awsclient::Session::New();
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(session.error().message(), direct.error().message());
  EXPECT_TRUE(sink_->lines.empty());  // tracing was never looked at
}

}  // namespace
}  // namespace sorvik::observability
