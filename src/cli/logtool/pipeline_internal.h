// The threaded pipeline of `logtool parse`: reads the inputs in batches of
// whole lines, parses the batches on several threads and writes rows and
// failure reports in input order.
#ifndef SORVIK_CLI_LOGTOOL_PIPELINE_INTERNAL_H_
#define SORVIK_CLI_LOGTOOL_PIPELINE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/logtool/reader_internal.h"
#include "cli/logtool/sink_internal.h"
#include "core/errors/errors.h"
#include "logmodel/rows/parser.h"

namespace sorvik::logtool {

struct ParseSummary {
  int64_t lines = 0, rows = 0, failures = 0;
  bool input_failed = false;  // an input could not be opened or read
  Error write_error;          // of the first failed write of rows, or of finishing the output
};

// Parses every line of the inputs, one thread per parser (the calling
// thread is one of them). Inputs stored as gzip or zstd are decompressed on
// the way. Rows go to `sink`, which is finished at the end unless a write
// failed; each failing line or input is reported on `err` as it comes, with
// a progress line while `err` is a terminal. A line longer than
// `max_line_bytes` (its line feed aside) fails without being held whole.
// Once rows cannot be written no further input is opened.
ParseSummary ParseInputs(const std::vector<Input>& inputs, const std::vector<std::unique_ptr<rows::LogParser>>& parsers,
                         size_t max_line_bytes, Sink& sink, std::FILE* err);

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_PIPELINE_INTERNAL_H_
