/*
 * Turns the result of an invocation into debug lines. LogAnswer writes the metadata first, then
 * the payload, then the error fields if the function reported an error, and last the log tail,
 * which DecodeLogTail decodes and splits. LogAnswer returns nothing, so a tail that cannot be read
 * becomes a debug line and does not change how the run ends.
 */
#include "cli/compact/report.h"

#include <algorithm>

#include <fmt/format.h>

#include "aws/awsclient/documents.h"
#include "core/strings/strings.h"

namespace sorvik::compact {

ErrorOr<std::vector<std::string>> DecodeLogTail(const std::optional<std::string>& log_result) {
  if (!log_result) return Error::New("the answer has no log tail");
  // The limit applies to the encoded text and is checked first, so an oversized header is never
  // decoded.
  if (log_result->size() > kMaxLogTail) {
    return Errorf("the log tail of {} bytes is longer than the {} bytes the service sends; it is left out",
                  log_result->size(), kMaxLogTail);
  }
  auto text = strings::Base64Decode(*log_result);
  if (!text.ok()) return Error::Wrap(text.error(), "the log tail is not base64; it is left out");
  std::vector<std::string> lines;
  std::string_view rest = *text;
  // Stopping on an empty rest means a final line feed adds no extra line: "a\n" gives one line,
  // while "a\n\nb" gives "a", "" and "b".
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    // Without a line feed, end is npos and substr takes all that remains.
    lines.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return lines;
}

void LogAnswer(const log::Logger& logger, const lambda::InvokeOutput& output, std::chrono::nanoseconds took) {
  // Leaves early so that no formatting, parsing or decoding is done for lines that would not be
  // shown.
  if (!logger.Enabled(log::Level::kDebug)) return;
  logger.Debug("the invocation answered", log::String("request_id", output.RequestID),
               log::Int("status", output.StatusCode),
               log::String("executed_version", output.ExecutedVersion.value_or("")),
               log::String("took", fmt::format("{:.3f}s", std::chrono::duration<double>(took).count())));

  const std::string& answer = output.Payload;
  if (answer.size() > kMaxAnswerShown) {
    logger.Debug(fmt::format("the function's answer, cut at {} of its {} bytes", kMaxAnswerShown, answer.size()),
                 log::String("answer", std::string_view(answer).substr(0, kMaxAnswerShown)));
  } else {
    // A JSON answer is embedded as JSON; anything else becomes a text.
    logger.Debug("the function's answer", log::RawJSON("answer", answer));
  }

  if (output.FunctionError) {
    // Parsing is held to the same cut as the display. If the text does not parse as an object, or
    // has neither field, this line is skipped.
    auto error = awsclient::ParseJsonObject(std::string_view(answer).substr(0, kMaxAnswerShown));
    if (error.ok()) {
      auto type = awsclient::JsonString(*error, "errorType");
      auto message = awsclient::JsonString(*error, "errorMessage");
      if (type || message) {
        logger.Debug("the function failed", log::String("errorType", type.value_or("")),
                     log::String("errorMessage", message.value_or("")));
      }
    }
  }

  if (output.LogResultDroppedBytes != 0) {
    logger.Debug(fmt::format("the log tail header of {} bytes is longer than a header line may be; it is left out",
                             output.LogResultDroppedBytes));
    // The tail has just been reported as left out; going on could add a second note about it.
    return;
  }
  auto tail = DecodeLogTail(output.LogResult);
  if (!tail.ok()) {
    logger.Debug(tail.error().message());
    return;
  }
  for (std::string& line : *tail) {
    // Lambda separates the columns of its log lines with tabs, which a
    // console line would show escaped; blanks read better.
    std::replace(line.begin(), line.end(), '\t', ' ');
    logger.Debug(line);
  }
}

}  // namespace sorvik::compact
