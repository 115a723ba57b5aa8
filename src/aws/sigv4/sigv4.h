// AWS Signature Version 4 for requests sent with headers.
//
// Sign() adds X-Amz-Date, X-Amz-Security-Token (for temporary credentials;
// it is signed, as every current AWS SDK does) and Authorization. Every
// header already on the request is signed except those a proxy or the
// transport may change (User-Agent, Expect, X-Amzn-Trace-Id).
//
// The path is normalised (dot segments and repeated slashes removed) and
// then URI-encoded once more, which is what every service except S3 expects.
// S3 (SigningParams::s3) signs the path exactly as sent, and the payload's
// SHA-256 travels in the signed X-Amz-Content-Sha256 header.
#ifndef SORVIK_AWS_SIGV4_SIGV4_H_
#define SORVIK_AWS_SIGV4_SIGV4_H_

#include <chrono>
#include <optional>
#include <string>

#include "aws/awshttp/http.h"

namespace sorvik::sigv4 {

// A set of AWS credentials. Never log or print one: nothing in this layer
// renders the secret key or the session token.
struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;  // empty for long-term keys
  // When temporary credentials stop working; unset for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expires;
  // Which source produced them ("EnvironmentVariables", "SharedProfile"...).
  std::string source;
};

struct SigningParams {
  std::string region;
  std::string service;  // signing name, e.g. "lambda", "sts"
  std::chrono::system_clock::time_point time;
  // S3's variant: the path as sent, so keys such as "a//b" or "./x" keep
  // their form, and X-Amz-Content-Sha256.
  bool s3 = false;
};

// The intermediate texts, exposed so tests can compare them step by step.
struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string authorization;
};

// Signs the request in place and returns the intermediate texts.
Signature Sign(awshttp::HttpRequest& request, const Credentials& credentials, const SigningParams& params);

}  // namespace sorvik::sigv4

#endif  // SORVIK_AWS_SIGV4_SIGV4_H_
