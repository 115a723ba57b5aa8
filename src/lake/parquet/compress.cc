/*
 * Compresses one page body at a time with the codec fixed at construction. Compress sizes the
 * output string for the library's largest result, lets the library write into it, then trims it to
 * the bytes written; kNone just copies. The zstd context and gzip level buffer live in State, are
 * made on first use and serve later pages, while snappy keeps nothing between calls.
 */
#include "lake/parquet/compress_internal.h"

#include <isa-l/igzip_lib.h>
#include <snappy.h>
#include <zstd.h>

#include <vector>

namespace sorvik::parquet {

struct Compressor::State {
  ZSTD_CCtx* zstd = nullptr;
  isal_zstream gzip;
  std::vector<uint8_t> gzip_level_buf;
  ~State() {
    if (zstd != nullptr) ZSTD_freeCCtx(zstd);
  }
};

Compressor::Compressor(Compression c) : c_(c), state_(std::make_unique<State>()) {}
Compressor::~Compressor() = default;

int32_t Compressor::codec() const {
  switch (c_) {
    case Compression::kNone: return 0;
    case Compression::kSnappy: return 1;
    case Compression::kGzip: return 2;
    case Compression::kZstd: return 6;
  }
  return 0;
}

Error Compressor::Compress(std::string_view in, std::string* out) {
  switch (c_) {
    case Compression::kNone: out->assign(in); return Error();
    case Compression::kSnappy: {
      out->resize(snappy::MaxCompressedLength(in.size()));
      size_t n = 0;
      snappy::RawCompress(in.data(), in.size(), out->data(), &n);
      out->resize(n);
      return Error();
    }
    case Compression::kZstd: {
      // Null until the first zstd page. A failed creation leaves it null, so a later call tries
      // again.
      if (state_->zstd == nullptr) {
        state_->zstd = ZSTD_createCCtx();
        if (state_->zstd == nullptr) return Error::New("zstd: out of memory");
      }
      out->resize(ZSTD_compressBound(in.size()));
      const size_t n = ZSTD_compressCCtx(state_->zstd, out->data(), out->size(), in.data(), in.size(), kZstdLevel);
      // n is either a length or an error code, so it must be tested before it sizes the output.
      if (ZSTD_isError(n)) return Errorf("zstd: {}", ZSTD_getErrorName(n));
      out->resize(n);
      return Error();
    }
    case Compression::kGzip: {
      // ISA-L's level 1: several times faster than zlib's deflate at a
      // similar size, and already what the tools inflate gzip input with.
      isal_zstream& s = state_->gzip;
      if (state_->gzip_level_buf.empty()) state_->gzip_level_buf.resize(ISAL_DEF_LVL1_DEFAULT);
      // Resets the reused stream for a new page; it also clears the level settings, so they are
      // set after it.
      isal_deflate_init(&s);
      s.level = 1;
      s.level_buf = state_->gzip_level_buf.data();
      s.level_buf_size = static_cast<uint32_t>(state_->gzip_level_buf.size());
      s.gzip_flag = IGZIP_GZIP;
      s.end_of_stream = 1;
      s.flush = NO_FLUSH;
      s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
      s.avail_in = static_cast<uint32_t>(in.size());
      // Stored blocks bound the output: a few bytes per 64 KiB block, plus
      // the gzip header and trailer.
      out->resize(in.size() + in.size() / 1024 + 256);
      size_t written = 0;
      while (true) {
        // Recomputed on each pass, because the resize at the loop's end may move the bytes already
        // written.
        s.next_out = reinterpret_cast<uint8_t*>(out->data()) + written;
        s.avail_out = static_cast<uint32_t>(out->size() - written);
        const int rc = isal_deflate(&s);
        if (rc != COMP_OK) return Errorf("gzip: deflate failed ({})", rc);
        written = out->size() - s.avail_out;
        if (s.internal_state.state == ZSTATE_END) break;
        out->resize(out->size() * 2);
      }
      out->resize(written);
      return Error();
    }
  }
  return Error();
}

}  // namespace sorvik::parquet
