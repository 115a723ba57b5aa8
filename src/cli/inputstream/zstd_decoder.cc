#include "cli/inputstream/zstd_decoder_internal.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include <zstd.h>
#include <zstd_errors.h>

namespace sorvik::inputstream {
namespace {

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
      case ZSTD_error_checksum_wrong: return Errorf("zstd checksum mismatch at byte {}", at);
      case ZSTD_error_frameParameter_windowTooLarge:
        return Errorf("zstd frame at byte {} needs a window larger than {} MiB", frame_start_,
                      kMaxZstdWindowBytes >> 20);
      default: break;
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

std::unique_ptr<Decoder> NewZstdDecoder() { return std::make_unique<ZstdDecoder>(); }

}  // namespace sorvik::inputstream
