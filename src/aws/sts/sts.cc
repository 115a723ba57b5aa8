#include "aws/sts/sts.h"

#include "aws/awsclient/documents.h"

namespace sorvik::sts {
namespace {

const awsclient::ServiceInfo& StsService() {
  static const awsclient::ServiceInfo kInfo{"sts", "sts", "sts", "STS", "sts"};
  return kInfo;
}

void BuildGetCallerIdentity(awsclient::Request& r) {
  r.http_request.SetHeader("User-Agent", "sorvik-aws/1.0");
  r.http_request.SetHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  r.http_request.body = "Action=GetCallerIdentity&Version=2011-06-15";
}

void UnmarshalGetCallerIdentity(awsclient::Request& r) {
  const awshttp::HttpResponse& resp = r.http_response;
  if (resp.status_code < 200 || resp.status_code >= 300) {
    r.FailWithApiError(awsclient::ApiErrorFromXml(resp));
    return;
  }
  auto** out = std::any_cast<CallerIdentity*>(&r.output);
  if (out == nullptr || *out == nullptr) return;
  auto account = awsclient::XmlElement(resp.body, "Account");
  auto arn = awsclient::XmlElement(resp.body, "Arn");
  if (!account || !arn) {
    r.error = Error::New("SerializationError: the GetCallerIdentity answer lacks Account or Arn");
    return;
  }
  **out = CallerIdentity{*account, *arn, awsclient::XmlElement(resp.body, "UserId").value_or("")};
}

}  // namespace

Client::Client(const awsclient::Session& session, const awsclient::Config& config)
    : info_(session.NewClientInfo(StsService(), config)), handlers_(session.handlers()) {
  handlers_.build.PushBack("sts.BuildGetCallerIdentity", BuildGetCallerIdentity);
  handlers_.unmarshal.PushBack("sts.UnmarshalGetCallerIdentity", UnmarshalGetCallerIdentity);
}

ErrorOr<CallerIdentity> Client::GetCallerIdentity(awsclient::Context context) const {
  CallerIdentity identity;
  std::string base = info_->endpoint.path == "/" ? "" : info_->endpoint.path;
  if (base.ends_with("/")) base.pop_back();
  awsclient::Request r(info_, handlers_, kGetCallerIdentityOperation, "POST", base + "/");
  r.output = &identity;
  r.SetContext(std::move(context));
  if (Error err = r.Send()) return err;
  return identity;
}

}  // namespace sorvik::sts
