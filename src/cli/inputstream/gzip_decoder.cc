#include "cli/inputstream/gzip_decoder_internal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace sorvik::inputstream {
namespace {

std::string_view InflateProblem(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid deflate code";
    case ISAL_INVALID_LOOKBACK: return "distance too far back";
    default: return "undecodable data";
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
  std::string header_;      // the current member's header, as far as it came
  std::string recent_;      // see KeepRecent
  std::string given_back_;  // bytes after a member that ISA-L gave back
  Error failed_;
};

}  // namespace

std::unique_ptr<Decoder> NewGzipDecoder() { return std::make_unique<GzipDecoder>(); }

}  // namespace sorvik::inputstream
