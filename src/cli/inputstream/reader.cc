/*
 * Hands out an input's bytes in order, first the head that was already read, then what the source
 * still gives. One reader copies them unchanged; the other passes them through a decoder, looping
 * until a call yields output or the stream ends. Both signal the end by returning 0, after which
 * the caller asks for the error.
 */
#include "cli/inputstream/reader_internal.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sorvik::inputstream {

Error ReadError(int errno_value) { return Error::New(errno_value != 0 ? std::strerror(errno_value) : "read error"); }

PlainReader::PlainReader(Source& source, std::string head) : source_(source), head_(std::move(head)) {}

size_t PlainReader::Read(char* dst, size_t n) {
  // The head is not topped up from the source: with 4 head bytes and n = 1000, this returns 4.
  if (head_used_ < head_.size()) {
    const size_t k = std::min(n, head_.size() - head_used_);
    std::memcpy(dst, head_.data() + head_used_, k);
    head_used_ += k;
    stored_bytes_ += k;
    return k;
  }
  if (error_ || n == 0) return 0;
  const size_t got = source_.Read(dst, n);
  if (got == 0) error_ = source_.error();
  stored_bytes_ += got;
  return got;
}

// pending_ views head_, so head_ must be declared before it.
DecodingReader::DecodingReader(Source& source, Encoding encoding, std::string head)
    : source_(source),
      encoding_(encoding),
      head_(std::move(head)),
      decoder_(Decoder::New(encoding)),
      chunk_(std::make_unique_for_overwrite<char[]>(kStoredChunkBytes)),
      pending_(head_) {}

size_t DecodingReader::Read(char* dst, size_t n) {
  while (!ended_ && n > 0) {
    if (pending_.empty()) {
      const size_t got = source_.Read(chunk_.get(), kStoredChunkBytes);
      if (got == 0) {
        error_ = source_.error() ? source_.error() : decoder_->Finish();
        ended_ = true;
        break;
      }
      pending_ = std::string_view(chunk_.get(), got);
    }
    Decoder::Step step = decoder_->Decode(pending_, std::span<char>(dst, n));
    pending_.remove_prefix(step.consumed);
    stored_bytes_ += step.consumed;
    if (step.error) {
      error_ = std::move(step.error);
      ended_ = true;
    }
    // Bytes decoded ahead of a fault go out now; ended_ makes the next call return 0.
    if (step.produced > 0) return step.produced;
    if (step.consumed == 0 && !ended_) {  // never expected: guards against a hang
      error_ = Errorf("{} decoder made no progress at byte {}", EncodingName(encoding_), stored_bytes_);
      ended_ = true;
    }
  }
  return 0;
}

}  // namespace sorvik::inputstream
