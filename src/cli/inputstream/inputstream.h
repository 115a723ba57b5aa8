// InputStream: the bytes of one input of a command-line tool (a file,
// standard input, or any other Source such as an object's streamed body) as
// its lines hold them, whether it is stored plain, as
// gzip (RFC 1952, any number of members one after the other) or as zstd
// (any number of frames, skippable frames among them). The encoding is
// recognised by the first bytes, never by a file name.
//
//   InputStream in(fd, /*owned=*/true);
//   while (size_t n = in.Read(buffer, size)) { ... }
//   if (in.error()) ...   // what was wrong, after every good byte was read
//
// The bytes as stored come from a Source: a file descriptor (FdSource), or
// anything read like one. A source that can recover from a broken
// connection does so itself, below the decoders, so the bytes above never
// repeat or go missing.
//
// Plain input is read straight into the caller's buffer, one read of the
// source per Read. Compressed input is decoded either on a thread of the stream's own
// (Decoding::kOwnThread), at most kBlocksAhead blocks of kBlockBytes ahead
// of the caller, so decoding overlaps whatever the caller does with the
// bytes; or inside Read, straight into the caller's buffer
// (Decoding::kInCaller), for a caller whose own threads already keep every
// core busy. Either way the memory it needs stays bounded (plus the
// decoder's window: up to 32 KiB for gzip and kMaxZstdWindowBytes for zstd).
//
// Errors. A stream fails at most once: Read hands out every byte decoded
// before the fault, then returns 0 with error() set. The message says what
// was wrong in one line; for compressed input it names the encoding and the
// byte offset in the input as stored, for example
//   "gzip data corrupt at byte 77: invalid deflate block"
//   "gzip stream truncated at byte 1234"
//   "gzip CRC or size mismatch at byte 1230"
//   "not gzip data after the last member, at byte 1234"
//   "zstd stream truncated at byte 96"
//   "zstd frame size mismatch at byte 96: its header says 6656 bytes, it holds 0"
// A failed read of the input itself gives the source's error: for a file
// the system's text ("Is a directory").
//
// Threads: an InputStream belongs to one thread at a time; its decoding
// thread is internal. Destroying a stream before its end stops that thread
// once its current read of the input returns.
#ifndef SORVIK_CLI_INPUTSTREAM_INPUTSTREAM_H_
#define SORVIK_CLI_INPUTSTREAM_INPUTSTREAM_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::inputstream {

enum class Encoding { kPlain, kGzip, kZstd };

// "plain", "gzip" or "zstd".
std::string_view EncodingName(Encoding encoding);

// The encoding that an input starting with `head` has. Four bytes decide;
// fewer (a shorter input) can only be plain or gzip.
Encoding Sniff(std::string_view head);

// The largest zstd window the decoder accepts: zstd's own default limit,
// which covers every compression level and --long up to 27. A frame that
// asks for more fails rather than taking the memory.
inline constexpr size_t kMaxZstdWindowBytes = size_t{1} << 27;

// Decodes one gzip or zstd stream fed in pieces; it knows nothing of files
// or threads. Every error message carries the byte offset in the stream.
class Decoder {
 public:
  struct Step {
    size_t consumed = 0;  // bytes taken from the front of `in`
    size_t produced = 0;  // bytes written to the front of `out`
    // The stream is broken; the bytes produced before the fault still
    // count.
    Error error;
  };

  // A decoder of gzip or of zstd; null for kPlain, which needs none.
  static std::unique_ptr<Decoder> New(Encoding encoding);
  virtual ~Decoder() = default;

  // Decodes the next bytes of the stream. It takes all of `in` unless `out`
  // fills up first or the data is broken; when `out` is not full on return,
  // nothing decoded is held back. After an error the decoder takes nothing
  // more and repeats the error.
  virtual Step Decode(std::string_view in, std::span<char> out) = 0;
  // The stream ended: an error when it ended inside a member or frame.
  virtual Error Finish() = 0;
};

// Where the bytes of an input come from, as stored. Read like read(2): up
// to `n` bytes into `dst`, blocking until at least one is there; 0 at the
// end or after a failure, which error() then gives. Called once per read of
// the stored input (never per byte), by one thread at a time: the decoding
// thread, once the stream has read the first bytes.
class Source {
 public:
  virtual ~Source() = default;
  virtual size_t Read(char* dst, size_t n) = 0;
  virtual const Error& error() const = 0;
};

// A file descriptor (a file, a pipe, standard input) as a Source; closed at
// destruction when `owned`.
class FdSource final : public Source {
 public:
  FdSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FdSource() override;
  FdSource(const FdSource&) = delete;
  FdSource& operator=(const FdSource&) = delete;

  size_t Read(char* dst, size_t n) override;
  // The system's text of a failed read ("Is a directory").
  const Error& error() const override { return error_; }

 private:
  const int fd_;
  const bool owned_;
  Error error_;
};

// Where compressed input is decoded.
enum class Decoding { kOwnThread, kInCaller };

class Reader;  // how the stream reads: plain, decoding in Read or on a thread

class InputStream {
 public:
  // Decoded bytes are handed over in blocks of this size, up to
  // kBlocksAhead at a time: enough ahead that the decoding thread rarely
  // waits for the caller, little enough that cache and memory stay small
  // (bench/logtool/README.md has the measurements behind the figures).
  static constexpr size_t kBlockBytes = size_t{1} << 17;
  static constexpr size_t kBlocksAhead = 8;

  // Reads from `fd`, which it closes at destruction when `owned`.
  InputStream(int fd, bool owned, Decoding decoding = Decoding::kOwnThread);
  // Reads from `source`, destroyed after the decoding thread has stopped.
  explicit InputStream(std::unique_ptr<Source> source, Decoding decoding = Decoding::kOwnThread);
  ~InputStream();
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads up to `n` decoded bytes into `dst`: returns the count, 0 at the
  // end of the stream or after an error. It blocks until at least one byte
  // is there or the stream is done.
  size_t Read(char* dst, size_t n);

  // The failure that ended the stream, or success.
  const Error& error() const;
  // Known once Read returned.
  Encoding encoding() const { return encoding_; }
  // Bytes of the input, as stored, behind what Read handed out so far
  // (for compressed input decoded on the stream's thread, at the
  // granularity of the blocks).
  uint64_t stored_bytes() const;

 private:
  void Start();

  const std::unique_ptr<Source> source_;
  const Decoding decoding_;
  Encoding encoding_ = Encoding::kPlain;
  std::unique_ptr<Reader> reader_;  // set by the first Read
};

}  // namespace sorvik::inputstream

#endif  // SORVIK_CLI_INPUTSTREAM_INPUTSTREAM_H_
