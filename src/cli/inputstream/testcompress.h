// Compressed test data made on the spot, with the libraries that decode it:
// gzip members from ISA-L's deflate, zstd frames from libzstd.
#ifndef SORVIK_CLI_INPUTSTREAM_TESTCOMPRESS_H_
#define SORVIK_CLI_INPUTSTREAM_TESTCOMPRESS_H_

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <isa-l/igzip_lib.h>
#include <zstd.h>

namespace sorvik::inputstream::testing {

// One gzip member holding `data` (under 4 GiB).
inline std::string GzipMember(std::string_view data) {
  auto s = std::make_unique<isal_zstream>();
  isal_deflate_init(s.get());
  s->gzip_flag = IGZIP_GZIP;
  s->end_of_stream = 1;
  s->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
  s->avail_in = static_cast<uint32_t>(data.size());
  std::string out;
  auto buf = std::make_unique<uint8_t[]>(1 << 16);
  do {
    s->next_out = buf.get();
    s->avail_out = 1 << 16;
    if (isal_deflate(s.get()) != COMP_OK) std::abort();
    out.append(reinterpret_cast<const char*>(buf.get()), (1 << 16) - s->avail_out);
  } while (s->internal_state.state != ZSTATE_END);
  return out;
}

// One zstd frame holding `data`, with its content checksum when asked.
inline std::string ZstdFrame(std::string_view data, bool checksum = false) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress2(ctx, out.data(), out.size(), data.data(), data.size());
  ZSTD_freeCCtx(ctx);
  if (ZSTD_isError(n)) std::abort();
  out.resize(n);
  return out;
}

// A zstd skippable frame carrying `payload`.
inline std::string ZstdSkippableFrame(std::string_view payload) {
  std::string out("\x50\x2a\x4d\x18", 4);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((payload.size() >> (8 * i)) & 0xff));
  out.append(payload);
  return out;
}

}  // namespace sorvik::inputstream::testing

#endif  // SORVIK_CLI_INPUTSTREAM_TESTCOMPRESS_H_
