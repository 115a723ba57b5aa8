// A batch: whole lines of one input, read by the Reader, parsed by a Worker
// and written with its failures in input order.
#ifndef SORVIK_CLI_LOGTOOL_BATCH_INTERNAL_H_
#define SORVIK_CLI_LOGTOOL_BATCH_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/logtool/reader_internal.h"
#include "cli/logtool/sink_internal.h"

namespace sorvik::logtool {

// A line that did not become a row.
struct Failure {
  int64_t line;         // 0-based within its batch
  std::string message;  // escaped for the terminal
};

struct Batch {
  size_t input = 0;                      // index into the inputs
  ByteBuffer data;                       // whole lines; only the last line of an input may lack '\n'
  std::unique_ptr<EncodedRows> encoded;  // rows, one or more per parsed line
  std::vector<Failure> failures;
  int64_t lines = 0, rows = 0;
  // A problem of the whole input (could not be opened or read, empty),
  // reported after the batch's lines; input_failed when it fails the run.
  std::string problem;
  bool input_failed = false;
  bool parsed = false;
  // A line longer than the cap follows the lines of `data`: it fails
  // without ever being held.
  bool overlong_line = false;
  uint64_t stored_bytes = 0;  // of the input as stored (compressed or not), for progress

  // Empties the batch for reuse, keeping buffers of ordinary size.
  void Recycle() {
    data.resize(0);
    if (data.capacity() > kKeepBytes) data.release();
    encoded->Recycle();
    failures.clear();
    lines = rows = 0;
    problem.clear();
    input_failed = parsed = overlong_line = false;
    stored_bytes = 0;
  }
};

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_BATCH_INTERNAL_H_
