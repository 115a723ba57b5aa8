#include "cli/compact/run.h"

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "aws/awssession/awssession.h"
#include "aws/lambda/lambda.h"
#include "cli/compact/check.h"
#include "cli/compact/invocation.h"
#include "cli/compact/logging.h"
#include "cli/compact/report.h"
#include "cli/flags/flags.h"
#include "cli/version/version.h"
#include "core/json/json.h"
#include "core/log/log.h"

namespace sorvik::compact {

process::Payload BuildPayload(const Options& options, const Window& window) {
  process::CompactionInput input;
  input.TableNames = window.tables;
  input.StartTime = window.start;
  input.EndTime = window.end;
  input.LateData = false;
  input.Reprocess = options.reprocess;
  input.Reap = true;
  process::Payload payload;
  payload.AuditParquet = Ref<process::CompactionInput>(std::move(input));
  return payload;
}

ErrorOr<std::string> EncodePayload(const process::Payload& payload) { return json::DefaultCodec().Marshal(payload); }

int Main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "compact";
  flags::FlagSet set(program);
  Options options;
  DeclareFlags(set, options, program);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (Error err = set.Parse(args)) return flags::ExitStatus(err);
  if (options.version) {  // before the logger and the prompts: nothing else runs
    std::cout << version::Line("compact") << '\n';
    return 0;
  }

  auto built = LogInit(options.verbose);
  if (!built.ok()) {
    log::PrintPlain("failed to build logger: " + built.error().message());
    return 1;
  }
  const log::Logger& logger = built->logger;

  // Each Fatal ends the process; the returns only matter when a test has
  // replaced the exit function.
  if (Error err = PromptFlags(options, std::cin, std::cout)) {
    logger.Fatal(err.message());
    return 1;
  }
  auto window = ValidateFlags(options, Instant::Now());
  if (!window.ok()) {
    logger.Fatal(window.error().message());
    return 1;
  }
  logger.Debug(window->summary);

  auto session = awssession::New();
  if (!session.ok()) {
    logger.Fatal(session.error().message());
    return 1;
  }
  // After the session is made, so it wins over the environment and profile.
  if (!options.region.empty()) session->config().region = options.region;

  process::Payload payload = BuildPayload(options, *window);
  lambda::Client client(*session);
  auto body = EncodePayload(payload);
  if (!body.ok()) {
    logger.Fatal(body.error().message());
    return 1;
  }
  if (options.check) return Check(logger, *session, client, kFunctionName, *body);

  lambda::InvokeInput input;
  input.FunctionName = kFunctionName;
  input.Payload = std::move(*body);
  input.LogType = "Tail";
  lambda::InvokeOutput output;
  awsclient::Request request = client.NewInvokeRequest(&input, &output);
  Error err;
  std::chrono::steady_clock::time_point sent;
  {
    InvocationWatch watch(built->status, logger, kFunctionName);
    request.on_request_write = [&watch, &sent] {
      watch.MarkSent();
      sent = std::chrono::steady_clock::now();
    };
    err = request.Send();
  }
  if (err) {
    // Without an answer from the service, a request that went out may have
    // started the function: say so rather than let a rerun start another.
    logger.Fatal(lambda::MayHaveStarted(err) ? UnansweredMessage(kFunctionName, err) : err.message());
    return 1;
  }
  LogAnswer(logger, output, std::chrono::steady_clock::now() - sent);
  if (output.FunctionError) {
    logger.Fatal(*output.FunctionError);
    return 1;
  }
  logger.Debug("done");
  return 0;
}

}  // namespace sorvik::compact
