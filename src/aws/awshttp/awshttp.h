// HTTP/1.1 over TCP or TLS (OpenSSL) for the AWS client layer, through an
// http:// proxy when the environment names one. The interface is http.h:
// the request and response values and the transport. How a connection is
// made, a proxy chosen and a response parsed from its bytes stays inside
// the package (*_internal.h), so that each can be tested and fuzzed alone.
#ifndef SORVIK_AWS_AWSHTTP_AWSHTTP_H_
#define SORVIK_AWS_AWSHTTP_AWSHTTP_H_

#include "aws/awshttp/http.h"

#endif  // SORVIK_AWS_AWSHTTP_AWSHTTP_H_
