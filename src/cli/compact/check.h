// compact -check: a pre-flight that runs nothing. After everything a run
// does up to the invocation (options, prompts, window, session, region,
// payload), it asks STS who the credentials are and sends the function a
// DryRun invocation, which the service answers without running it: 204 when
// the function exists and the caller may invoke it. A check never sends a
// RequestResponse or Event invocation.
#ifndef SORVIK_CLI_COMPACT_CHECK_H_
#define SORVIK_CLI_COMPACT_CHECK_H_

#include <string>

#include "aws/awsclient/session.h"
#include "aws/lambda/lambda.h"
#include "core/log/log.h"

namespace sorvik::compact {

// Logs at info level the function, region and endpoint; the identity
// (account, ARN, credential source); and `payload`, the exact bytes a run
// would send. Then the DryRun. Returns 0 when every step passed; otherwise
// logs the failure (the service's own message) at fatal level and returns 1.
int Check(const log::Logger& logger, const awsclient::Session& session, const lambda::Client& client,
          const std::string& function, const std::string& payload);

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_CHECK_H_
