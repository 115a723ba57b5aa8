#include "aws/awsclient/credentials.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awsclient/credentials_internal.h"
#include "aws/awsclient/session.h"
#include "aws/awstesting/standin.h"
#include "aws/awstesting/test_env.h"

namespace sorvik::awsclient {
namespace {

using awstesting::ScopedAwsEnv;
using awstesting::StandinProcess;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that does not exist reads as an empty string, because inserting from the unopened stream
// adds no characters. The run counter and SetUp rely on this, since both may look before anything
// has been written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The literal Z in the format claims UTC, so the time has to go through gmtime; localtime would
// shift expiry times by the zone offset of the machine. Precision is whole seconds, and the 20
// characters plus terminator fit the buffer.
std::string Iso(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&tt));
  return buf;
}

// Credentials the chain finds in the current environment.
ErrorOr<Credentials> Resolve(std::vector<Config> overrides = {}) {
  // A session error is returned in the same way as a retrieval error, so a test that expects a
  // failure matches the message to show which step produced it.
  auto session = Session::New(overrides);
  if (!session.ok()) return session.error();
  auto info = session->NewClientInfo({"lambda", "lambda", "lambda", "LAMBDA", "lambda"});
  return info->credentials->Get();
}

class CredentialChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps concurrent runs of the test binary from writing to the same record
    // file.
    record_ = "/tmp/sorvik-aws-credentials-standin-" + std::to_string(getpid()) + ".jsonl";
    // The container token given here has to match the one that
    // ContainerEndpointWithAuthorizationToken sends; change the two together.
    auto s = StandinProcess::Start("credentials_standin.py", {"--record", record_, "--container-token", "Bearer ctok"});
    ASSERT_TRUE(s.ok()) << s.error().message();
    // Ownership passes to the raw static pointer, and TearDownTestSuite has to delete it. If the
    // start fails, the assertion returns early and standin_ stays null.
    standin_ = std::move(*s).release();
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
    std::filesystem::remove(record_);
  }
  // The stand-in's record lines written since the test started.
  std::string NewRecords() { return ReadAll(record_).substr(record_offset_); }
  // The offset is a byte count into a file that must only grow during the suite; if it shrank
  // below the offset, substr would throw. NewRecords does not move the offset, so a second call in
  // the same test returns the earlier lines again.
  void SetUp() override { record_offset_ = ReadAll(record_).size(); }

  static StandinProcess* standin_;
  static std::string record_;
  size_t record_offset_ = 0;
  ScopedAwsEnv env_;
};
StandinProcess* CredentialChain::standin_ = nullptr;
std::string CredentialChain::record_;

TEST_F(CredentialChain, EnvironmentComesFirstUnlessTheProgramPicksAProfile) {
  env_.WriteFile(".aws/credentials", "[default]\naws_access_key_id = AKIDFILE\naws_secret_access_key = s\n");
  env_.Set("AWS_ACCESS_KEY_ID", "AKIDENV");
  env_.Set("AWS_SECRET_ACCESS_KEY", "envsecret");
  env_.Set("AWS_SESSION_TOKEN", "envtoken");
  auto c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "AKIDENV");
  EXPECT_EQ(c->session_token, "envtoken");
  // This is the same profile the first call used by default. Naming it in code is the only
  // difference, and that alone makes the chain skip the environment and reach the file.
  c = Resolve({Config{.profile = "default"}});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "AKIDFILE");

  // The access key id that remains still selects the environment, so resolution has to fail
  // instead of falling back to the complete pair in the credentials file.
  env_.Unset("AWS_SECRET_ACCESS_KEY");
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), HasSubstr("partial credentials in the environment"));
}

// The dev profile has full key pairs in both files, and the credentials file has to win. The half
// profile has an id with no secret, which must be an error and not a source to pass over.
TEST_F(CredentialChain, StaticKeysOfTheNamedProfile) {
  env_.WriteFile(".aws/config",
                 "[profile dev]\naws_access_key_id = AKIDCONFIG\naws_secret_access_key = c\n"
                 "[profile half]\naws_access_key_id = AKIDHALF\n");
  env_.WriteFile(".aws/credentials", "[dev]\naws_access_key_id = AKIDCREDS\naws_secret_access_key = TOPSECRET\n");
  env_.Set("AWS_PROFILE", "dev");
  auto c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "AKIDCREDS");
  EXPECT_EQ(c->secret_access_key, "TOPSECRET");

  env_.Set("AWS_PROFILE", "half");
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), HasSubstr("partial credentials in profile \"half\""));
}

TEST(ProcessOutput, StrictParsing) {
  auto ok = ParseProcessOutput(
      R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"SK","SessionToken":"ST","Expiration":"2030-01-01T00:00:00Z"})");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->session_token, "ST");
  EXPECT_TRUE(ok->expires.has_value());

  // Each input breaks one rule. A Version given as the string "1" is refused just like the number
  // 2, an empty id is told apart from a missing field, and text after a complete document is
  // rejected even though the document itself is valid.
  struct Case {
    const char* output;
    const char* want;
  } cases[] = {
      {"AK SK", "not a JSON object"},
      {R"({"Version":1,"AccessKeyId":"AK",)", "malformed JSON document"},
      {R"({"Version":2,"AccessKeyId":"AK","SecretAccessKey":"TOPSECRET"})", "\"Version\" must be the number 1"},
      {R"({"Version":"1","AccessKeyId":"AK","SecretAccessKey":"TOPSECRET"})", "\"Version\" must be the number 1"},
      {R"({"Version":1,"AccessKeyId":"AK"})", "\"SecretAccessKey\" is missing"},
      {R"({"Version":1,"AccessKeyId":7,"SecretAccessKey":"TOPSECRET"})", "\"AccessKeyId\" must be a string"},
      {R"({"Version":1,"AccessKeyId":"","SecretAccessKey":"TOPSECRET"})", "\"AccessKeyId\" is empty"},
      {R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"TOPSECRET","Expiration":"soon"})", "\"Expiration\""},
      {R"({"Version":1,"AccessKeyId":"AK","SecretAccessKey":"TOPSECRET"} trailing)", "unexpected data after"},
  };
  for (const auto& c : cases) {
    // Most inputs carry TOPSECRET so that the last matcher can prove the error does not echo the
    // command's output, which may hold a real secret.
    auto r = ParseProcessOutput(c.output);
    ASSERT_FALSE(r.ok()) << c.output;
    EXPECT_THAT(r.error().message(), AllOf(HasSubstr("credential_process: malformed output"), HasSubstr(c.want),
                                           Not(HasSubstr("TOPSECRET"))));
  }
}

// The inputs are mostly raw strings, so \n in them is a backslash and a letter. Inside double
// quotes a backslash escapes just a few characters, so "keep\n" keeps both while "back\\slash"
// loses one backslash. Adjoining pieces join into one word: x"y z"'w' gives "xy zw". Empty quotes
// still give a word, as in helper '' "" x, which has four.
TEST(CommandLine, SplitsLikeThePosixShellWithoutExpanding) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"  /bin/helper  --profile\tprod  ", {"/bin/helper", "--profile", "prod"}},
      {"helper $HOME ; rm -rf * `id` | x", {"helper", "$HOME", ";", "rm", "-rf", "*", "`id`", "|", "x"}},
      {R"(helper 'a b' "c d" e\ f)", {"helper", "a b", "c d", "e f"}},
      {R"(helper '' "" x)", {"helper", "", "", "x"}},
      {R"(helper 'it''s' "say \"hi\"" "back\\slash" "keep\n" 'raw\n')",
       {"helper", "its", "say \"hi\"", "back\\slash", "keep\\n", "raw\\n"}},
      {R"(helper x"y z"'w')", {"helper", "xy zw"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto words = SplitCommandLine(c.line);
    ASSERT_TRUE(words.ok()) << c.line << ": " << words.error().message();
    EXPECT_EQ(*words, c.words) << c.line;
  }
  // In the third line the backslash escapes the last quote, so the string never closes. The fourth
  // ends in a backslash with nothing left to escape.
  for (const char* bad : {"helper 'open", "helper \"open", "helper \"esc\\\"", "helper trailing\\"}) {
    auto words = SplitCommandLine(bad);
    EXPECT_FALSE(words.ok()) << bad;
  }
}

// Covers failures before the command produces output: a missing program, a line that cannot be
// split, and '' which splits into one empty word and so names an empty program.
TEST_F(CredentialChain, CredentialProcessThatCannotRun) {
  struct Case {
    const char* command;
    const char* want;
  } cases[] = {
      {"/nonexistent/helper --flag",
       "credential_process: cannot run \"/nonexistent/helper\": No such file or directory"},
      {"helper 'unclosed", "credential_process: the command line has no closing quotation"},
      {"''", "credential_process: cannot run \"\""},
  };
  for (const auto& k : cases) {
    env_.WriteFile(".aws/config", std::string("[default]\ncredential_process = ") + k.command + "\n");
    auto c = Resolve();
    ASSERT_FALSE(c.ok()) << k.command;
    EXPECT_THAT(c.error().message(), HasSubstr(k.want));
  }
}

TEST_F(CredentialChain, CredentialProcessRunsLazilyAndRefreshesBeforeExpiry) {
  std::string counter = env_.home() + "/runs";
  // Every call rewrites the same path, so the command in the config file stays valid while the
  // credentials it prints change. The expiry is fixed when the script is written, not when it
  // runs.
  auto script = [&](std::chrono::seconds lifetime) {
    return env_.WriteFile("bin/creds.sh",
                          "#!/bin/sh\necho run >> " + counter + "\n" +
                              "echo '{\"Version\": 1, \"AccessKeyId\": \"AKIDPROC\", \"SecretAccessKey\": \"s\", "
                              "\"SessionToken\": \"t\", \"Expiration\": \"" +
                              Iso(std::chrono::system_clock::now() + lifetime) + "\"}'\n",
                          true);
  };
  // The script appends one line per run, so the newline count is the number of runs, and it is 0
  // while the counter file does not exist yet.
  auto runs = [&] {
    std::string text = ReadAll(counter);
    return std::count(text.begin(), text.end(), '\n');
  };
  env_.WriteFile(".aws/config",
                 "[default]\nregion = us-east-1\ncredential_process = " + script(std::chrono::hours(1)) + "\n");
  auto session = Session::New();
  ASSERT_TRUE(session.ok());
  auto info = session->NewClientInfo({"lambda", "lambda", "lambda", "LAMBDA", "lambda"});
  // Building the session and the client info must not start the command; the first Get does.
  EXPECT_EQ(runs(), 0);
  for (int i = 0; i < 2; ++i) {
    auto c = info->credentials->Get();
    ASSERT_TRUE(c.ok()) << c.error().message();
    EXPECT_EQ(c->access_key_id, "AKIDPROC");
  }
  // Two calls cost one run, because an hour of remaining life lies well outside the five-minute
  // refresh window.
  EXPECT_EQ(runs(), 1);

  // Credentials inside the refresh window are fetched again on each use.
  script(std::chrono::minutes(2));
  // Without this the cache would go on serving the one-hour credentials and never see the
  // rewritten script.
  info->credentials->Expire();
  ASSERT_TRUE(info->credentials->Get().ok());
  ASSERT_TRUE(info->credentials->Get().ok());
  // One run from the first part plus two here. Two minutes of life is less than the five-minute
  // window, so the second Get runs the command again, yet the credentials have not expired and
  // both calls succeed.
  EXPECT_EQ(runs(), 3);
}

// The message is compared whole, not by substring, so anything the command printed before failing,
// here TOPSECRET, would break the test if it leaked into the error.
TEST_F(CredentialChain, CredentialProcessFailureIsReported) {
  std::string script = env_.WriteFile("bin/fail.sh", "#!/bin/sh\necho TOPSECRET\nexit 3\n", true);
  env_.WriteFile(".aws/config", "[default]\ncredential_process = " + script + "\n");
  auto c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().message(), "credential_process: the command exited with status 3");
}

TEST_F(CredentialChain, AssumeRoleWithSourceProfileSignsWithTheSourceKeys) {
  env_.Set("AWS_ENDPOINT_URL_STS", standin_->url());
  env_.WriteFile(".aws/config",
                 "[profile role]\nrole_arn = arn:aws:iam::123456789012:role/compactor\n"
                 "source_profile = base\nrole_session_name = ops\nexternal_id = ext-1\nregion = eu-west-1\n"
                 "[profile base]\naws_access_key_id = AKIDSOURCE\naws_secret_access_key = source-secret\n"
                 "[profile badbase]\naws_access_key_id = AKIDSOURCE\naws_secret_access_key = wrong\n"
                 "[profile badrole]\nrole_arn = arn:aws:iam::1:role/x\nsource_profile = badbase\n");
  env_.Set("AWS_PROFILE", "role");
  auto c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAASSUMEROLE");
  EXPECT_EQ(c->session_token, "ASIAASSUMEROLE-token");
  EXPECT_TRUE(c->expires.has_value());
  std::string rec = NewRecords();
  EXPECT_THAT(rec, AllOf(HasSubstr("\"action\": \"AssumeRole\""), HasSubstr("\"signature_valid\": true"),
                         HasSubstr("\"RoleArn\": \"arn:aws:iam::123456789012:role/compactor\""),
                         HasSubstr("\"RoleSessionName\": \"ops\""), HasSubstr("\"ExternalId\": \"ext-1\"")));

  env_.Set("AWS_PROFILE", "badrole");
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(),
              AllOf(HasSubstr("assuming role arn:aws:iam::1:role/x: SignatureDoesNotMatch: signature mismatch "
                              "status code: 403, request id: "),
                    Not(HasSubstr("wrong"))));
}

TEST_F(CredentialChain, AssumeRoleFromEnvironmentSourceAndBrokenRoleProfiles) {
  env_.Set("AWS_ENDPOINT_URL_STS", standin_->url());
  env_.Set("AWS_ACCESS_KEY_ID", "AKIDSOURCE");
  env_.Set("AWS_SECRET_ACCESS_KEY", "source-secret");
  env_.WriteFile(".aws/config",
                 "[profile envrole]\nrole_arn = arn:aws:iam::1:role/r\ncredential_source = Environment\n"
                 "[profile loop1]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = loop2\n"
                 "[profile loop2]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = loop1\n"
                 "[profile nosource]\nrole_arn = arn:aws:iam::1:role/r\n"
                 "[profile mfa]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = loop1\nmfa_serial = x\n");
  // The profile is named in code because the environment keys set above would otherwise win at the
  // first step, and no role would be assumed. They are still used here, but as the source that
  // credential_source names.
  auto c = Resolve({Config{.profile = "envrole"}});
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAASSUMEROLE");

  // loop1 and loop2 name each other as source, so following them would never end. The mfa profile
  // also points into that loop, yet its error has to be about the token code.
  struct Case {
    const char* profile;
    const char* want;
  } cases[] = {
      {"loop1", "source_profile chain loops back"},
      {"nosource", "sets role_arn without source_profile"},
      {"mfa", "needs an MFA token code"},
  };
  for (const auto& k : cases) {
    c = Resolve({Config{.profile = k.profile}});
    ASSERT_FALSE(c.ok()) << k.profile;
    EXPECT_THAT(c.error().message(), HasSubstr(k.want));
  }
}

TEST_F(CredentialChain, WebIdentityFromEnvironmentAndProfile) {
  env_.Set("AWS_ENDPOINT_URL_STS", standin_->url());
  // The token file ends in a newline, as files written by tools often do, and the token must be
  // accepted all the same.
  std::string good = env_.WriteFile("token", "web-identity-token\n");
  std::string bad = env_.WriteFile("badtoken", "forged");
  env_.Set("AWS_WEB_IDENTITY_TOKEN_FILE", good);
  env_.Set("AWS_ROLE_ARN", "arn:aws:iam::1:role/web");
  env_.Set("AWS_ROLE_SESSION_NAME", "websession");
  auto c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAWEBIDENTITY");
  EXPECT_THAT(NewRecords(),
              AllOf(HasSubstr("AssumeRoleWithWebIdentity"), HasSubstr("\"RoleSessionName\": \"websession\"")));

  // A token that is configured but rejected ends the search with the service's error; the chain
  // does not go on to later sources.
  env_.Set("AWS_WEB_IDENTITY_TOKEN_FILE", bad);
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), HasSubstr("InvalidIdentityToken: token rejected status code: 400"));

  // With both variables gone, the token file and role come from the profile. AWS_ROLE_SESSION_NAME
  // stays set. A role_arn next to web_identity_token_file counts as web identity, so no
  // source_profile is needed.
  env_.Unset("AWS_WEB_IDENTITY_TOKEN_FILE");
  env_.Unset("AWS_ROLE_ARN");
  env_.WriteFile(".aws/config",
                 "[default]\nrole_arn = arn:aws:iam::1:role/web\nweb_identity_token_file = " + good + "\n");
  c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAWEBIDENTITY");
}

// The two configuration forms find their token under different cache names: the legacy form uses
// the start URL as the key, and the sso_session form uses the session name. The token is read from
// these files, so no login takes place.
TEST_F(CredentialChain, IdentityCenterFromTheCliTokenCache) {
  env_.Set("AWS_ENDPOINT_URL_SSO", standin_->url());
  auto future = Iso(std::chrono::system_clock::now() + std::chrono::hours(1));
  auto past = Iso(std::chrono::system_clock::now() - std::chrono::hours(1));
  env_.WriteFile(".aws/config",
                 "[profile legacy]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = us-east-1\n"
                 "sso_account_id = 111122223333\nsso_role_name = Reader\n"
                 "[profile modern]\nsso_session = corp\nsso_account_id = 444455556666\nsso_role_name = Admin\n"
                 "[sso-session corp]\nsso_start_url = https://corp.awsapps.com/start\nsso_region = eu-west-1\n");
  env_.WriteFile(".aws/sso/cache/" + SsoCacheFileName("https://corp.awsapps.com/start"),
                 R"({"accessToken":"sso-access-token","expiresAt":")" + future + "\"}");
  env_.WriteFile(".aws/sso/cache/" + SsoCacheFileName("corp"),
                 R"({"accessToken":"sso-access-token","expiresAt":")" + future + "\",\"region\":\"eu-west-1\"}");
  for (const char* profile : {"legacy", "modern"}) {
    env_.Set("AWS_PROFILE", profile);
    auto c = Resolve();
    ASSERT_TRUE(c.ok()) << profile << ": " << c.error().message();
    EXPECT_EQ(c->access_key_id, "ASIASSO");
    EXPECT_TRUE(c->expires.has_value());
  }
  std::string rec = NewRecords();
  EXPECT_THAT(rec, AllOf(HasSubstr("\"account_id\": \"111122223333\", \"role_name\": \"Reader\""),
                         HasSubstr("\"account_id\": \"444455556666\", \"role_name\": \"Admin\"")));

  // AWS_PROFILE is still "modern" from the last pass of the loop, so overwriting that session's
  // cache entry with an expired token is enough, and the login hint has to name that profile.
  env_.WriteFile(".aws/sso/cache/" + SsoCacheFileName("corp"),
                 R"({"accessToken":"sso-access-token","expiresAt":")" + past + "\"}");
  auto c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), HasSubstr("run \"aws sso login --profile modern\""));
}

TEST_F(CredentialChain, ContainerEndpointWithAuthorizationToken) {
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", standin_->url() + "/container/credentials");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN", "Bearer ctok");
  auto c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIACONTAINER");

  // The token now comes from a file, and the variable is removed so that it cannot supply the
  // token instead. The file's trailing newline must not spoil the match.
  env_.Unset("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", env_.WriteFile("ctok", "Bearer ctok\n"));
  c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();

  env_.Set("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE", env_.WriteFile("ctok2", "Bearer wrong"));
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), HasSubstr("status code: 401"));

  // Plain http to anything but loopback or the agent addresses is refused
  // before any connection is made.
  env_.Set("AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://203.0.113.9/creds");
  // The rejected token file is still set, so the message matters: "is not allowed" shows that the
  // address ended the attempt, not the token.
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), HasSubstr("is not allowed"));
}

TEST_F(CredentialChain, InstanceMetadataWithSessionToken) {
  // Metadata has to be switched on explicitly, since the test environment starts with it disabled,
  // as TheErrorListsEverySourceTried shows.
  env_.Set("AWS_EC2_METADATA_DISABLED", "false");
  env_.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", standin_->url());
  auto c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAIMDS");
  std::string rec = NewRecords();
  EXPECT_THAT(rec, AllOf(HasSubstr("\"method\": \"PUT\", \"path\": \"/latest/api/token\""),
                         HasSubstr("security-credentials/standin-role\", \"authorized\": true")));
  // No request may go out without a valid session token, not even a first try that is later
  // repeated. This holds only because NewRecords leaves out what earlier tests sent.
  EXPECT_THAT(rec, Not(HasSubstr("\"authorized\": false")));
}

TEST(InstanceMetadata, FallsBackToV1WhenTheTokenCallIsRefused) {
  ScopedAwsEnv env;
  auto s = StandinProcess::Start("credentials_standin.py", {"--imds-v1-only"});
  ASSERT_TRUE(s.ok()) << s.error().message();
  env.Set("AWS_EC2_METADATA_DISABLED", "false");
  env.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", (*s)->url());
  auto c = Resolve();
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->access_key_id, "ASIAIMDS");
  // The same server would still answer without a token, so the failure comes from the client's
  // refusal to fall back.
  env.Set("AWS_EC2_METADATA_V1_DISABLED", "true");
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), HasSubstr("IMDSv1 is disabled"));
}

// Uses no fixture, as nothing here needs a server. The reasons in the message count as much as the
// names: a missing profile and disabled metadata must each say why they were passed over.
TEST(NoCredentials, TheErrorListsEverySourceTried) {
  ScopedAwsEnv env;
  auto c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(),
              AllOf(HasSubstr("NoCredentialProviders: no valid providers in chain: tried "),
                    HasSubstr("environment variables"), HasSubstr("shared profile \"default\" (not found"),
                    HasSubstr("web identity"), HasSubstr("container credentials"),
                    HasSubstr("EC2 instance metadata (disabled by AWS_EC2_METADATA_DISABLED)")));
  // With metadata on but unreachable, its failure ends the list.
  env.Set("AWS_EC2_METADATA_DISABLED", "false");
  env.Set("AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:1");
  // Metadata is the last resort and needs no configuration, so a failed connection still counts as
  // having found no provider, and the message has to include the endpoint that was tried.
  c = Resolve();
  ASSERT_FALSE(c.ok());
  EXPECT_THAT(c.error().message(), AllOf(HasSubstr("NoCredentialProviders"), HasSubstr("127.0.0.1:1")));
}

}  // namespace
}  // namespace sorvik::awsclient
