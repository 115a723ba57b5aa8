// Compressed input decoded on a thread of its own, at most kBlocksAhead
// blocks of kBlockBytes ahead of the caller, so that decoding overlaps
// whatever the caller does with the bytes while the memory stays bounded.
#ifndef SORVIK_CLI_INPUTSTREAM_DECODING_THREAD_INTERNAL_H_
#define SORVIK_CLI_INPUTSTREAM_DECODING_THREAD_INTERNAL_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/inputstream/inputstream.h"
#include "cli/inputstream/reader_internal.h"
#include "core/errors/errors.h"

namespace sorvik::inputstream {

// Starts decoding at construction. Destroying it stops the thread once its
// current read of the input returns. Read, error and stored_bytes belong to
// one reading thread; stored_bytes counts at the granularity of the blocks.
class DecodingThread final : public Reader {
 public:
  static constexpr size_t kBlockBytes = InputStream::kBlockBytes;
  static constexpr size_t kBlocksAhead = InputStream::kBlocksAhead;

  // As DecodingReader's.
  DecodingThread(Source& source, Encoding encoding, std::string head);
  ~DecodingThread() override;

  size_t Read(char* dst, size_t n) override;
  const Error& error() const override { return error_; }
  uint64_t stored_bytes() const override { return stored_bytes_; }

 private:
  struct Block {
    std::unique_ptr<char[]> data = std::make_unique_for_overwrite<char[]>(kBlockBytes);
    size_t size = 0;
    uint64_t stored_end = 0;  // stored bytes taken once the block was full
  };

  // The reading side. Hands out the next block of decoded bytes, taking
  // back the one handed out before. False when the stream is done: error_
  // then tells how it ended.
  bool NextBlock();

  // The decoding side.
  void Run();
  // A free block to fill, or null once the reader is gone.
  Block* TakeFree();
  void Hand(Block* b);
  // Hands the last bytes, then how the stream ended.
  void End(Block* last, uint64_t stored, Error error);

  // Of the reading thread.
  std::string_view block_;  // what is left of the block being read
  Error error_;
  uint64_t stored_bytes_ = 0;

  // Of the decoding thread.
  DecodingReader input_;

  // Shared, under mu_.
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

}  // namespace sorvik::inputstream

#endif  // SORVIK_CLI_INPUTSTREAM_DECODING_THREAD_INTERNAL_H_
