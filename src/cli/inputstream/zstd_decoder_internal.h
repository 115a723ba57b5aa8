// The zstd decoder behind Decoder::New(Encoding::kZstd).
#ifndef SORVIK_CLI_INPUTSTREAM_ZSTD_DECODER_INTERNAL_H_
#define SORVIK_CLI_INPUTSTREAM_ZSTD_DECODER_INTERNAL_H_

#include <memory>

#include "cli/inputstream/inputstream.h"

namespace sorvik::inputstream {

// Decodes zstd: any number of frames, skippable frames among them, each
// with a window of at most kMaxZstdWindowBytes.
std::unique_ptr<Decoder> NewZstdDecoder();

}  // namespace sorvik::inputstream

#endif  // SORVIK_CLI_INPUTSTREAM_ZSTD_DECODER_INTERNAL_H_
