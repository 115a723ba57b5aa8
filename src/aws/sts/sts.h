// The AWS STS client: GetCallerIdentity, which tells who the credentials of
// a session are without needing any permission.
//
//   sts::Client client(session);
//   auto who = client.GetCallerIdentity();
//   if (!who.ok()) ... who.error().message() reads as the SDKs render it,
//   e.g. "ExpiredToken: The security token included in the request is
//   expired status code: 403, request id: ...".
//
// The client goes through the same session as the other clients: the same
// credentials (resolved once and shared), region and FIPS switch, and the
// one STS path of the tree (awsclient/stsquery.h), which the credential
// chain's role assumption takes too: AWS_ENDPOINT_URL_STS, else
// AWS_ENDPOINT_URL, else the regional STS endpoint ("sts-fips" with FIPS
// on), and with no region the global endpoint signed for us-east-1.
// Requests carry the service name "sts" and the operation name
// "GetCallerIdentity".
#ifndef SORVIK_AWS_STS_STS_H_
#define SORVIK_AWS_STS_STS_H_

#include <memory>
#include <string>

#include "aws/awsclient/context.h"
#include "aws/awsclient/request.h"
#include "aws/awsclient/session.h"
#include "core/errors/errors.h"

namespace sorvik::sts {

inline constexpr char kGetCallerIdentityOperation[] = "GetCallerIdentity";

struct CallerIdentity {
  std::string account;  // "123456789012"
  std::string arn;      // "arn:aws:iam::123456789012:user/alice"
  std::string user_id;
};

class Client {
 public:
  // Copies the session's configuration and handler lists now, as
  // lambda::Client does; `config` applies over the session's.
  explicit Client(const awsclient::Session& session, const awsclient::Config& config = {});

  // One call with the standard retries. An answer without an Account or an
  // Arn is an error.
  ErrorOr<CallerIdentity> GetCallerIdentity(awsclient::Context context = {}) const;

 private:
  std::shared_ptr<const awsclient::ClientInfo> info_;
  awsclient::Handlers handlers_;
};

}  // namespace sorvik::sts

#endif  // SORVIK_AWS_STS_STS_H_
