// The AWS Lambda client: synchronous Invoke.
//
//   lambda::Client client(session);
//   auto out = client.Invoke({.FunctionName = "f", .Payload = R"({"a":1})"});
//   if (!out.ok()) ... out.error().message() reads as the SDKs render it,
//   e.g. "ResourceNotFoundException: Function not found: arn:... status
//   code: 404, request id: ...".
//   if (out->FunctionError) ... the function itself failed.
//
// Requests carry the service name "lambda" and the operation name "Invoke";
// their input is an InvokeInput* and their output an InvokeOutput*, so a
// handler of the session can read and change the input:
//
//   if (auto** in = std::any_cast<lambda::InvokeInput*>(&request.input)) ...
#ifndef SORVIK_AWS_LAMBDA_LAMBDA_H_
#define SORVIK_AWS_LAMBDA_LAMBDA_H_

#include <memory>
#include <optional>
#include <string>

#include "aws/awsclient/context.h"
#include "aws/awsclient/request.h"
#include "aws/awsclient/session.h"
#include "core/errors/errors.h"

namespace sorvik::lambda {

inline constexpr char kServiceName[] = "lambda";
inline constexpr char kInvokeOperation[] = "Invoke";
// Names of the client's own handlers (build and unmarshal phases).
inline constexpr char kBuildInvokeHandler[] = "lambda.BuildInvoke";
inline constexpr char kUnmarshalInvokeHandler[] = "lambda.UnmarshalInvoke";

// The Lambda API's records keep the API's field names.
struct InvokeInput {
  std::string FunctionName{};  // name, partial or full ARN; required
  std::string Payload{};       // JSON bytes
  // Base64 of a JSON object, sent as X-Amz-Client-Context.
  std::optional<std::string> ClientContext{};
  // "RequestResponse" (the service's default), "Event" or "DryRun".
  std::optional<std::string> InvocationType{};
  std::optional<std::string> Qualifier{};  // version or alias
  std::optional<std::string> LogType{};    // "None" or "Tail"
};

struct InvokeOutput {
  int StatusCode = 0;
  std::string RequestID{};  // x-amzn-RequestId
  // Set when the function failed (X-Amz-Function-Error), e.g. "Unhandled".
  std::optional<std::string> FunctionError{};
  std::optional<std::string> ExecutedVersion{};
  // Base64 of the last 4 KB of the log, with LogType "Tail".
  std::optional<std::string> LogResult{};
  // The size of a log tail header too long to keep (it was read past); 0
  // when there was none.
  size_t LogResultDroppedBytes = 0;
  std::string Payload{};
};

// Whether the function may have started although Invoke failed: the request
// went out (or partly) and no complete answer came back, so the service may
// have acted on it. Such an invocation must not be sent again blindly. A
// refusal the service stated, or a failure before anything was written,
// means it did not start.
bool MayHaveStarted(const Error& invoke_error);

class Client {
 public:
  // The endpoint comes from the session's region and FIPS switch (or a
  // configured endpoint URL); `config` applies over the session's. The
  // client copies the session's configuration and handler lists now:
  // later changes to the session do not reach it.
  explicit Client(const awsclient::Session& session, const awsclient::Config& config = {});

  // A request for Invoke. `input` and `output` must outlive it; handlers
  // may change *input until the build phase has run.
  awsclient::Request NewInvokeRequest(InvokeInput* input, InvokeOutput* output, awsclient::Context context = {}) const;

  // Sends one synchronous invocation (with the standard retries). The
  // input is the client's own copy, which handlers may change.
  ErrorOr<InvokeOutput> Invoke(InvokeInput input, awsclient::Context context = {}) const;

  // Where the requests go and the region they are signed for; when there is
  // no endpoint (no region, a bad endpoint URL), endpoint_error() says why
  // and every request fails with it.
  const awshttp::Url& endpoint() const { return info_->endpoint; }
  const Error& endpoint_error() const { return info_->endpoint_error; }
  const std::string& region() const { return info_->region; }

 private:
  std::shared_ptr<const awsclient::ClientInfo> info_;
  awsclient::Handlers handlers_;
};

}  // namespace sorvik::lambda

#endif  // SORVIK_AWS_LAMBDA_LAMBDA_H_
