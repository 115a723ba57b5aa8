/*
 * Runs the pre-flight as a chain that stops at the first failure: the client's endpoint, the STS
 * identity, then a DryRun invocation. Each failure is logged at fatal level and turned into status
 * 1, so Fatal is followed by an explicit return.
 */
#include "cli/compact/check.h"

#include "aws/sts/sts.h"

namespace sorvik::compact {

int Check(const log::Logger& logger, const awsclient::Session& session, const lambda::Client& client,
          const std::string& function, const std::string& payload) {
  // An endpoint error is reported first, before the endpoint is logged or any request goes out.
  if (const Error& err = client.endpoint_error()) {
    logger.Fatal(err.message());
    return 1;
  }
  logger.Info("checking the invocation", log::String("function", function), log::String("region", client.region()),
              log::String("endpoint", client.endpoint().Text()));

  auto identity = sts::Client(session).GetCallerIdentity();
  if (!identity.ok()) {
    logger.Fatal(identity.error().message());
    return 1;
  }
  logger.Info("identity", log::String("account", identity->account), log::String("arn", identity->arn),
              log::String("credential_source", session.credential_source()));
  logger.Info("the payload a run would send", log::RawJSON("payload", payload));

  lambda::InvokeInput input;
  input.FunctionName = function;
  input.Payload = payload;
  // This value is what keeps the check from running the function, while the name and payload are
  // those of a real run.
  input.InvocationType = "DryRun";
  auto answer = client.Invoke(std::move(input));
  if (!answer.ok()) {
    logger.Fatal(answer.error().message());
    return 1;
  }
  logger.Info("check passed: the function exists and this identity may invoke it; nothing was run",
              log::Int("status", answer->StatusCode), log::String("request_id", answer->RequestID));
  return 0;
}

}  // namespace sorvik::compact
