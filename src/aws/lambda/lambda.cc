/*
 * Turns an InvokeInput into an HTTP request and the HTTP answer into an InvokeOutput, by two
 * handlers that the client adds to its copy of the session's lists. Invoke makes a request around
 * its own input and output and sends it; the handlers reach both through the typed pointers stored
 * in the request. Failures are left in the request's error, which Send hands back.
 */
#include "aws/lambda/lambda.h"

#include <fmt/format.h>

#include "aws/awshttp/http.h"
#include "net/urls/urls.h"

namespace sorvik::lambda {
namespace {

void BuildInvoke(awsclient::Request& r) {
  // any_cast gives null when another type is held, and the stored pointer may itself be null,
  // hence two checks.
  auto** in = std::any_cast<InvokeInput*>(&r.input);
  if (in == nullptr || *in == nullptr) {
    r.error = Error::New("InvalidParameter: the Invoke request has no InvokeInput");
    return;
  }
  const InvokeInput& input = **in;
  if (input.FunctionName.empty()) {
    r.error =
        Error::New("InvalidParameter: 1 validation error(s) found: missing required field, InvokeInput.FunctionName");
    return;
  }
  // The endpoint's base path comes first, so a path in a configured endpoint URL is kept. The name
  // is encoded because it may be an ARN.
  r.http_request.path = fmt::format("{}/2015-03-31/functions/{}/invocations", r.client().endpoint.BasePath(),
                                    urls::PercentEncode(input.FunctionName));
  r.http_request.query = input.Qualifier ? "Qualifier=" + urls::PercentEncode(*input.Qualifier) : std::string();
  r.http_request.SetHeader("User-Agent", "sorvik-aws/1.0");
  // An unset optional sends no header, which leaves the choice to the service.
  if (input.InvocationType) r.http_request.SetHeader("X-Amz-Invocation-Type", *input.InvocationType);
  if (input.LogType) r.http_request.SetHeader("X-Amz-Log-Type", *input.LogType);
  if (input.ClientContext) r.http_request.SetHeader("X-Amz-Client-Context", *input.ClientContext);
  r.http_request.body = input.Payload;
}

void UnmarshalInvoke(awsclient::Request& r) {
  const awshttp::HttpResponse& resp = r.http_response;
  if (resp.status_code < 200 || resp.status_code >= 300) {
    r.FailWithApiError(awsclient::ApiErrorFromJson(resp));
    return;
  }
  auto** out = std::any_cast<InvokeOutput*>(&r.output);
  // A caller that wants no output gets none, and this is not an error.
  if (out == nullptr || *out == nullptr) return;
  InvokeOutput& o = **out;
  o.StatusCode = resp.status_code;
  o.RequestID = resp.GetHeader("x-amzn-requestid").value_or("");
  // A failure inside the function is carried in the output and does not set the request's error.
  o.FunctionError = resp.GetHeader("x-amz-function-error");
  o.ExecutedVersion = resp.GetHeader("x-amz-executed-version");
  o.LogResult = resp.GetHeader("x-amz-log-result");
  for (const awshttp::DroppedHeader& dropped : resp.dropped_headers) {
    if (dropped.name == "x-amz-log-result") o.LogResultDroppedBytes = dropped.size;
  }
  o.Payload = resp.body;
}

const awsclient::ServiceInfo& LambdaService() {
  static const awsclient::ServiceInfo kInfo{"lambda", "lambda", "lambda", "LAMBDA", "lambda"};
  return kInfo;
}

}  // namespace

bool MayHaveStarted(const Error& invoke_error) { return invoke_error.Is(awshttp::RequestWritten()); }

Client::Client(const awsclient::Session& session, const awsclient::Config& config)
    : info_(session.NewClientInfo(LambdaService(), config)), handlers_(session.handlers()) {
  // Appended after the session's own build handlers, so BuildInvoke reads the input as they left
  // it.
  handlers_.build.PushBack(kBuildInvokeHandler, BuildInvoke);
  handlers_.unmarshal.PushBack(kUnmarshalInvokeHandler, UnmarshalInvoke);
}

awsclient::Request Client::NewInvokeRequest(InvokeInput* input, InvokeOutput* output,
                                            awsclient::Context context) const {
  // The path "/" holds only until BuildInvoke replaces it.
  awsclient::Request r(info_, handlers_, kInvokeOperation, "POST", "/");
  r.input = input;
  r.output = output;
  r.SetContext(std::move(context));
  return r;
}

ErrorOr<InvokeOutput> Client::Invoke(InvokeInput input, awsclient::Context context) const {
  InvokeOutput output;
  // Both locals are declared before the request that points to them, so they outlive it.
  awsclient::Request r = NewInvokeRequest(&input, &output, std::move(context));
  if (Error err = r.Send()) return err;
  return output;
}

}  // namespace sorvik::lambda
