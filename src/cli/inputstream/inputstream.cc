#include "cli/inputstream/inputstream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace sorvik::inputstream {
namespace {

// The stored input is read in pieces of this size.
constexpr size_t kStoredChunkBytes = 256 << 10;

std::string SystemError(int e) { return e != 0 ? std::strerror(e) : "read error"; }

// --- gzip --------------------------------------------------------------------

std::string_view InflateProblem(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid deflate block";
    case ISAL_INVALID_SYMBOL:
      return "invalid deflate code";
    case ISAL_INVALID_LOOKBACK:
      return "distance too far back";
    default:
      return "undecodable data";
  }
}

// A member header (RFC 1952, section 2.3) longer than this is refused
// rather than buffered: real ones hold a file name at most.
constexpr size_t kMaxGzipHeaderBytes = 1 << 20;

// How the member header at the front of `h` reads so far: complete (its
// length), broken (a reason) or neither yet (more bytes needed).
struct GzipHeaderScan {
  size_t length = 0;
  std::string_view problem;
};

GzipHeaderScan ScanGzipHeader(std::string_view h) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(h[i]); };
  constexpr unsigned char kHeaderCRC = 2, kExtra = 4, kName = 8, kComment = 16;
  if ((h.size() > 0 && byte(0) != 0x1f) || (h.size() > 1 && byte(1) != 0x8b)) return {0, "not a gzip member"};
  if (h.size() > 2 && byte(2) != 8) return {0, "compression method is not deflate"};
  if (h.size() > 3 && (byte(3) & 0xe0) != 0) return {0, "reserved header flags are set"};
  if (h.size() < 10) return {};
  const unsigned char flags = byte(3);
  size_t pos = 10;
  if (flags & kExtra) {
    if (h.size() < pos + 2) return {};
    pos += 2 + (byte(pos) | size_t{byte(pos + 1)} << 8);
    if (h.size() < pos) return {};
  }
  for (unsigned char text_field : {kName, kComment}) {
    if ((flags & text_field) == 0) continue;
    size_t nul = h.find('\0', pos);
    if (nul == std::string_view::npos) return {};
    pos = nul + 1;
  }
  if (flags & kHeaderCRC) {
    if (h.size() < pos + 2) return {};
    uint32_t crc = crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(h.data()), pos);
    if ((crc & 0xffff) != (byte(pos) | uint32_t{byte(pos + 1)} << 8)) return {0, "header CRC mismatch"};
    pos += 2;
  }
  return {pos, {}};
}

// Reads each member's header itself and has ISA-L inflate the deflate data
// and check the trailer. (ISA-L's own header parsing misjudges a header CRC
// when the header arrives in pieces.)
class GzipDecoder final : public Decoder {
 public:
  GzipDecoder() : state_(std::make_unique<inflate_state>()) { isal_inflate_init(state_.get()); }

  Step Decode(std::string_view in, std::span<char> out) override {
    Step step;
    if ((step.error = failed_)) return step;
    for (;;) {
      if (phase_ == Phase::kMemberDone) {
        if (step.consumed == in.size()) return step;
        phase_ = Phase::kHeader;
        member_start_ = offset_;
        header_ = std::move(given_back_);  // the next member's first bytes, if ISA-L held them
        given_back_.clear();
        offset_ += header_.size();
      }
      if (phase_ == Phase::kHeader) {
        // A few kilobytes at a time: bytes past the header go back to `in`.
        const size_t take = std::min<size_t>(in.size() - step.consumed, 4096);
        header_.append(in.data() + step.consumed, take);
        GzipHeaderScan scan = ScanGzipHeader(header_);
        if (!scan.problem.empty()) {
          step.consumed += take;
          offset_ += take;
          step.error = Fail(members_ > 0 && scan.problem == "not a gzip member"
                                ? NotGzipAfterLastMember()
                                : Errorf("gzip data corrupt at byte {}: {}", member_start_, scan.problem));
          return step;
        }
        if (scan.length == 0) {
          step.consumed += take;
          offset_ += take;
          if (header_.size() > kMaxGzipHeaderBytes) {
            step.error = Fail(Errorf("gzip data corrupt at byte {}: header longer than {} bytes", member_start_,
                                     kMaxGzipHeaderBytes));
            return step;
          }
          if (step.consumed == in.size()) return step;
          continue;
        }
        const size_t used = take - (header_.size() - scan.length);
        step.consumed += used;
        offset_ += used;
        isal_inflate_reset(state_.get());
        state_->crc_flag = ISAL_GZIP_NO_HDR_VER;
        phase_ = Phase::kData;
      }
      if (step.produced == out.size()) return step;
      // ISA-L counts in 32 bits.
      const size_t avail_in = std::min<size_t>(in.size() - step.consumed, UINT32_MAX);
      const size_t avail_out = std::min<size_t>(out.size() - step.produced, UINT32_MAX);
      state_->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data() + step.consumed));
      state_->avail_in = static_cast<uint32_t>(avail_in);
      state_->next_out = reinterpret_cast<uint8_t*>(out.data() + step.produced);
      state_->avail_out = static_cast<uint32_t>(avail_out);
      const int code = isal_inflate(state_.get());
      const size_t made = avail_out - state_->avail_out;
      step.produced += made;
      size_t used = 0;
      if (state_->avail_in <= avail_in) {
        used = avail_in - state_->avail_in;
        KeepRecent(std::string_view(in.data() + step.consumed, used));
      } else {
        // At a member's end ISA-L gives back the bytes it had read ahead,
        // some of them from earlier pieces of the stream: they begin the
        // next member (or are what follows the last one).
        const size_t back = state_->avail_in - avail_in;
        given_back_ = recent_.substr(recent_.size() - std::min(back, recent_.size()));
        offset_ -= given_back_.size();
      }
      step.consumed += used;
      offset_ += used;
      if (code == ISAL_INCORRECT_CHECKSUM) {
        step.error = Fail(Errorf("gzip CRC or size mismatch at byte {}", offset_));
        return step;
      }
      if (code < 0) {
        step.error = Fail(Errorf("gzip data corrupt at byte {}: {}", offset_, InflateProblem(code)));
        return step;
      }
      if (state_->block_state == ISAL_BLOCK_FINISH) {
        phase_ = Phase::kMemberDone;
        ++members_;
        continue;
      }
      if (used == 0 && made == 0) {
        if (avail_in > 0) step.error = Fail(Errorf("gzip data corrupt at byte {}: the decoder cannot go on", offset_));
        return step;  // or it needs more input
      }
    }
  }

  Error Finish() override {
    if (failed_) return failed_;
    if (phase_ == Phase::kMemberDone && given_back_.empty()) return Error();
    if (phase_ == Phase::kMemberDone) return Fail(Errorf("not gzip data after the last member, at byte {}", offset_));
    return Fail(Errorf("gzip stream truncated at byte {}", offset_));
  }

 private:
  enum class Phase { kHeader, kData, kMemberDone };

  Error NotGzipAfterLastMember() const {
    return Errorf("not gzip data after the last member, at byte {}", member_start_);
  }

  Error Fail(Error e) {
    failed_ = e;
    return e;
  }

  // The last bytes fed to ISA-L, which it may give back at a member's end.
  void KeepRecent(std::string_view fed) {
    constexpr size_t kKeep = 16;  // ISA-L reads ahead at most 8
    if (fed.size() >= kKeep) {
      recent_.assign(fed.substr(fed.size() - kKeep));
    } else {
      recent_.append(fed);
      if (recent_.size() > kKeep) recent_.erase(0, recent_.size() - kKeep);
    }
  }

  std::unique_ptr<inflate_state> state_;  // large: kept off the stack
  Phase phase_ = Phase::kHeader;
  int64_t members_ = 0;  // complete members so far
  uint64_t offset_ = 0;  // bytes of the stream taken so far
  uint64_t member_start_ = 0;
  std::string header_;  // the current member's header, as far as it came
  std::string recent_;      // see KeepRecent
  std::string given_back_;  // bytes after a member that ISA-L gave back
  Error failed_;
};

// --- zstd --------------------------------------------------------------------

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : ctx_(ZSTD_createDCtx()) {
    static_assert(kMaxZstdWindowBytes == size_t{1} << 27);
    ZSTD_DCtx_setParameter(ctx_.get(), ZSTD_d_windowLogMax, 27);
  }

  Step Decode(std::string_view in, std::span<char> out) override {
    Step step;
    if ((step.error = failed_)) return step;
    ZSTD_inBuffer src{in.data(), in.size(), 0};
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    while (dst.pos < dst.size) {
      if (at_frame_start_) {
        if (!StartFrame(src, dst, step.error)) break;
        continue;
      }
      const size_t in_before = src.pos, out_before = dst.pos;
      const size_t r = ZSTD_decompressStream(ctx_.get(), &dst, &src);
      if (ZSTD_isError(r)) {
        step.error = Fail(Problem(r, offset_ + src.pos));
        break;
      }
      KeepFrameHeader(std::string_view(in.data() + in_before, src.pos - in_before));
      frame_bytes_ += dst.pos - out_before;
      if (r == 0) {
        if (Error e = CheckFrameSize(offset_ + src.pos)) {
          step.error = Fail(std::move(e));
          break;
        }
        at_frame_start_ = true;
        frame_start_ = offset_ + src.pos;
        ++frames_;
      } else if (src.pos == in_before && dst.pos == out_before) {
        if (src.pos < src.size) {
          step.error = Fail(Errorf("zstd data corrupt at byte {}: the decoder cannot go on", offset_ + src.pos));
        }
        break;  // or it needs more input
      }
    }
    offset_ += src.pos;
    step.consumed = src.pos;
    step.produced = dst.pos;
    return step;
  }

  Error Finish() override {
    if (failed_) return failed_;
    if (at_frame_start_ && magic_.empty()) return Error();
    if (at_frame_start_ && !CouldStartFrame(magic_)) return Fail(NotAFrame());
    return Fail(Errorf("zstd stream truncated at byte {}", offset_));
  }

 private:
  struct FreeContext {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
  };

  static constexpr size_t kMagicBytes = 4;

  // Takes the next frame's magic number from `src` and checks it before
  // libzstd sees it: libzstd also decodes its formats from before 1.0, which
  // are not zstd input here (a file starting with one is not taken either).
  // False when it needs more input, or with `error` set.
  bool StartFrame(ZSTD_inBuffer& src, ZSTD_outBuffer& dst, Error& error) {
    const size_t take = std::min(kMagicBytes - magic_.size(), src.size - src.pos);
    magic_.append(static_cast<const char*>(src.src) + src.pos, take);
    src.pos += take;
    if (magic_.size() < kMagicBytes) return false;
    if (Sniff(magic_) != Encoding::kZstd) {
      error = Fail(NotAFrame());
      return false;
    }
    // libzstd keeps the magic in its header buffer, as a header is longer.
    ZSTD_inBuffer magic{magic_.data(), magic_.size(), 0};
    const size_t r = ZSTD_decompressStream(ctx_.get(), &dst, &magic);
    if (ZSTD_isError(r) || magic.pos != magic.size) {
      error = Fail(Errorf("zstd data corrupt at byte {}: the decoder cannot go on", frame_start_));
      return false;
    }
    KeepFrameHeader(magic_);
    magic_.clear();
    at_frame_start_ = false;
    return true;
  }

  // `head` (under four bytes) is how a zstd frame or a skippable frame
  // starts.
  static bool CouldStartFrame(std::string_view head) {
    static constexpr unsigned char kFrame[] = {0x28, 0xb5, 0x2f, 0xfd};
    static constexpr unsigned char kSkippable[] = {0x50, 0x2a, 0x4d, 0x18};  // first byte 0x50 to 0x5f
    bool frame = true, skippable = true;
    for (size_t i = 0; i < head.size(); ++i) {
      const auto b = static_cast<unsigned char>(head[i]);
      frame = frame && b == kFrame[i];
      skippable = skippable && (i == 0 ? (b & 0xf0) == kSkippable[0] : b == kSkippable[i]);
    }
    return frame || skippable;
  }

  Error NotAFrame() const {
    if (frames_ > 0) return Errorf("not zstd data after the last frame, at byte {}", frame_start_);
    return Errorf("zstd data corrupt at byte {}: not a zstd frame", frame_start_);
  }

  Error Problem(size_t code, uint64_t at) const {
    switch (ZSTD_getErrorCode(code)) {
      case ZSTD_error_checksum_wrong:
        return Errorf("zstd checksum mismatch at byte {}", at);
      case ZSTD_error_frameParameter_windowTooLarge:
        return Errorf("zstd frame at byte {} needs a window larger than {} MiB", frame_start_,
                      kMaxZstdWindowBytes >> 20);
      default:
        break;
    }
    return Errorf("zstd data corrupt at byte {}: {}", at, ZSTD_getErrorName(code));
  }

  Error Fail(Error e) {
    failed_ = e;
    return e;
  }

  // The first bytes of the current frame, as far as its header goes.
  void KeepFrameHeader(std::string_view taken) {
    constexpr size_t kMaxHeaderBytes = 18;  // the format's largest frame header
    if (frame_header_.size() < kMaxHeaderBytes) {
      frame_header_.append(taken.substr(0, kMaxHeaderBytes - frame_header_.size()));
    }
  }

  // A frame that ended at `end` holds as many bytes as its header says.
  // libzstd's streaming decoder checks that only when the last block holds
  // data; a frame cut short before an empty last block would pass.
  Error CheckFrameSize(uint64_t end) {
    const unsigned long long declared = ZSTD_getFrameContentSize(frame_header_.data(), frame_header_.size());
    const uint64_t held = frame_bytes_;
    frame_header_.clear();
    frame_bytes_ = 0;
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR || declared == held) return Error();
    return Errorf("zstd frame size mismatch at byte {}: its header says {} bytes, it holds {}", end, declared, held);
  }

  std::unique_ptr<ZSTD_DCtx, FreeContext> ctx_;
  std::string magic_;         // the next frame's first bytes, until there are four
  std::string frame_header_;  // see KeepFrameHeader
  uint64_t frame_bytes_ = 0;  // decoded from the current frame
  bool at_frame_start_ = true;
  int64_t frames_ = 0;  // complete frames so far, skippable ones included
  uint64_t offset_ = 0;
  uint64_t frame_start_ = 0;
  Error failed_;
};

}  // namespace

std::string_view EncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::kGzip:
      return "gzip";
    case Encoding::kZstd:
      return "zstd";
    case Encoding::kPlain:
      break;
  }
  return "plain";
}

Encoding Sniff(std::string_view head) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 2 && byte(0) == 0x1f && byte(1) == 0x8b) return Encoding::kGzip;
  if (head.size() >= 4) {
    // A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F).
    if (byte(0) == 0x28 && byte(1) == 0xb5 && byte(2) == 0x2f && byte(3) == 0xfd) return Encoding::kZstd;
    if ((byte(0) & 0xf0) == 0x50 && byte(1) == 0x2a && byte(2) == 0x4d && byte(3) == 0x18) return Encoding::kZstd;
  }
  return Encoding::kPlain;
}

std::unique_ptr<Decoder> Decoder::New(Encoding encoding) {
  if (encoding == Encoding::kZstd) return std::make_unique<ZstdDecoder>();
  return std::make_unique<GzipDecoder>();
}

// --- the decoding thread -------------------------------------------------------

class InputStream::Inflater {
 public:
  Inflater(int fd, Encoding encoding, std::string head)
      : fd_(fd), encoding_(encoding), head_(std::move(head)), thread_([this] { Run(); }) {}

  ~Inflater() {
    {
      std::lock_guard<std::mutex> l(mu_);
      cancelled_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Hands out the next block of decoded bytes, taking back the one handed
  // out before. False when the stream is done: `error` then tells how it
  // ended.
  bool Next(std::string_view& bytes, uint64_t& stored_bytes, Error& error) {
    std::unique_lock<std::mutex> l(mu_);
    if (held_ != nullptr) {
      free_.push_back(held_);
      held_ = nullptr;
      cv_.notify_all();
    }
    cv_.wait(l, [&] { return !filled_.empty() || done_; });
    if (filled_.empty()) {
      stored_bytes = stored_total_;
      error = end_error_;
      return false;
    }
    held_ = filled_.front();
    filled_.pop_front();
    bytes = std::string_view(held_->data.get(), held_->size);
    stored_bytes = held_->stored_end;
    return true;
  }

 private:
  struct Block {
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(kBlockBytes);
    size_t size = 0;
    uint64_t stored_end = 0;  // stored bytes taken once the block was full
  };

  void Run() {
    std::unique_ptr<Decoder> decoder = Decoder::New(encoding_);
    auto chunk = std::make_unique_for_overwrite<char[]>(kStoredChunkBytes);
    std::string_view pending = head_;  // the first bytes, read to sniff the encoding
    uint64_t stored = 0;
    Block* block = TakeFree();
    while (block != nullptr) {
      if (pending.empty()) {
        ssize_t n = ::read(fd_, chunk.get(), kStoredChunkBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          Error end = n < 0 ? Error::New(SystemError(errno)) : decoder->Finish();
          return End(block, stored, std::move(end));
        }
        pending = std::string_view(chunk.get(), static_cast<size_t>(n));
      }
      Decoder::Step step =
          decoder->Decode(pending, std::span<char>(block->data.get() + block->size, kBlockBytes - block->size));
      pending.remove_prefix(step.consumed);
      stored += step.consumed;
      block->size += step.produced;
      if (step.error) return End(block, stored, step.error);
      if (block->size == kBlockBytes) {
        block->stored_end = stored;
        Hand(block);
        block = TakeFree();
      }
    }
  }

  // A free block to fill, or null once the reader is gone.
  Block* TakeFree() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return cancelled_ || !free_.empty() || blocks_.size() < kBlocksAhead; });
    if (cancelled_) return nullptr;
    Block* b;
    if (!free_.empty()) {
      b = free_.back();
      free_.pop_back();
    } else {
      blocks_.push_back(std::make_unique<Block>());
      b = blocks_.back().get();
    }
    b->size = 0;
    return b;
  }

  void Hand(Block* b) {
    std::lock_guard<std::mutex> l(mu_);
    filled_.push_back(b);
    cv_.notify_all();
  }

  // Hands the last bytes, then how the stream ended.
  void End(Block* last, uint64_t stored, Error error) {
    std::lock_guard<std::mutex> l(mu_);
    last->stored_end = stored;
    if (last->size > 0) {
      filled_.push_back(last);
    } else {
      free_.push_back(last);
    }
    stored_total_ = stored;
    end_error_ = std::move(error);
    done_ = true;
    cv_.notify_all();
  }

  const int fd_;
  const Encoding encoding_;
  const std::string head_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Block>> blocks_;
  std::vector<Block*> free_;
  std::deque<Block*> filled_;
  Block* held_ = nullptr;  // handed to the reader
  bool done_ = false, cancelled_ = false;
  uint64_t stored_total_ = 0;
  Error end_error_;

  std::thread thread_;  // last: starts once the members above exist
};

// --- InputStream -------------------------------------------------------------------

InputStream::InputStream(int fd, bool owned, Decoding decoding)
    : fd_(fd), owned_(owned), decoding_(decoding) {}

InputStream::~InputStream() {
  inflater_.reset();
  if (owned_ && fd_ >= 0) ::close(fd_);
}

size_t InputStream::Read(char* dst, size_t n) {
  if (!started_) Start();
  if (decoder_ != nullptr) return ReadDecoding(dst, n);
  if (inflater_ == nullptr) return ReadPlain(dst, n);
  while (block_.empty()) {
    if (!inflater_->Next(block_, stored_bytes_, error_)) return 0;
  }
  const size_t k = std::min(n, block_.size());
  std::memcpy(dst, block_.data(), k);
  block_.remove_prefix(k);
  return k;
}

// Reads the first bytes to recognise the encoding, and sets up the
// decoding of compressed input: in Read, or on a thread of its own.
void InputStream::Start() {
  started_ = true;
  char head[4];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd_, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = Error::New(SystemError(errno));
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  head_.assign(head, got);
  encoding_ = Sniff(head_);
  if (encoding_ == Encoding::kPlain || !error_.ok()) return;
  if (decoding_ == Decoding::kInCaller) {
    decoder_ = Decoder::New(encoding_);
    chunk_ = std::make_unique_for_overwrite<char[]>(kStoredChunkBytes);
    pending_ = head_;
    return;
  }
  inflater_ = std::make_unique<Inflater>(fd_, encoding_, std::move(head_));
  head_.clear();
}

size_t InputStream::ReadDecoding(char* dst, size_t n) {
  while (!decoded_all_ && n > 0) {
    if (pending_.empty()) {
      ssize_t got = ::read(fd_, chunk_.get(), kStoredChunkBytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        error_ = got < 0 ? Error::New(SystemError(errno)) : decoder_->Finish();
        decoded_all_ = true;
        break;
      }
      pending_ = std::string_view(chunk_.get(), static_cast<size_t>(got));
    }
    Decoder::Step step = decoder_->Decode(pending_, std::span<char>(dst, n));
    pending_.remove_prefix(step.consumed);
    stored_bytes_ += step.consumed;
    if (step.error) {
      // The bytes decoded before the fault are handed out first; the next
      // Read returns 0.
      error_ = std::move(step.error);
      decoded_all_ = true;
    }
    if (step.produced > 0) return step.produced;
    if (step.consumed == 0 && !decoded_all_) {  // never expected: guards against a hang
      error_ = Errorf("{} decoder made no progress at byte {}", EncodingName(encoding_), stored_bytes_);
      decoded_all_ = true;
    }
  }
  return 0;
}

size_t InputStream::ReadPlain(char* dst, size_t n) {
  if (head_used_ < head_.size()) {
    const size_t k = std::min(n, head_.size() - head_used_);
    std::memcpy(dst, head_.data() + head_used_, k);
    head_used_ += k;
    stored_bytes_ += k;
    return k;
  }
  if (error_ || n == 0) return 0;
  for (;;) {
    ssize_t got = ::read(fd_, dst, n);
    if (got >= 0) {
      stored_bytes_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    if (errno != EINTR) {
      error_ = Error::New(SystemError(errno));
      return 0;
    }
  }
}

}  // namespace sorvik::inputstream
