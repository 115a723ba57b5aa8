/*
 * Carries one AWS call through its handler phases and decides whether to repeat it. Request::Send
 * runs the request's handler lists, which report back through the request's fields, above all
 * `error`. The parsers of service answers fill an ApiError, FailWithApiError turns that into
 * `error` with or without the retry mark, and Send weighs the mark, the attempt count and the
 * client's RetryQuota before it sleeps and tries again. The quota is shared by the requests of a
 * client, so it guards its token count with a mutex.
 */
#include "aws/awsclient/request.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "aws/awsclient/credentials.h"
#include "aws/awsclient/documents.h"

namespace sorvik::awsclient {
namespace {

// True for error codes the standard retry mode treats as throttling.
bool IsThrottlingCode(std::string_view code) {
  static constexpr std::string_view kCodes[] = {"Throttling",
                                                "ThrottlingException",
                                                "ThrottledException",
                                                "RequestThrottledException",
                                                "TooManyRequestsException",
                                                "ProvisionedThroughputExceededException",
                                                "TransactionInProgressException",
                                                "RequestLimitExceeded",
                                                "BandwidthLimitExceeded",
                                                "LimitExceededException",
                                                "RequestThrottled",
                                                "SlowDown",
                                                "PriorRequestNotComplete",
                                                "EC2ThrottledException"};
  // The match is exact and case-sensitive, so a code must already be stripped of any namespace or
  // suffix, as ApiErrorFromJson does for "__type".
  return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

// True for answers worth another attempt.
bool IsRetryableApiError(const ApiError& error) {
  // The code is tested before the status because throttling often comes with a status that is not
  // in the list below: a 429 is retried on account of a code such as "TooManyRequestsException",
  // not of its number.
  if (IsThrottlingCode(error.code)) return true;
  if (error.code == "RequestTimeout" || error.code == "RequestTimeoutException") return true;
  int s = error.status_code;
  return s == 500 || s == 502 || s == 503 || s == 504;
}

}  // namespace

void HandlerList::PushBack(std::string name, HandlerFunc fn) { handlers_.push_back({std::move(name), std::move(fn)}); }

void HandlerList::PushFront(std::string name, HandlerFunc fn) {
  handlers_.insert(handlers_.begin(), {std::move(name), std::move(fn)});
}

int HandlerList::Remove(std::string_view name) {
  return static_cast<int>(std::erase_if(handlers_, [&](const NamedHandler& h) { return h.name == name; }));
}

bool HandlerList::Contains(std::string_view name) const {
  return std::any_of(handlers_.begin(), handlers_.end(), [&](const NamedHandler& h) { return h.name == name; });
}

std::vector<std::string> HandlerList::Names() const {
  std::vector<std::string> out;
  for (const auto& h : handlers_) out.push_back(h.name);
  return out;
}

void HandlerList::Run(Request& request, bool stop_on_error) const {
  // A snapshot: a handler may remove or add handlers of this very list.
  std::vector<NamedHandler> snapshot = handlers_;
  for (const auto& h : snapshot) {
    // An entry with an empty function is skipped, since calling an empty std::function throws
    // std::bad_function_call.
    if (h.fn) h.fn(request);
    if (stop_on_error && request.error) return;
  }
}

std::string ApiError::Render() const {
  std::string out = code.empty() ? "UnknownError" : code;
  if (!message.empty()) out += ": " + message;
  out += fmt::format(" status code: {}, request id: {}", status_code, request_id);
  return out;
}

ApiError ApiErrorFromJson(const awshttp::HttpResponse& resp) {
  ApiError e;
  e.status_code = resp.status_code;
  e.request_id = resp.GetHeader("x-amzn-requestid").value_or("");
  // The header may carry more after a colon, so "SlowDown:xyz" gives "SlowDown"; without a colon,
  // find returns npos and substr keeps the whole value.
  if (auto t = resp.GetHeader("x-amzn-errortype")) e.code = t->substr(0, t->find(':'));
  auto body = ParseJsonObject(resp.body);
  if (body.ok()) {
    if (e.code.empty()) {
      std::string type = JsonString(*body, "__type").value_or(JsonString(*body, "code").value_or(""));
      // A type in the body may be qualified: "a.b#SlowDown" becomes "SlowDown". The body is
      // consulted for a code only when the header gave none.
      if (size_t hash = type.rfind('#'); hash != std::string::npos) type = type.substr(hash + 1);
      e.code = type.substr(0, type.find(':'));
    }
    e.message = JsonString(*body, "message").value_or(JsonString(*body, "Message").value_or(""));
  }
  // Also reached when the body is not a JSON object. A 503 without any code becomes "HTTP503", and
  // IsRetryableApiError then decides by the status alone.
  if (e.code.empty()) e.code = fmt::format("HTTP{}", resp.status_code);
  return e;
}

ApiError ApiErrorFromXml(const awshttp::HttpResponse& resp) {
  ApiError e;
  e.status_code = resp.status_code;
  e.code = XmlElement(resp.body, "Code").value_or(fmt::format("HTTP{}", resp.status_code));
  e.message = XmlElement(resp.body, "Message").value_or("");
  e.request_id = XmlElement(resp.body, "RequestId").value_or(resp.GetHeader("x-amzn-requestid").value_or(""));
  return e;
}

std::chrono::milliseconds RetryPolicy::Backoff(int attempt) const {
  // One generator per thread, so concurrent requests need no lock here.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  double ceiling = static_cast<double>(base_delay.count());
  // Doubles once per attempt already made and stops on reaching the cap, so a large attempt number
  // cannot run away. With the defaults, attempt 3 gives 1000, 2000, 4000; attempt 6 gets to 32000,
  // which the next line cuts to 20000.
  for (int i = 1; i < attempt && ceiling < max_backoff.count(); ++i) ceiling *= 2;
  ceiling = std::min(ceiling, static_cast<double>(max_backoff.count()));
  std::uniform_real_distribution<double> jitter(0.0, 1.0);
  return std::chrono::milliseconds(static_cast<long long>(jitter(rng) * ceiling));
}

const Error& RetryableFailure() {
  // Built once, on the first call, so the handlers that attach the mark and Send, which looks for
  // it, refer to the same object.
  static const Error kMark = Error::New("another attempt may succeed");
  return kMark;
}

bool RetryQuota::Acquire(bool timeout_error, int* cost) {
  std::lock_guard<std::mutex> lock(mu_);
  *cost = timeout_error ? 10 : 5;
  // A refusal leaves the tokens untouched. At 5 a retry, the initial 500 pay for 100 retries if
  // none is paid back.
  if (tokens_ < *cost) return false;
  tokens_ -= *cost;
  return true;
}

void RetryQuota::Release(int cost) {
  std::lock_guard<std::mutex> lock(mu_);
  // The cap keeps repaid tokens from raising the quota above its starting value.
  tokens_ = std::min(500, tokens_ + cost);
}

void ClientInfo::Log(std::string_view line) const {
  if (log_level != LogLevel::kDebug) return;
  if (log_sink) {
    log_sink(line);
  } else {
    // A string_view need not end in a null byte, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }
}

Request::Request(std::shared_ptr<const ClientInfo> client, Handlers handlers_in, std::string operation_name,
                 std::string http_method, std::string http_path)
    : handlers(std::move(handlers_in)), client_(std::move(client)), operation_(std::move(operation_name)) {
  http_request.method = std::move(http_method);
  http_request.path = std::move(http_path);
  // Reads client_, not the parameter, which the initializer list has moved from. The client must
  // not be null.
  http_request.scheme = client_->endpoint.scheme;
  http_request.host = client_->endpoint.host;
}

void Request::FailWithApiError(ApiError e) {
  // Render and the retry check both need e intact, so e is moved into api_error last.
  error = Error::New(e.Render());
  if (IsRetryableApiError(e)) error = error.WithMark(RetryableFailure());
  api_error = std::move(e);
}

Error Request::Send() {
  const std::string label = service_name() + "/" + operation_;
  // A failure in validate or build skips the loop, so nothing is signed or sent, but the complete
  // handlers still run.
  handlers.validate.Run(*this, true);
  if (!error) handlers.build.Run(*this, true);
  int retry_cost = 0;
  while (!error) {
    ++attempt;
    // Signing is repeated for each attempt, so a retry gets a fresh timestamp and asks for the
    // credentials again.
    handlers.sign.Run(*this, true);
    if (error) break;
    client_->Log(
        fmt::format("DEBUG: Request {} (attempt {}): {} {}", label, attempt, http_request.method, http_request.Url()));
    // Clears the previous attempt's answer; otherwise a transport failure now would leave the old
    // answer standing beside the new error.
    http_response = awshttp::HttpResponse{};
    handlers.send.Run(*this, false);
    if (!error) handlers.unmarshal.Run(*this, false);
    if (!error) {
      // Pays back only the cost of the latest retry: after two retries and a success the quota
      // goes 500, 495, 490, 495.
      if (retry_cost > 0 && client_->quota) client_->quota->Release(retry_cost);
      break;
    }
    client_->Log(fmt::format("DEBUG: Response {} (attempt {}): {}", label, attempt, error.message()));
    // Attempts are counted from 1, so max_attempts of 3 means at most two retries. Each break here
    // leaves `error` set, and the caller receives the last attempt's failure.
    if (!error.Is(RetryableFailure()) || attempt >= client_->retry.max_attempts) break;
    int cost = 0;
    if (client_->quota && !client_->quota->Acquire(false, &cost)) break;
    retry_cost = cost;
    auto delay = client_->retry.Backoff(attempt);
    client_->Log(fmt::format("DEBUG: Retrying {} in {} ms", label, delay.count()));
    std::this_thread::sleep_for(delay);
    // The loop runs only while `error` is clear, and a leftover api_error would wrongly describe
    // the next attempt if that failed in transport.
    error = Error();
    api_error.reset();
  }
  handlers.complete.Run(*this, false);
  return error;
}

Handlers DefaultHandlers() {
  Handlers h;
  h.validate.PushBack(kValidateEndpointHandler, [](Request& r) {
    // NewClientInfo stores an endpoint failure instead of returning it; this is where it surfaces,
    // before signing.
    if (r.client().endpoint_error) r.error = r.client().endpoint_error;
  });
  h.sign.PushBack(kSignHandler, [](Request& r) {
    if (!r.client().credentials) return;  // an unsigned request
    auto creds = r.client().credentials->Get();
    if (!creds.ok()) {
      r.error = creds.error();
      return;
    }
    sigv4::Sign(r.http_request, *creds,
                {r.client().region, r.client().signing_name, std::chrono::system_clock::now(), r.client().s3_signing});
  });
  h.send.PushBack(kSendHandler, [](Request& r) {
    if (!r.client().transport) {
      // Carries no retry mark, so Send gives up after this attempt.
      r.error = Error::New("send request failed: the client has no transport");
      return;
    }
    // Works on a copy, so the hook of this request does not leak into the options shared by the
    // client's other requests.
    awshttp::TransportOptions options = r.client().transport_options;
    if (r.on_request_write) options.on_request_write = r.on_request_write;
    auto response = r.client().transport->Send(r.http_request, options);
    if (response.ok()) {
      r.http_response = std::move(*response);
      return;
    }
    r.error = Error::Wrap(response.error(), "RequestError");
    // MayResend looks at both the request and the failure, because repeating a request the service
    // may have received could run the operation twice.
    if (awshttp::MayResend(r.http_request, response.error())) r.error = r.error.WithMark(RetryableFailure());
  });
  return h;
}

}  // namespace sorvik::awsclient
