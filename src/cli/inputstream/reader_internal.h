// How an InputStream reads, once its first bytes told the encoding: plain
// input straight from the source (PlainReader); compressed input decoded
// inside Read (DecodingReader) or on a thread of its own
// (decoding_thread_internal.h). Each is a Reader, used by one thread.
#ifndef SORVIK_CLI_INPUTSTREAM_READER_INTERNAL_H_
#define SORVIK_CLI_INPUTSTREAM_READER_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/inputstream/inputstream.h"
#include "core/errors/errors.h"

namespace sorvik::inputstream {

// Compressed input is read from its source in pieces of this size.
inline constexpr size_t kStoredChunkBytes = 256 << 10;

// The error of a failed read(2), as the system words it.
Error ReadError(int errno_value);

// What InputStream's Read, error and stored_bytes do, for one way of reading.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual size_t Read(char* dst, size_t n) = 0;
  virtual const Error& error() const = 0;
  virtual uint64_t stored_bytes() const = 0;
};

// Plain input: the first bytes, read to recognise the encoding, then one
// read of the source per Read straight into the caller's buffer. When
// reading the head failed, the error shows once the head was handed out.
class PlainReader final : public Reader {
 public:
  PlainReader(Source& source, std::string head);

  size_t Read(char* dst, size_t n) override;
  const Error& error() const override { return error_; }
  uint64_t stored_bytes() const override { return stored_bytes_; }

 private:
  Source& source_;
  const std::string head_;
  size_t head_used_ = 0;
  Error error_;
  uint64_t stored_bytes_ = 0;
};

// Compressed input: reads the stored bytes in pieces of kStoredChunkBytes
// and decodes them into the caller's buffer. Neither copyable nor movable:
// what is pending may lie in its own head.
class DecodingReader final : public Reader {
 public:
  // `head` holds the first bytes of the input, already read; `encoding` is
  // kGzip or kZstd.
  DecodingReader(Source& source, Encoding encoding, std::string head);
  DecodingReader(const DecodingReader&) = delete;
  DecodingReader& operator=(const DecodingReader&) = delete;

  // Decodes into `dst` until at least one byte is there or the stream
  // ended: returns the count, 0 once ended(). The bytes decoded before a
  // fault are handed out first; the Read after them returns 0.
  size_t Read(char* dst, size_t n) override;
  // The stream ended: every byte was handed out, and error() tells how.
  bool ended() const { return ended_; }
  const Error& error() const override { return error_; }
  // Stored bytes taken by the decoder so far.
  uint64_t stored_bytes() const override { return stored_bytes_; }

 private:
  Source& source_;
  const Encoding encoding_;
  const std::string head_;
  std::unique_ptr<Decoder> decoder_;
  std::unique_ptr<char[]> chunk_;  // what each read of the source brings
  std::string_view pending_;       // stored bytes read and not yet decoded
  bool ended_ = false;
  Error error_;
  uint64_t stored_bytes_ = 0;
};

}  // namespace sorvik::inputstream

#endif  // SORVIK_CLI_INPUTSTREAM_READER_INTERNAL_H_
