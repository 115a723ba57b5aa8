// The gzip decoder behind Decoder::New(Encoding::kGzip).
#ifndef SORVIK_CLI_INPUTSTREAM_GZIP_DECODER_INTERNAL_H_
#define SORVIK_CLI_INPUTSTREAM_GZIP_DECODER_INTERNAL_H_

#include <memory>

#include "cli/inputstream/inputstream.h"

namespace sorvik::inputstream {

// Decodes gzip (RFC 1952): any number of members one after the other, each
// header read here and its deflate data inflated by ISA-L.
std::unique_ptr<Decoder> NewGzipDecoder();

}  // namespace sorvik::inputstream

#endif  // SORVIK_CLI_INPUTSTREAM_GZIP_DECODER_INTERNAL_H_
