// What `logtool parse` says on standard error while it runs: each failing
// line and input in input order, the totals, and a progress line while
// standard error is a terminal.
#ifndef SORVIK_CLI_LOGTOOL_REPORT_INTERNAL_H_
#define SORVIK_CLI_LOGTOOL_REPORT_INTERNAL_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/logtool/batch_internal.h"
#include "cli/logtool/reader_internal.h"

namespace sorvik::logtool {

// Used by one thread at a time.
class Report {
 public:
  Report(const std::vector<Input>& inputs, std::FILE* err, bool progress);

  // Reports the failures and the problem of a parsed batch, numbering lines
  // within their input, and adds its counts to the totals. Batches come in
  // input order.
  void Add(const Batch& b);
  // Erases the progress line, if one is shown.
  void ClearProgress();

  int64_t lines = 0, rows = 0, failures = 0;
  bool input_failed = false;

 private:
  void ShowProgress();

  const std::vector<Input>& inputs_;
  std::FILE* err_;
  bool progress_;
  const uint64_t stored_size_;
  uint64_t stored_bytes_ = 0;  // of the inputs as stored, read so far
  bool shown_ = false;
  size_t input_ = SIZE_MAX;
  int64_t line_base_ = 0;  // lines of the current input reported so far
  std::string errs_;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_REPORT_INTERNAL_H_
