// The parsing job of `logtool parse`: a batch's lines through a log
// parser and a row encoder. One Worker per thread.
#ifndef SORVIK_CLI_LOGTOOL_WORKER_INTERNAL_H_
#define SORVIK_CLI_LOGTOOL_WORKER_INTERNAL_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cli/logtool/batch_internal.h"
#include "cli/logtool/sink_internal.h"
#include "logmodel/rows/parser.h"

namespace sorvik::logtool {

// The report of a line over the cap, whether the reader cut it off or a
// batch holds it whole.
std::string LineTooLong(size_t max_line_bytes);

class Worker {
 public:
  Worker(rows::LogParser* parser, std::unique_ptr<RowEncoder> encoder, size_t max_line_bytes)
      : parser_(parser), encoder_(std::move(encoder)), max_line_bytes_(max_line_bytes) {}

  // Parses every line of `b` into its rows, or a failure each.
  void Parse(Batch& b);

 private:
  void ParseLine(Batch& b, std::string_view line, int64_t index);

  rows::LogParser* parser_;
  std::unique_ptr<RowEncoder> encoder_;
  const size_t max_line_bytes_;
  // One list of results serves every line of the run: its results are
  // reused.
  std::vector<sorviklog::Result> results_;
};

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_WORKER_INTERNAL_H_
