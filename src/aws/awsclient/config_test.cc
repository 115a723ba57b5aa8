/*
 * Checks the INI and boolean parsers on literal text, then the loading of shared files and the
 * settings a Session derives from them. The file and session tests set up their inputs through a
 * ScopedAwsEnv before loading anything. The session cases cover precedence between overrides,
 * variables and profiles, errors at creation, and the independence of copies.
 */
#include "aws/awsclient/config.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awsclient/config_internal.h"
#include "aws/awsclient/session.h"
#include "aws/awstesting/test_env.h"

namespace sorvik::awsclient {
namespace {

using awstesting::ScopedAwsEnv;
using ::testing::HasSubstr;
using ::testing::Not;

// The input mixes spacing on purpose: "sts=" without blanks, a tab as indentation and a padded
// header must parse like their plain forms.
TEST(ParseIni, SectionsNestedBlocksCommentsAndContinuations) {
  auto ini = ParseIni(
      "# comment\n"
      "[default]\n"
      "Region = eu-west-1\n"
      "; another\n"
      "services = local\n"
      "\n"
      "[services local]\n"
      "lambda =\n"
      "  endpoint_url = http://127.0.0.1:9\n"
      "sts=\n"
      "\tendpoint_url=http://127.0.0.1:8\n"
      "[ profile x ]\n"
      "credential_process = /bin/echo\n"
      "  --flag\n",
      "config");
  ASSERT_TRUE(ini.ok()) << ini.error().message();
  EXPECT_EQ((*ini)["default"]["region"], "eu-west-1");  // keys are case-insensitive
  EXPECT_EQ((*ini)["services local"]["lambda.endpoint_url"], "http://127.0.0.1:9");
  EXPECT_EQ((*ini)["services local"]["sts.endpoint_url"], "http://127.0.0.1:8");
  // The key above already has a value, so the indented "--flag" continues it, joined by a newline,
  // and does not start a nested key.
  EXPECT_EQ((*ini)["profile x"]["credential_process"], "/bin/echo\n--flag");
}

TEST(ParseIni, ErrorsNameFileAndLineButNeverTheSecret) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"aws_secret_access_key = TOPSECRET\n", "cfg: line 1: setting outside of any section"},
      {"[default]\nTOPSECRET\n", "cfg: line 2: expected \"key = value\""},
      {"[default\nx=TOPSECRET\n", "cfg: line 1: unterminated section header"},
  };
  for (const auto& c : cases) {
    auto ini = ParseIni(c.text, "cfg");
    ASSERT_FALSE(ini.ok()) << c.text;
    EXPECT_EQ(ini.error().message(), c.want);
    EXPECT_THAT(ini.error().message(), Not(HasSubstr("TOPSECRET")));
  }
}

// The AWS tools' rule, not Go's: only the two words count.
TEST(ParseAwsConfigBool, TrueAndFalseInAnyCaseAndNothingElse) {
  // "truee" guards against matching by prefix, and " True\t" shows that blanks are trimmed before
  // the comparison.
  struct Case {
    const char* text;
    std::optional<bool> want;
  } cases[] = {
      {"true", true},        {"TRUE", true},      {" True\t", true},       {"false", false},
      {"fAlSe", false},      {"1", std::nullopt}, {"t", std::nullopt},     {"0", std::nullopt},
      {"yes", std::nullopt}, {"", std::nullopt},  {"truee", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAwsConfigBool(c.text), c.want) << c.text;
}

TEST(SharedFiles, ProfilesMergeWithCredentialsFileWinning) {
  ScopedAwsEnv env;
  // The two forms of the default profile disagree about the region, so the result shows which one
  // wins. The bare "[dev]" must not replace the region of "[profile dev]".
  env.WriteFile(".aws/config",
                "[default]\nregion = us-west-2\n"
                "[profile default]\nregion = eu-north-1\n"
                "[profile dev]\nregion = eu-west-1\naws_access_key_id = FROMCONFIG\n"
                "[sso-session corp]\nsso_region = us-east-1\n"
                "[dev]\nregion = ignored-without-profile-prefix\n");
  env.WriteFile(".aws/credentials", "[dev]\naws_access_key_id = FROMCREDS\n");
  auto files = LoadSharedFiles();
  ASSERT_TRUE(files.ok()) << files.error().message();
  EXPECT_EQ(files->Profile("default")["region"], "eu-north-1");
  // The merge works per key: the region survives from the config file although the credentials
  // file also has a "dev" section.
  Section dev = files->Profile("dev");
  EXPECT_EQ(dev["region"], "eu-west-1");
  EXPECT_EQ(dev["aws_access_key_id"], "FROMCREDS");
  EXPECT_TRUE(files->sso_sessions.contains("corp"));
  EXPECT_FALSE(files->HasProfile("nope"));
}

TEST(SharedFiles, MissingFilesAreEmptyButAMalformedOneIsAnError) {
  ScopedAwsEnv env;
  // No file has been written yet, so both reads find nothing.
  EXPECT_TRUE(LoadSharedFiles().ok());
  env.Set("AWS_CONFIG_FILE", env.WriteFile("elsewhere/cfg", "[default]\nbroken line\n"));
  auto files = LoadSharedFiles();
  ASSERT_FALSE(files.ok());
  EXPECT_THAT(files.error().message(), HasSubstr("elsewhere/cfg: line 2"));
}

// Each row adds a stronger source and leaves the weaker ones set, so the expected region can come
// only from precedence. The profile's ap-south-1 is present in every row.
TEST(Session, RegionPrecedence) {
  struct Case {
    const char* name;
    std::optional<std::string> override_region, aws_region, default_region;
    std::string want;
  } cases[] = {
      {"profile only", {}, {}, {}, "ap-south-1"},
      {"AWS_DEFAULT_REGION over profile", {}, {}, "eu-west-3", "eu-west-3"},
      {"AWS_REGION over AWS_DEFAULT_REGION", {}, "eu-west-2", "eu-west-3", "eu-west-2"},
      {"override over all", "ca-central-1", "eu-west-2", "eu-west-3", "ca-central-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop so that each row sets up its own files and variables.
    ScopedAwsEnv env;
    env.WriteFile(".aws/config", "[default]\nregion = ap-south-1\n");
    if (c.aws_region) env.Set("AWS_REGION", *c.aws_region);
    if (c.default_region) env.Set("AWS_DEFAULT_REGION", *c.default_region);
    std::vector<Config> overrides;
    if (c.override_region) overrides.push_back(Config{.region = c.override_region});
    auto s = Session::New(overrides);
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ(s->config().region, c.want);
  }
}

TEST(Session, LaterOverrideWinsAndFipsComesFromEnvOrProfile) {
  ScopedAwsEnv env;
  env.WriteFile(".aws/config", "[default]\nuse_fips_endpoint = true\n[profile plain]\nregion = us-east-1\n");
  // The second override turns FIPS on over the first one's false. The third sets only the region,
  // so FIPS must stay true while the region becomes us-west-1.
  auto s = Session::New({Config{.region = "us-east-1", .use_fips_endpoint = false}, Config{.use_fips_endpoint = true},
                         Config{.region = "us-west-1"}});
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->config().region, "us-west-1");
  EXPECT_EQ(s->config().use_fips_endpoint, true);

  // Without overrides the value can come only from the "[default]" section.
  auto from_profile = Session::New();
  ASSERT_TRUE(from_profile.ok());
  EXPECT_EQ(from_profile->config().use_fips_endpoint, true);

  // This profile has no use_fips_endpoint, so the true expected below must come from the variable.
  // Its upper-case spelling also exercises the case-insensitive reading.
  env.Set("AWS_PROFILE", "plain");
  env.Set("AWS_USE_FIPS_ENDPOINT", "TRUE");
  auto from_env = Session::New();
  ASSERT_TRUE(from_env.ok());
  EXPECT_EQ(from_env->config().use_fips_endpoint, true);
}

TEST(Session, CreationErrors) {
  ScopedAwsEnv env;
  env.Set("AWS_PROFILE", "missing");
  auto s = Session::New();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("profile \"missing\" not found"));

  // Each variable is removed before the next is set, so every failure has a single cause.
  env.Unset("AWS_PROFILE");
  // A value that is neither "true" nor "false" is reported and not taken as unset.
  env.Set("AWS_USE_FIPS_ENDPOINT", "yes");
  s = Session::New();
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr("AWS_USE_FIPS_ENDPOINT"));

  env.Unset("AWS_USE_FIPS_ENDPOINT");
  // The count includes the first attempt, so 0 would allow no request at all.
  env.Set("AWS_MAX_ATTEMPTS", "0");
  EXPECT_FALSE(Session::New().ok());
}

TEST(Session, CopiesAreIndependentAndCredentialsWaitForTheFirstRequest) {
  ScopedAwsEnv env;
  std::string marker = env.home() + "/ran";
  // The credential command creates the marker file, so the file's existence tells whether the
  // credential chain has run.
  env.WriteFile(".aws/config", "[default]\nregion = us-east-1\ncredential_process = touch " + marker + "\n");
  auto s = Session::New();
  ASSERT_TRUE(s.ok());
  Session copy = *s;
  copy.config().region = "eu-west-1";
  copy.handlers().build.PushFront("extra", [](Request&) {});
  EXPECT_EQ(s->config().region, "us-east-1");
  EXPECT_FALSE(s->handlers().build.Contains("extra"));
  // The host is built from the copy's changed region, not from the region in the profile.
  auto info = copy.NewClientInfo({"lambda", "lambda", "lambda", "LAMBDA", "lambda"});
  EXPECT_EQ(info->endpoint.host, "lambda.eu-west-1.amazonaws.com");
  // Neither making the session nor making the client info has run the command.
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace sorvik::awsclient
