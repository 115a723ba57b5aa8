/*
 * Decodes input on a second thread and passes it to the reading thread in blocks. Run fills a free
 * block and queues it in filled_; NextBlock takes it from there and returns the previous one to
 * free_. The lists and the end state change only under mu_, while a block's bytes are used outside
 * the lock by the side holding it.
 */
#include "cli/inputstream/decoding_thread_internal.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace sorvik::inputstream {

DecodingThread::DecodingThread(Source& source, Encoding encoding, std::string head)
    : input_(source, encoding, std::move(head)), thread_([this] { Run(); }) {}

DecodingThread::~DecodingThread() {
  {
    std::lock_guard<std::mutex> l(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

size_t DecodingThread::Read(char* dst, size_t n) {
  while (block_.empty()) {
    if (!NextBlock()) return 0;
  }
  const size_t k = std::min(n, block_.size());
  std::memcpy(dst, block_.data(), k);
  block_.remove_prefix(k);
  return k;
}

bool DecodingThread::NextBlock() {
  std::unique_lock<std::mutex> l(mu_);
  // Read comes here only with block_ used up, so the old block can be refilled. Freeing it before
  // the wait lets a decoder that has run out of blocks go on.
  if (held_ != nullptr) {
    free_.push_back(held_);
    held_ = nullptr;
    cv_.notify_all();
  }
  cv_.wait(l, [&] { return !filled_.empty() || done_; });
  // Queued blocks go out even when done_ is set, so the error appears only after the last decoded
  // byte.
  if (filled_.empty()) {
    stored_bytes_ = stored_total_;
    error_ = end_error_;
    return false;
  }
  held_ = filled_.front();
  filled_.pop_front();
  block_ = std::string_view(held_->data.get(), held_->size);
  stored_bytes_ = held_->stored_end;
  return true;
}

void DecodingThread::Run() {
  Block* block = TakeFree();
  while (block != nullptr) {
    block->size += input_.Read(block->data.get() + block->size, kBlockBytes - block->size);
    if (input_.ended()) return End(block, input_.stored_bytes(), input_.error());
    if (block->size == kBlockBytes) {
      block->stored_end = input_.stored_bytes();
      Hand(block);
      block = TakeFree();
    }
  }
}

DecodingThread::Block* DecodingThread::TakeFree() {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait(l, [&] { return cancelled_ || !free_.empty() || blocks_.size() < kBlocksAhead; });
  if (cancelled_) return nullptr;
  Block* b;
  if (!free_.empty()) {
    b = free_.back();
    free_.pop_back();
  } else {
    // Blocks are made on demand: input that decodes to less than one block allocates just one.
    blocks_.push_back(std::make_unique<Block>());
    b = blocks_.back().get();
  }
  b->size = 0;
  return b;
}

void DecodingThread::Hand(Block* b) {
  std::lock_guard<std::mutex> l(mu_);
  filled_.push_back(b);
  cv_.notify_all();
}

void DecodingThread::End(Block* last, uint64_t stored, Error error) {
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

}  // namespace sorvik::inputstream
