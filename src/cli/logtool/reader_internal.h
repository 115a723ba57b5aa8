// The reading job of `logtool parse`: the inputs, one after the other and
// decompressed when they are stored compressed, cut into batches of whole
// lines.
#ifndef SORVIK_CLI_LOGTOOL_READER_INTERNAL_H_
#define SORVIK_CLI_LOGTOOL_READER_INTERNAL_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/inputstream/inputstream.h"

namespace sorvik::logtool {

class S3Run;

struct Input {
  std::string path;     // an S3 object's is its URI, "s3://bucket/key"
  std::string display;  // "<stdin>" for standard input
  bool is_stdin = false;
  // An S3 object, opened as the next of its run (s3_input_internal.h).
  S3Run* s3 = nullptr;
  uint64_t size = 0;  // of an S3 object, as listed
  // Why the input cannot be read, found before reading began (an s3://
  // location that could not be resolved); reported in its turn, escaped.
  std::string problem{};
};

// Batches hold about this many bytes of whole lines: large enough that the
// per-batch work (a lock, a read, a write) is lost in the parsing, small
// enough to stay in a core's cache from reading to writing.
inline constexpr size_t kBatchBytes = 256 << 10;
// A batch buffer that grew beyond this (for a line of megabytes) is given
// back once written, so one long line does not pin the memory for the run.
inline constexpr size_t kKeepBytes = 4 * kBatchBytes;

// A growable byte buffer that, unlike std::string, does not zero the space
// that a read is about to fill.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { release(); }

  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void resize(size_t n) { size_ = n; }  // n <= capacity()

  void reserve(size_t n);
  void assign(std::string_view s);
  void release();

 private:
  char* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

struct Batch;

// Reads the inputs in batches of whole lines. A line longer than
// `max_line_bytes` is never held: the batch says that one followed its
// lines. Used by one thread at a time (Stop from any).
class Reader {
 public:
  Reader(const std::vector<Input>& inputs, size_t max_line_bytes, inputstream::Decoding decoding)
      : inputs_(inputs), max_line_bytes_(max_line_bytes), decoding_(decoding) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Fills `b` (empty) with the next lines of the current input and, at the
  // input's end, its problem if it has one; or with only the problem of an
  // input that cannot be opened. False when every input is done.
  bool Fill(Batch& b);

  // The input that the next Fill goes on with is compressed (its encoding
  // known from the bytes read so far).
  bool decoding() const { return stream_ != nullptr && stream_->encoding() != inputstream::Encoding::kPlain; }

  // Opens no further input; the current one is read to its end.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  bool Open(Batch& b);
  void ReadLines(Batch& b);
  bool SkipRestOfLine(ByteBuffer& d);
  void Account(Batch& b);

  const std::vector<Input>& inputs_;
  const size_t max_line_bytes_;
  size_t next_ = 0, current_ = 0;
  const inputstream::Decoding decoding_;
  std::unique_ptr<inputstream::InputStream> stream_;  // of the current input
  uint64_t bytes_ = 0;                                // decoded bytes of the current input
  uint64_t stored_mark_ = 0;                          // its stored bytes charged to batches so far
  bool skipping_ = false;                             // in a line over the cap
  std::string carry_;                                 // a line begun in the last read
  std::atomic<bool> stop_{false};
};

}  // namespace sorvik::logtool

#endif  // SORVIK_CLI_LOGTOOL_READER_INTERNAL_H_
