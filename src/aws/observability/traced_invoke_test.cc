// A traced session invoking the loopback Lambda stand-in from inside a
// wrapped serverless invocation: the span context must reach the function in
// the signed client context, and the invocation must not get a second span
// from the tracing client's own handlers.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "aws/lambda/lambda.h"
#include "aws/observability/observability.h"
#include "aws/tracepropagation/clientcontext.h"
#include "aws/tracing/serverless.h"
#include "aws/tracing/tracing.h"

extern char** environ;

namespace sorvik::observability {
namespace {

class StandIn {
 public:
  explicit StandIn(const std::string& record) {
    const char* src = std::getenv("SORVIK_SOURCE_DIR");
    std::string script = std::string(src ? src : ".") + "/scripts/standins/lambda_standin.py";
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {"/usr/bin/python3", script,      "--record",     record,
                                     "--access-key",     "AKIDTRACE", "--secret-key", "trace-secret"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~StandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The recorded request's client-context header, waiting (bounded) for the
// stand-in, which records a request just after answering it.
std::string RecordedLine(const std::string& record) {
  for (int i = 0; i < 250; ++i) {
    std::ifstream in(record);
    std::string line;
    if (std::getline(in, line) && !line.empty()) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

TEST(TracedInvoke, SpanContextTravelsInTheSignedClientContext) {
  char tmpl[] = "/tmp/traced_invoke_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string record = dir + "/requests.jsonl";
  StandIn standin(record);
  ASSERT_GT(standin.port(), 0);

  setenv("HOME", dir.c_str(), 1);
  setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  setenv("AWS_REGION", "us-east-1", 1);
  setenv("AWS_ACCESS_KEY_ID", "AKIDTRACE", 1);
  setenv("AWS_SECRET_ACCESS_KEY", "trace-secret", 1);
  setenv("AWS_ENDPOINT_URL_LAMBDA", ("http://127.0.0.1:" + std::to_string(standin.port())).c_str(), 1);
  setenv("DD_TRACE_ENABLED", "true", 1);
  unsetenv("AWS_PROFILE");

  std::vector<std::string> finished;
  tracing::SetSpanSink([&](const tracing::SpanRecord& r) { finished.push_back(r.operation); });
  auto session = NewSession();
  ASSERT_TRUE(session.ok()) << session.error().message();

  tracing::TextMap sent;
  Error invoke_error;
  Error err = tracing::serverless::RunInvocation(
      [&](const awsclient::Context& ctx) -> Error {
        EXPECT_TRUE(tracing::Inject(tracing::SpanFromContext(ctx).get(), sent).ok());
        lambda::Client client(*session);
        // The request's own context holds no span: the injector must find the
        // wrapper's current one.
        auto out = client.Invoke({.FunctionName = "traced", .Payload = "{}"});
        if (!out.ok()) invoke_error = out.error();
        return Error{};
      },
      {}, nullptr);
  tracing::SetSpanSink(nullptr);
  ASSERT_TRUE(err.ok());
  ASSERT_TRUE(invoke_error.ok()) << invoke_error.message();

  std::string line = RecordedLine(record);
  EXPECT_THAT(line, ::testing::HasSubstr(R"("signature_valid": true)"));
  // Pull the client-context header out of the JSON record.
  const std::string key = R"("client_context": ")";
  size_t at = line.find(key);
  ASSERT_NE(at, std::string::npos) << line;
  size_t end = line.find('"', at + key.size());
  std::string header = line.substr(at + key.size(), end - at - key.size());
  tracepropagation::ClientContext ctx;
  ASSERT_TRUE(tracepropagation::DecodeClientContext(header, &ctx).ok());
  ASSERT_TRUE(ctx.custom.has_value());
  EXPECT_EQ(*ctx.custom, sent);
  EXPECT_FALSE(ctx.env.has_value());

  // Only the invocation's own span finished: the Invoke got no aws.request span.
  EXPECT_THAT(finished, ::testing::ElementsAre("aws.lambda"));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
}  // namespace sorvik::observability
