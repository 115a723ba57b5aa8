// STS's query protocol: the one path of every STS call in the tree, the
// credential chain's role assumption (AssumeRole, AssumeRoleWithWebIdentity)
// and sts::Client's GetCallerIdentity.
//
// An STS call is a POST of a form ("Action=<action>&Version=2011-06-15"
// and the action's parameters) to the endpoint's base path, signed for
// "sts". Where it goes is StsService's rule (ResolveServiceEndpoint): the
// configured endpoint (AWS_ENDPOINT_URL_STS, AWS_ENDPOINT_URL, the
// profile's services section or endpoint_url), else the regional endpoint
// "sts[-fips].<region>.<suffix>"; with no region the global endpoint
// https://sts.amazonaws.com signed for us-east-1, as botocore resolves STS
// without a region.
#ifndef SORVIK_AWS_AWSCLIENT_STSQUERY_H_
#define SORVIK_AWS_AWSCLIENT_STSQUERY_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aws/awsclient/context.h"
#include "aws/awsclient/request.h"
#include "aws/awsclient/session.h"
#include "core/errors/errors.h"

namespace sorvik::awsclient {

// STS as a session's clients name it: "sts" for signing, endpoints and
// AWS_ENDPOINT_URL_STS, with its global endpoint when no region is set.
const ServiceInfo& StsService();

// An action's parameters, in order, not yet encoded.
using StsParams = std::vector<std::pair<std::string, std::string>>;

// Sends one STS action through `client` with `handlers` (the standard
// retries, signing and logging) and returns the answer's body, an XML
// document. An answer outside 2xx fails with the service's error as the
// SDKs render it ("ExpiredToken: ... status code: 403, request id: ...");
// a client without an endpoint fails with its endpoint_error.
ErrorOr<std::string> SendStsAction(std::shared_ptr<const ClientInfo> client, Handlers handlers, std::string_view action,
                                   const StsParams& params, Context context = {});

}  // namespace sorvik::awsclient

#endif  // SORVIK_AWS_AWSCLIENT_STSQUERY_H_
