/*
 * Cuts a batch's data at line feeds and takes each line through the parser and then the encoder,
 * between the encoder's Begin and End. A line ends as rows or as one failure, and either way it
 * uses up an index, so the numbers of later lines stay right.
 */
#include "cli/logtool/worker_internal.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "core/log/log.h"

namespace sorvik::logtool {
namespace {

void Fail(Batch& b, int64_t line, std::string_view message) {
  b.failures.push_back({line, log::TerminalSafe(message)});
}

}  // namespace

std::string LineTooLong(size_t max_line_bytes) {
  return fmt::format("line longer than {} bytes (-max-line-bytes): not parsed", max_line_bytes);
}

void Worker::Parse(Batch& b) {
  encoder_->Begin(*b.encoded);
  const char* p = b.data.data();
  const char* end = p + b.data.size();
  int64_t line = 0;
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* stop = nl != nullptr ? nl : end;
    const size_t length = static_cast<size_t>(stop - p);
    if (length > max_line_bytes_) {
      Fail(b, line++, LineTooLong(max_line_bytes_));
    } else {
      ParseLine(b, std::string_view(p, length), line++);
    }
    p = nl != nullptr ? nl + 1 : end;
  }
  // The cut-off line comes after the lines held in the data: "a\nb\n" with the flag set gives a
  // failure at index 2 and b.lines = 3.
  if (b.overlong_line) Fail(b, line++, LineTooLong(max_line_bytes_));
  b.lines = line;
  encoder_->End();
}

void Worker::ParseLine(Batch& b, std::string_view line, int64_t index) {
  if (Error err = parser_->ParseLogInto(line, results_)) return Fail(b, index, err.message());
  // No error and no result still counts as a failure, or the line would leave no trace in the
  // output or the report.
  if (results_.empty()) return Fail(b, index, "the parser returned no row for the line");
  if (Error err = encoder_->Add(results_)) return Fail(b, index, err.message());
  b.rows += static_cast<int64_t>(results_.size());
}

}  // namespace sorvik::logtool
