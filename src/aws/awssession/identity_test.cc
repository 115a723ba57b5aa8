// Which identity and region a session made by awssession::New signs with,
// for set-ups an operator shares with the AWS CLI v2: the Lambda stand-in
// records the access key, session token and region of every invocation.
// Where Debian's AWS CLI v2 is installed, each set-up is also resolved by
// the CLI's own resolver and compact must agree with it; the expectations
// written here must agree with it too, so they stay true on machines
// without the CLI.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/awsclient/documents.h"
#include "aws/awssession/awssession.h"
#include "aws/awstesting/standin.h"
#include "aws/awstesting/test_env.h"
#include "aws/lambda/lambda.h"

namespace sorvik::awssession {
namespace {

using awsclient::JsonField;
using awsclient::JsonKind;
using JsonObject = std::map<std::string, JsonField>;
using ::testing::HasSubstr;

// What a set-up resolves to: an identity and region, or an error.
struct Outcome {
  // The order of the first three fields matters: the table below fills them by position, as key,
  // token, region.
  std::string access_key{};
  std::string token{};  // empty: no session token
  std::string region{};
  std::string error{};  // empty: signed
};

// The text of a field, or an empty string when the field is missing or null; callers cannot tell
// these apart, and for a session token or an error all of them mean "none".
std::string Text(const JsonObject& o, const std::string& key) {
  auto it = o.find(key);
  // The end check comes first, so the iterator is not dereferenced when the key is missing.
  return it == o.end() || it->second.kind == JsonKind::kNull ? "" : it->second.text;
}

// The whole file as a string. A file that cannot be opened reads as empty, so a record file that
// does not exist yet simply has size 0.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The AWS CLI v2's answer in the current environment, or nullopt when the
// CLI is not installed.
std::optional<Outcome> CliOutcome() {
  // Looked up once per process, as the installation does not depend on the set-up; both the
  // interpreter and the CLI's own botocore must be there.
  static const bool available = std::filesystem::exists("/usr/bin/python3") &&
                                std::filesystem::exists("/usr/lib/python3/dist-packages/awscli/botocore");
  if (!available) return std::nullopt;
  // Standard error is merged in so that a Python traceback shows up in the failure message below.
  // It also means that the JSON document must be the first line of both streams taken together.
  std::string command = "/usr/bin/python3 " + awstesting::StandinScriptPath("aws_cli_resolver.py") + " 2>&1";
  // The script inherits this process's environment, so it has to run while the set-up's variables
  // are still in place.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  // pclose waits for the script and returns its wait status. The output is read to its end before
  // this, as a script with much to print would otherwise block on a full pipe while being waited
  // for.
  int status = ::pclose(pipe);
  // Exit status 3 counts as having no answer, just like a missing CLI. Any other status is ignored
  // here and the output decides.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) return std::nullopt;
  // Without a newline find returns npos, and substr then takes the whole output.
  auto doc = awsclient::ParseJsonObject(output.substr(0, output.find('\n')));
  if (!doc.ok()) {
    // Marks the test as failed but does not stop it; the nullopt that follows keeps the caller
    // from comparing against an empty outcome.
    ADD_FAILURE() << "the CLI resolver printed: " << output;
    return std::nullopt;
  }
  Outcome o{Text(*doc, "access_key"), Text(*doc, "token"), Text(*doc, "region"), Text(*doc, "error")};
  // An answer with neither a key nor an error would look like a signature by nobody. Naming it an
  // error makes ExpectSame treat it as the failure it is.
  if (o.error.empty() && o.access_key.empty()) o.error = "NoCredentials";
  return o;
}

// One row of the table: the files and variables to set up and the outcome they must lead to. The
// texts of config, credentials and the values in env may contain {proc} and {home}, which are
// filled in once the home directory of the round is known.
struct Arrangement {
  const char* name;
  std::string config;
  std::string credentials;
  std::vector<std::pair<std::string, std::string>> env;
  Outcome want;  // error: a part of compact's message
};

class SignsAsTheCli : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time from writing to one file.
    record_ = "/tmp/sorvik-identity-standin-" + std::to_string(getpid()) + ".jsonl";
    auto lambda = awstesting::StandinProcess::Start("lambda_standin.py", {"--key-ring", "--record", record_});
    ASSERT_TRUE(lambda.ok()) << lambda.error().message();
    // The static pointer owns the process from here until TearDownTestSuite deletes it.
    lambda_ = std::move(*lambda).release();
    auto sts = awstesting::StandinProcess::Start("credentials_standin.py", {"--key-ring"});
    ASSERT_TRUE(sts.ok()) << sts.error().message();
    sts_ = std::move(*sts).release();
  }
  static void TearDownTestSuite() {
    // Either pointer is still null when an assertion ended the set-up early, and deleting null
    // does nothing.
    delete lambda_;
    delete sts_;
    std::filesystem::remove(record_);
  }

  // Signs one invocation in the set-up and reports what the stand-in saw.
  Outcome Compact() {
    // Records of earlier set-ups stay in the file, so its present size marks where those of this
    // invocation begin.
    size_t offset = ReadAll(record_).size();
    auto session = New();
    // A set-up can fail here, while the session is made, or below, when the invocation needs
    // credentials; both end as an error in the outcome.
    if (!session.ok()) return {.error = session.error().message()};
    std::string region = session->config().region.value_or("");
    lambda::Client client(*session);
    auto out = client.Invoke({.FunctionName = "sorvik-datacatalog-compactor", .Payload = "{}"});
    std::string records = ReadAll(record_).substr(offset);
    // With no new record the request never got as far as being recorded, so the error is the
    // client's own and is the outcome. A failure that did leave a record is unexpected and is
    // reported by the check that follows.
    if (!out.ok() && records.empty()) return {.error = out.error().message()};
    EXPECT_TRUE(out.ok()) << out.error().message();
    // Only the first new record is read; any further ones from the same invocation are ignored.
    auto rec = awsclient::ParseJsonObject(records.substr(0, records.find('\n')));
    if (!rec.ok()) return {.error = "unreadable stand-in record: " + records};
    // The access key in a request is only a claim until the signature is checked against its
    // secret. A record without this field fails too, as Text then gives an empty string.
    EXPECT_EQ(Text(*rec, "signature_valid"), "true") << Text(*rec, "signature_error");
    return {Text(*rec, "access_key"), Text(*rec, "session_token"), Text(*rec, "region"), ""};
  }

  static awstesting::StandinProcess* lambda_;
  static awstesting::StandinProcess* sts_;
  static std::string record_;
};
// Null until SetUpTestSuite has started the processes.
awstesting::StandinProcess* SignsAsTheCli::lambda_ = nullptr;
awstesting::StandinProcess* SignsAsTheCli::sts_ = nullptr;
std::string SignsAsTheCli::record_;

// Compares two outcomes, with `want` deciding how. If it is an error, `got` only has to be some
// error, because compact and the CLI word theirs differently; otherwise key, token and region must
// all be equal. `who` names the side under test in the failure message.
void ExpectSame(const Outcome& got, const Outcome& want, const char* who) {
  if (!want.error.empty()) {
    EXPECT_FALSE(got.error.empty()) << who << " signed as " << got.access_key << " instead of failing";
    return;
  }
  // Compared with an empty string rather than tested for emptiness, so that a failure prints the
  // unexpected error.
  EXPECT_EQ(got.error, "") << who;
  EXPECT_EQ(got.access_key, want.access_key) << who;
  EXPECT_EQ(got.token, want.token) << who;
  EXPECT_EQ(got.region, want.region) << who;
}

// Keys in the set-ups have the secret "<key>-secret", which the stand-ins
// accept; roles assumed at the STS stand-in hand out ASIA_<role>_BY_<signer>.
// {proc} is a credential_process helper printing the key of its first
// argument (and the expiration of its second).
TEST_F(SignsAsTheCli, IdentityAndRegionOfEachSetUp) {
  // Each fragment consists of whole lines and belongs to the section header it is appended after,
  // so the order of concatenation decides whose keys they are. Every source has a key id of its
  // own, such as AKIDPROC for the helper and AKIDENV for the environment, so the key that signed
  // tells which source won.
  const std::string keys_a = "aws_access_key_id = AKIDA\naws_secret_access_key = AKIDA-secret\n";
  const std::string keys_b = "aws_access_key_id = AKIDB\naws_secret_access_key = AKIDB-secret\n";
  const std::string keys_src = "aws_access_key_id = AKIDSRC\naws_secret_access_key = AKIDSRC-secret\n";
  const std::string region = "region = eu-west-1\n";
  // In the role rows the key spells out the chain. Where src has a role but no keys, base's AKIDB
  // first assumes rsrc and gets ASIA_rsrc_BY_AKIDB; that key then assumes ra, giving
  // ASIA_ra_BY_ASIA_rsrc_BY_AKIDB, with the same name plus "-token" as session token. Where src
  // has keys of its own, the chain stops there and the result is ASIA_ra_BY_AKIDSRC. The region
  // stays that of the selected profile.
  const Arrangement setups[] = {
      // Which source of one profile wins.
      {"static keys and credential_process in one config profile: the process",
       "[default]\n" + region + keys_a + "credential_process = {proc} AKIDPROC\n",
       "",
       {},
       {"AKIDPROC", "", "eu-west-1"}},
      {"the credentials file's keys before credential_process",
       "[default]\n" + region + "credential_process = {proc} AKIDPROC\n",
       "[default]\n" + keys_b,
       {},
       {"AKIDB", "", "eu-west-1"}},
      {"credential_process in the credentials file before the config file's keys",
       "[default]\n" + region + keys_a,
       "[default]\ncredential_process = {proc} AKIDPROC\n",
       {},
       {"AKIDPROC", "", "eu-west-1"}},
      {"a secret alone in the credentials file is passed over for the config file's keys",
       "[default]\n" + region + keys_a,
       "[default]\naws_secret_access_key = other\n",
       {},
       {"AKIDA", "", "eu-west-1"}},
      {"key id in the credentials file, secret only in the config file: partial credentials",
       "[default]\n" + region + "aws_secret_access_key = AKIDC-secret\n",
       "[default]\naws_access_key_id = AKIDC\n",
       {},
       {.error = "partial credentials in profile \"default\" of"}},
      {"key id in the config file, secret only in the credentials file: partial credentials",
       "[default]\n" + region + "aws_access_key_id = AKIDC\n",
       "[default]\naws_secret_access_key = AKIDC-secret\n",
       {},
       {.error = "aws_secret_access_key is missing"}},
      {"a session token in the credentials file",
       "[default]\n" + region,
       "[default]\n" + keys_a + "aws_session_token = filetoken\n",
       {},
       {"AKIDA", "filetoken", "eu-west-1"}},

      // The environment.
      {"environment keys before the profile, with AWS_SECURITY_TOKEN as the token",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "AKIDENV-secret"},
        {"AWS_SECURITY_TOKEN", "oldname"}},
       {"AKIDENV", "oldname", "eu-west-1"}},
      {"AWS_SESSION_TOKEN",
       "[default]\n" + region,
       "",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "AKIDENV-secret"},
        {"AWS_SESSION_TOKEN", "newname"}},
       {"AKIDENV", "newname", "eu-west-1"}},
      {"an environment key id without its secret",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"}},
       {.error = "partial credentials in the environment"}},
      {"an environment secret without a key id is passed over",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_SECRET_ACCESS_KEY", "stray"}},
       {"AKIDA", "", "eu-west-1"}},
      {"environment credentials past AWS_CREDENTIAL_EXPIRATION",
       "[default]\n" + region,
       "",
       {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
        {"AWS_SECRET_ACCESS_KEY", "AKIDENV-secret"},
        {"AWS_CREDENTIAL_EXPIRATION", "2001-01-01T00:00:00Z"}},
       {.error = "environment variables: Credentials were refreshed, but the refreshed credentials are still expired"}},

      // Profile and region selection.
      {"AWS_DEFAULT_PROFILE names the profile",
       "[profile b]\nregion = us-west-2\n" + keys_b,
       "",
       {{"AWS_DEFAULT_PROFILE", "b"}},
       {"AKIDB", "", "us-west-2"}},
      {"AWS_PROFILE before AWS_DEFAULT_PROFILE",
       "[profile a]\nregion = us-west-1\n" + keys_a + "[profile b]\nregion = us-west-2\n" + keys_b,
       "",
       {{"AWS_PROFILE", "a"}, {"AWS_DEFAULT_PROFILE", "b"}},
       {"AKIDA", "", "us-west-1"}},
      {"AWS_DEFAULT_PROFILE naming a missing profile",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_DEFAULT_PROFILE", "nonesuch"}},
       {.error = "SharedConfigProfileNotExists"}},
      {"AWS_REGION before AWS_DEFAULT_REGION before the profile",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_REGION", "ap-south-1"}, {"AWS_DEFAULT_REGION", "us-east-2"}},
       {"AKIDA", "", "ap-south-1"}},
      {"AWS_DEFAULT_REGION before the profile",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_DEFAULT_REGION", "us-east-2"}},
       {"AKIDA", "", "us-east-2"}},

      // credential_process.
      {"credential_process is split into words without a shell",
       "[default]\n" + region + "credential_process = {proc} \"AKID\"$HOME;x*\n",
       "",
       {},
       {"AKID$HOME;x*", "", "eu-west-1"}},
      {"credential_process handing out expired credentials",
       "[default]\n" + region + "credential_process = {proc} AKIDPROC 2001-01-01T00:00:00Z\n",
       "",
       {},
       {.error = "credential_process of profile \"default\": Credentials were refreshed, but the refreshed "
                 "credentials are still expired (they expired at 2001-01-01T00:00:00Z)"}},

      // Roles.
      {"a source profile with keys and a role of its own lends its keys",
       "[default]\n" + region +
           "role_arn = arn:aws:iam::1:role/ra\nsource_profile = src\n"
           "[profile src]\nrole_arn = arn:aws:iam::1:role/rsrc\nsource_profile = base\n" +
           keys_src + "[profile base]\n" + keys_b,
       "",
       {},
       {"ASIA_ra_BY_AKIDSRC", "ASIA_ra_BY_AKIDSRC-token", "eu-west-1"}},
      {"a source profile with a role and no keys is assumed in turn",
       "[default]\n" + region +
           "role_arn = arn:aws:iam::1:role/ra\nsource_profile = src\n"
           "[profile src]\nrole_arn = arn:aws:iam::1:role/rsrc\nsource_profile = base\n[profile base]\n" +
           keys_b,
       "",
       {},
       {"ASIA_ra_BY_ASIA_rsrc_BY_AKIDB", "ASIA_ra_BY_ASIA_rsrc_BY_AKIDB-token", "eu-west-1"}},
      {"a source profile's credential_process before its config keys",
       "[default]\n" + region +
           "role_arn = arn:aws:iam::1:role/ra\nsource_profile = src\n"
           "[profile src]\ncredential_process = {proc} AKIDPROC\n" +
           keys_src,
       "",
       {},
       {"ASIA_ra_BY_AKIDPROC", "ASIA_ra_BY_AKIDPROC-token", "eu-west-1"}},
      {"the selected profile's role before its own keys",
       "[default]\n" + region + "role_arn = arn:aws:iam::1:role/ra\nsource_profile = default\n",
       "[default]\n" + keys_a,
       {},
       {"ASIA_ra_BY_AKIDA", "ASIA_ra_BY_AKIDA-token", "eu-west-1"}},
      {"a source profile that does not exist",
       "[default]\n" + region + "role_arn = arn:aws:iam::1:role/ra\nsource_profile = nonesuch\n",
       "",
       {},
       {.error = "source_profile \"nonesuch\" does not exist"}},
      {"source profiles that loop",
       "[default]\n" + region +
           "role_arn = arn:aws:iam::1:role/ra\nsource_profile = src\n"
           "[profile src]\nrole_arn = arn:aws:iam::1:role/rsrc\nsource_profile = default\n",
       "",
       {},
       {.error = "source_profile chain loops back"}},
      {"a source profile without credentials",
       "[default]\n" + region + "role_arn = arn:aws:iam::1:role/ra\nsource_profile = src\n[profile src]\n" + region,
       "",
       {},
       {.error = "source_profile \"src\" holds no credentials"}},

      // Web identity.
      {"web identity from the environment before the profile's keys",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "{home}/token"}, {"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}},
       {"ASIAWEBIDENTITY", "ASIAWEBIDENTITY-token", "eu-west-1"}},
      {"a profile's web identity token file before its source_profile",
       "[default]\n" + region +
           "role_arn = arn:aws:iam::1:role/web\nweb_identity_token_file = {home}/token\n"
           "source_profile = base\n[profile base]\n" +
           keys_b,
       "",
       {},
       {"ASIAWEBIDENTITY", "ASIAWEBIDENTITY-token", "eu-west-1"}},
      {"a web identity token file without a role",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_WEB_IDENTITY_TOKEN_FILE", "{home}/token"}},
       {.error = "web identity: a token file is configured but no role"}},
      {"AWS_ROLE_ARN alone is not web identity",
       "[default]\n" + region + keys_a,
       "",
       {{"AWS_ROLE_ARN", "arn:aws:iam::1:role/web"}},
       {"AKIDA", "", "eu-west-1"}},
  };

  // Fills in the placeholders in a copy of the text, leaving the table as it is. With a home of
  // /tmp/h, "{proc} AKIDPROC" becomes "/tmp/h/bin/proc AKIDPROC". Each search starts again from
  // the beginning, so a replacement must not contain its own placeholder or the loop would not
  // end.
  auto expand = [](std::string text, const std::string& home) {
    // The first pair spells out its type because the list's element type cannot be deduced from
    // bare braces like those of the second.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{proc}", home + "/bin/proc"}, {"{home}", home}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  };
  for (const Arrangement& setup : setups) {
    SCOPED_TRACE(setup.name);
    // Made anew in each round: the rows count on not seeing variables set for an earlier one, such
    // as an AWS_ACCESS_KEY_ID that would win over the profile under test.
    awstesting::ScopedAwsEnv env;
    env.Set("AWS_ENDPOINT_URL_LAMBDA", lambda_->url());
    env.Set("AWS_ENDPOINT_URL_STS", sts_->url());
    env.Set("DD_TRACE_ENABLED", "false");
    // The helper prints Expiration only when it gets a second argument, through ${2:+...}. The
    // shell does not expand the contents of $1 a second time, so AKID$HOME;x* is printed as
    // received. Had the caller run the command line through a shell, $HOME would have been
    // replaced and the command cut at the semicolon.
    env.WriteFile("bin/proc",
                  "#!/bin/sh\necho \"{\\\"Version\\\": 1, \\\"AccessKeyId\\\": \\\"$1\\\", "
                  "\\\"SecretAccessKey\\\": \\\"$1-secret\\\"${2:+, \\\"Expiration\\\": \\\"$2\\\"}}\"\n",
                  true);
    // The file that the web identity rows name as {home}/token.
    env.WriteFile("token", "web-identity-token");
    env.WriteFile(".aws/config", expand(setup.config, env.home()));
    // Both files are written in every round, with empty text where the row gives none.
    env.WriteFile(".aws/credentials", expand(setup.credentials, env.home()));
    // Set after the common variables, so a row could replace one of those.
    for (const auto& [name, value] : setup.env) env.Set(name, expand(value, env.home()));

    Outcome compact = Compact();
    ExpectSame(compact, setup.want, "compact");
    if (!setup.want.error.empty()) {
      // ExpectSame asks only for some error. This makes sure that it is the intended one, as a
      // set-up could also fail for an unrelated reason.
      EXPECT_THAT(compact.error, HasSubstr(setup.want.error));
    }
    // Still inside the scope of env, so the CLI resolves the same files and variables. Without an
    // answer from it, the expectations in the table are the only measure.
    if (auto cli = CliOutcome()) {
      ExpectSame(*cli, setup.want, "the AWS CLI v2");
      // When both match the table this holds as well; when one does not, it shows whether the two
      // disagree with each other or only with the table.
      ExpectSame(compact, *cli, "compact against the AWS CLI v2");
      if (!cli->error.empty()) {
        // ExpectSame has already asked for this failure, but its message lacks the CLI's reason,
        // which is added here.
        EXPECT_FALSE(compact.error.empty()) << "the CLI failed: " << cli->error;
      }
    }
  }
}

}  // namespace
}  // namespace sorvik::awssession
