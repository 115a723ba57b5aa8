// What compact shows of an invocation once its answer has arrived: at debug
// level, the request ID, status, executed version and duration; the
// function's answer; for a function error its errorType and errorMessage;
// and the function's log tail, one line per line (its tabs, which separate
// Lambda's log columns, shown as blanks). Everything shown passes
// through the console logger, which makes outside text terminal-safe.
#ifndef SORVIK_CLI_COMPACT_REPORT_H_
#define SORVIK_CLI_COMPACT_REPORT_H_

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aws/lambda/lambda.h"
#include "core/errors/errors.h"
#include "core/log/log.h"

namespace sorvik::compact {

// The longest answer shown; a longer one is cut and its full size stated.
inline constexpr size_t kMaxAnswerShown = 64 * 1024;
// The longest X-Amz-Log-Result read: the service sends the last 4 KB of the
// log, about 5.5 KB in base64, so anything beyond this is not a real tail.
inline constexpr size_t kMaxLogTail = 8 * 1024;

// The lines of a log tail (X-Amz-Log-Result), without their line feeds. An
// error, whose message says why, when the tail is missing, longer than
// kMaxLogTail or not base64.
ErrorOr<std::vector<std::string>> DecodeLogTail(const std::optional<std::string>& log_result);

// Logs what the answer holds, at debug level (see above). `took` is the
// time from sending the request to the complete answer. A tail that cannot
// be read is noted, never an error.
void LogAnswer(const log::Logger& logger, const lambda::InvokeOutput& output, std::chrono::nanoseconds took);

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_REPORT_H_
