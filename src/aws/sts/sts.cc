#include "aws/sts/sts.h"

#include "aws/awsclient/documents.h"
#include "aws/awsclient/stsquery.h"

namespace sorvik::sts {

Client::Client(const awsclient::Session& session, const awsclient::Config& config)
    : info_(session.NewClientInfo(awsclient::StsService(), config)), handlers_(session.handlers()) {}

ErrorOr<CallerIdentity> Client::GetCallerIdentity(awsclient::Context context) const {
  auto body = awsclient::SendStsAction(info_, handlers_, kGetCallerIdentityOperation, {}, std::move(context));
  if (!body.ok()) return body.error();
  auto account = awsclient::XmlElement(*body, "Account");
  auto arn = awsclient::XmlElement(*body, "Arn");
  if (!account || !arn) return Error::New("SerializationError: the GetCallerIdentity answer lacks Account or Arn");
  return CallerIdentity{*account, *arn, awsclient::XmlElement(*body, "UserId").value_or("")};
}

}  // namespace sorvik::sts
