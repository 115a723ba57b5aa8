#include "cli/logtool/report_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/log/statusline.h"

namespace sorvik::logtool {
namespace {

// The size of all inputs as stored, so that progress is measured in the
// bytes actually read (compressed or not): regular files and S3 objects as
// listed; 0 when an input is a pipe or a terminal, whose size is not known
// ahead.
uint64_t StoredSize(const std::vector<Input>& inputs) {
  uint64_t total = 0;
  for (const Input& in : inputs) {
    if (!in.problem.empty()) continue;
    if (in.s3 != nullptr) {
      total += in.size;
      continue;
    }
    struct stat st;
    int rc = in.is_stdin ? ::fstat(STDIN_FILENO, &st) : ::stat(in.path.c_str(), &st);
    if (rc != 0) continue;  // reported when it is opened
    if (!S_ISREG(st.st_mode)) return 0;
    total += static_cast<uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace

// Short inputs finish before anyone would read a progress line.
constexpr log::StatusPacing kProgressPacing{.first_after = std::chrono::seconds(1),
                                            .every = std::chrono::milliseconds(250)};

Report::Report(const std::vector<Input>& inputs, std::FILE* err)
    : inputs_(inputs),
      status_(err, kProgressPacing),
      stored_size_(status_.terminal() ? StoredSize(inputs) : 0),
      start_(std::chrono::steady_clock::now()) {}

void Report::Add(const Batch& b) {
  if (b.input != input_) {
    input_ = b.input;
    line_base_ = 0;
  }
  if (!b.failures.empty() || !b.problem.empty()) {
    const std::string name = log::TerminalSafe(inputs_[b.input].display);
    errs_.clear();
    auto it = std::back_inserter(errs_);
    for (const Failure& f : b.failures) {
      fmt::format_to(it, "{}:{}: {}\n", name, line_base_ + f.line + 1, f.message);
    }
    if (!b.problem.empty()) fmt::format_to(it, "logtool: {}\n", b.problem);
    status_.WriteAbove(errs_);
  }
  line_base_ += b.lines;
  lines += b.lines;
  rows += b.rows;
  failures += static_cast<int64_t>(b.failures.size());
  stored_bytes_ += b.stored_bytes;
  input_failed = input_failed || b.input_failed;
  ShowProgress();
}

void Report::ClearProgress() { status_.Clear(); }

void Report::ShowProgress() {
  if (!status_.Due()) return;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  double mb = static_cast<double>(stored_bytes_) / 1e6;
  if (stored_size_ > 0) {
    double of = static_cast<double>(stored_size_) / 1e6;
    status_.Show(fmt::format("logtool: {:.1f} of {:.1f} MB ({:.0f}%), {} lines, {} rows, {} failed ({:.1f} MB/s)", mb,
                             of, 100 * mb / of, lines, rows, failures, mb / secs));
  } else {
    status_.Show(fmt::format("logtool: {:.1f} MB, {} lines, {} rows, {} failed ({:.1f} MB/s)", mb, lines, rows,
                             failures, mb / secs));
  }
}

}  // namespace sorvik::logtool
