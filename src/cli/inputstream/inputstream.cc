/*
 * Picks how an input is read from its first bytes. The first Read calls Start, which takes up to
 * four bytes from the Source, has Sniff name the encoding and builds the one reader that serves
 * the stream from then on. Later calls go to that reader, which uses the source by reference and
 * so must be destroyed before it.
 */
#include "cli/inputstream/inputstream.h"

#include <unistd.h>

#include <span>

#include "cli/inputstream/decoding_thread_internal.h"
#include "cli/inputstream/gzip_decoder_internal.h"
#include "cli/inputstream/reader_internal.h"
#include "cli/inputstream/zstd_decoder_internal.h"
#include "core/descriptors/descriptors.h"

namespace sorvik::inputstream {

std::string_view EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kGzip: return "gzip";
    case Encoding::kZstd: return "zstd";
    case Encoding::kPlain: break;
  }
  return "plain";
}

Encoding Sniff(std::string_view head) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 2 && byte(0) == 0x1f && byte(1) == 0x8b) return Encoding::kGzip;
  if (head.size() >= 4) {
    // A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
    if (byte(0) == 0x28 && byte(1) == 0xb5 && byte(2) == 0x2f && byte(3) == 0xfd) return Encoding::kZstd;
    // The low four bits of the first byte are free: 53 2a 4d 18 is the little-endian magic
    // 0x184D2A53, and 0x53 & 0xf0 gives 0x50.
    if ((byte(0) & 0xf0) == 0x50 && byte(1) == 0x2a && byte(2) == 0x4d && byte(3) == 0x18) return Encoding::kZstd;
  }
  return Encoding::kPlain;
}

std::unique_ptr<Decoder> Decoder::New(Encoding encoding) {
  switch (encoding) {
    case Encoding::kGzip: return NewGzipDecoder();
    case Encoding::kZstd: return NewZstdDecoder();
    case Encoding::kPlain: break;
  }
  return nullptr;
}

FdSource::~FdSource() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

size_t FdSource::Read(char* dst, size_t n) {
  // The first failure sticks: later calls return 0 without touching the descriptor again.
  if (error_) return 0;
  const descriptors::ReadResult r = descriptors::ReadSome(fd_, std::span<char>(dst, n));
  if (r.error != 0) error_ = ReadError(r.error);
  return r.bytes;
}

InputStream::InputStream(int fd, bool owned, Decoding decoding)
    : InputStream(std::make_unique<FdSource>(fd, owned), decoding) {}

InputStream::InputStream(std::unique_ptr<Source> source, Decoding decoding)
    : source_(std::move(source)), decoding_(decoding) {}

InputStream::~InputStream() {
  reader_.reset();  // stops a decoding thread before its source goes
}

size_t InputStream::Read(char* dst, size_t n) {
  if (reader_ == nullptr) Start();
  return reader_->Read(dst, n);
}

const Error& InputStream::error() const {
  // Allocated once and never destroyed, so the returned reference stays valid even during static
  // destruction.
  static const Error* const kNone = new Error();
  return reader_ != nullptr ? reader_->error() : *kNone;
}

uint64_t InputStream::stored_bytes() const { return reader_ != nullptr ? reader_->stored_bytes() : 0; }

// Reads the first bytes to recognise the encoding, and picks the reader.
void InputStream::Start() {
  std::string head(4, '\0');
  size_t got = 0;
  // A pipe may deliver fewer bytes than asked for, so this goes on until four have come or the
  // source returns 0.
  while (got < head.size()) {
    const size_t n = source_->Read(head.data() + got, head.size() - got);
    if (n == 0) break;
    got += n;
  }
  head.resize(got);
  encoding_ = Sniff(head);
  // After a failed read no decoder is started, even if the bytes that came look compressed.
  if (encoding_ == Encoding::kPlain || source_->error()) {
    // The bytes in head are already gone from the source, so the reader must be given them or the
    // stream would lose its start.
    reader_ = std::make_unique<PlainReader>(*source_, std::move(head));
  } else if (decoding_ == Decoding::kInCaller) {
    reader_ = std::make_unique<DecodingReader>(*source_, encoding_, std::move(head));
  } else {
    reader_ = std::make_unique<DecodingThread>(*source_, encoding_, std::move(head));
  }
}

}  // namespace sorvik::inputstream
