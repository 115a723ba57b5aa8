// Feeds arbitrary gzip and zstd streams to the decoders, once whole and once
// in pieces (with little room for output) whose sizes the input chooses, and
// through an InputStream reading a file, decoding on its own thread and in
// the caller's reads (into little room), and checks what must hold
// whatever the stream holds:
//   - every step keeps the decoder's contract: it takes no more than it is
//     offered, writes no more than there is room for, and takes everything
//     unless the output filled up;
//   - the ways agree: the same bytes and success, or each fails, the bytes
//     of one a prefix of the other's (which check notices a fault first,
//     and where, depends on the pieces ISA-L is fed);
//   - every error is one line naming the encoding and a byte offset inside
//     the stream.
// The first input byte picks the encoding (its low bit) and the pieces; the
// rest is the stream. Output past kMaxOutput is not followed, so a small
// input that expands hugely stays quick.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "cli/inputstream/inputstream.h"

namespace {

using sorvik::Error;
using sorvik::inputstream::Decoder;
using sorvik::inputstream::Encoding;
using sorvik::inputstream::InputStream;

constexpr size_t kMaxOutput = 1 << 16;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct Outcome {
  std::string out;
  std::string error;
  bool capped = false;  // stopped at kMaxOutput
};

Outcome DecodeInPieces(Encoding encoding, std::string_view stream, size_t piece, size_t room) {
  std::unique_ptr<Decoder> d = Decoder::New(encoding);
  Outcome r;
  std::string buf(room, '\0');
  bool input_done = false;
  for (;;) {
    std::string_view in = stream.substr(0, piece);
    Decoder::Step step = d->Decode(in, buf);
    Check(step.consumed <= in.size(), "took more than offered");
    Check(step.produced <= room, "wrote past the room");
    r.out.append(buf.data(), step.produced);
    if (step.error) {
      r.error = step.error.message();
      return r;
    }
    if (step.produced < room) Check(step.consumed == in.size(), "left input while the output had room");
    if (r.out.size() > kMaxOutput) {
      r.capped = true;
      return r;
    }
    stream.remove_prefix(step.consumed);
    // Once the input is used up, call until nothing more comes out.
    if (stream.empty()) {
      if (input_done && step.produced < room) break;
      input_done = true;
    }
  }
  if (Error e = d->Finish()) r.error = e.message();
  return r;
}

Outcome ReadStream(std::string_view stream, sorvik::inputstream::Decoding decoding, size_t room) {
  Outcome r;
  int fd = memfd_create("inputstream_fuzz", MFD_CLOEXEC);
  Check(fd >= 0, "memfd_create");
  Check(::write(fd, stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()), "write");
  Check(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
  InputStream in(fd, /*owned=*/true, decoding);
  std::string buf(room, '\0');
  while (size_t n = in.Read(buf.data(), buf.size())) {
    r.out.append(buf.data(), n);
    if (r.out.size() > kMaxOutput) {
      r.capped = true;
      return r;  // and stop the decoding thread early
    }
  }
  Check(in.stored_bytes() == stream.size() || in.error(), "stored bytes short of the file");
  r.error = in.error().message();
  return r;
}

void CheckError(const std::string& message, size_t stream_size) {
  static const std::regex form(R"((gzip|zstd|not gzip|not zstd) [^\n]* at byte ([0-9]+)([^\n]*))");
  std::smatch m;
  Check(std::regex_match(message, m, form), "error not in the expected form");
  Check(std::stoull(m[2]) <= stream_size, "error offset past the stream");
}

void CheckAgree(const Outcome& a, const Outcome& b, const char* what) {
  if (a.capped || b.capped) return;
  Check(a.error.empty() == b.error.empty(), what);
  if (a.error.empty()) {
    Check(a.out == b.out, what);
  } else {
    const std::string& shorter = a.out.size() < b.out.size() ? a.out : b.out;
    const std::string& longer = a.out.size() < b.out.size() ? b.out : a.out;
    Check(longer.compare(0, shorter.size(), shorter) == 0, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Encoding encoding = (data[0] & 1) != 0 ? Encoding::kZstd : Encoding::kGzip;
  const size_t piece = 1 + (data[0] >> 1) % 17;
  const size_t room = 1 + (data[0] >> 3) % 61;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  Outcome whole = DecodeInPieces(encoding, stream, stream.size() + 1, 1 << 16);
  Outcome pieces = DecodeInPieces(encoding, stream, piece, room);
  if (!whole.error.empty()) CheckError(whole.error, stream.size());
  if (!pieces.error.empty()) CheckError(pieces.error, stream.size());
  CheckAgree(whole, pieces, "whole and in pieces differ");

  // A file that starts like this encoding is read as it.
  if (sorvik::inputstream::Sniff(stream.substr(0, 4)) == encoding) {
    using sorvik::inputstream::Decoding;
    CheckAgree(whole, ReadStream(stream, Decoding::kOwnThread, 1 << 16), "decoder and input stream differ");
    CheckAgree(whole, ReadStream(stream, Decoding::kInCaller, room), "decoder and input stream in the caller differ");
  }
  return 0;
}
