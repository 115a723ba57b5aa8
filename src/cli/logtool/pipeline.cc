#include "cli/logtool/pipeline_internal.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cli/logtool/batch_internal.h"
#include "cli/logtool/report_internal.h"
#include "cli/logtool/worker_internal.h"

namespace sorvik::logtool {
namespace {

// Input is cut into batches of whole lines. Every thread of a run (the
// caller's and threads-1 more) takes whatever job is open, in this order:
// write the finished batches at the front of the queue, parse a batch, read
// the next batch (compressed input: one thread reads and decodes it, see
// Pipeline::Role). Reading and writing are held by one thread at a time and
// cost one large read or write per batch, so with N threads nearly all of N
// cores parse; a thread tends to parse the batch it has just read, while it
// is still in its cache. Rows and failure reports come out in input order
// because batches are written in the order they were read.

// Batches read but not yet written hold at most about this many bytes of
// lines (and at least one batch).
constexpr size_t kReadAheadBytes = 32 << 20;

// The queue of batches and the jobs that the threads of a run share.
class Pipeline {
 public:
  // Reading ahead a few batches per thread keeps the others busy while the
  // thread holding the oldest batch is descheduled on a loaded machine.
  Pipeline(Reader& reader, Sink& sink, Report& report, size_t threads, size_t max_line_bytes)
      : reader_(reader),
        sink_(sink),
        report_(report),
        threads_(threads),
        limit_(4 * threads + 4),
        max_line_bytes_(max_line_bytes) {}

  // Runs every input through the parsers, one thread per parser (the
  // calling thread is one of them); returns when every batch is written.
  // The error of the first failed write, if one failed.
  Error Run(const std::vector<std::unique_ptr<rows::LogParser>>& parsers) {
    std::vector<Worker> workers;
    workers.reserve(parsers.size());
    for (const auto& p : parsers) workers.emplace_back(p.get(), sink_.NewEncoder(), max_line_bytes_);
    const size_t decoding_thread = parsers.size() - 1;
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < parsers.size(); ++i) {
      helpers.emplace_back([this, i, decoding_thread, w = &workers[i]] {
        Loop(*w, {.parses_long_lines = false, .decodes = i == decoding_thread});
      });
    }
    Loop(workers[0], {.parses_long_lines = true, .decodes = decoding_thread == 0});
    for (auto& t : helpers) t.join();
    return write_error_;
  }

 private:
  struct Role {
    // Batches with lines of megabytes go to one thread only: a parser and
    // its thread keep the memory that their longest line needed, for
    // reuse, so memory then stays bounded whatever the thread count.
    bool parses_long_lines;
    // Compressed input is read by one thread only, so that the decoder's
    // state (for zstd, a window of megabytes) stays in one core's cache.
    // That thread reads before it parses while fewer than two batches per
    // other thread wait for a parser, so the others never wait for it.
    bool decodes;
  };

  void Loop(Worker& worker, Role role) {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (!writing_ && !queue_.empty() && queue_.front()->parsed) {
        writing_ = true;
        while (!queue_.empty() && queue_.front()->parsed) {
          Batch* b = queue_.front();
          queue_.pop_front();
          queued_bytes_ -= b->data.size();
          l.unlock();
          Write(*b);
          b->Recycle();
          l.lock();
          free_.push_back(b);
        }
        writing_ = false;
        cv_.notify_all();
        continue;
      }
      // Read ahead only so far: memory stays bounded when parsing (or the
      // consumer of the rows) is slower than reading, and when lines of
      // megabytes make batches of megabytes.
      const bool may_read = !reading_ && !input_done_ && queue_.size() < limit_ &&
                            (queue_.empty() || queued_bytes_ < kReadAheadBytes) && (role.decodes || !decoding_input_);
      if (may_read && decoding_input_ && todo_.size() < 2 * (threads_ - 1)) {
        Read(l);
        continue;
      }
      auto next = role.parses_long_lines
                      ? todo_.begin()
                      : std::find_if(todo_.begin(), todo_.end(), [](Batch* b) { return b->data.size() <= kKeepBytes; });
      if (next != todo_.end()) {
        Batch* b = *next;
        todo_.erase(next);
        l.unlock();
        worker.Parse(*b);
        l.lock();
        b->parsed = true;
        continue;
      }
      if (may_read) {
        Read(l);
        continue;
      }
      // The thread that writes the last batches may still be busy.
      if (input_done_ && queue_.empty()) return;
      cv_.wait(l);
    }
  }

  // Writes a batch's rows and reports its failures; called in input order.
  void Write(Batch& b) {
    if (!write_error_) {
      write_error_ = sink_.Write(*b.encoded);
      // Once rows cannot be written, no further input is opened; the lines
      // of the current one are still checked and reported.
      if (write_error_) reader_.Stop();
    }
    report_.Add(b);
  }

  // Reads the next batch, with `l` released meanwhile.
  void Read(std::unique_lock<std::mutex>& l) {
    reading_ = true;
    Batch* b = FreeBatch();
    l.unlock();
    const bool got = reader_.Fill(*b);
    const bool decoding = reader_.decoding();
    l.lock();
    reading_ = false;
    decoding_input_ = decoding;
    if (got) {
      queue_.push_back(b);
      queued_bytes_ += b->data.size();
      todo_.push_back(b);
    } else {
      input_done_ = true;
      free_.push_back(b);
    }
    cv_.notify_all();
  }

  Batch* FreeBatch() {
    if (free_.empty()) {
      batches_.push_back(std::make_unique<Batch>());
      batches_.back()->encoded = sink_.NewRows();
      return batches_.back().get();
    }
    Batch* b = free_.back();
    free_.pop_back();
    return b;
  }

  Reader& reader_;
  Sink& sink_;
  Report& report_;
  const size_t threads_;
  const size_t limit_;  // batches read but not yet written
  const size_t max_line_bytes_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch*> queue_;  // read, not yet written, in input order
  std::deque<Batch*> todo_;   // read, not yet taken by a parser
  std::vector<Batch*> free_;
  std::vector<std::unique_ptr<Batch>> batches_;
  size_t queued_bytes_ = 0;  // of the lines in queue_
  bool reading_ = false, writing_ = false, input_done_ = false;
  bool decoding_input_ = false;  // the input being read is compressed
  Error write_error_;            // written by the thread that writes
};

}  // namespace

ParseSummary ParseInputs(const std::vector<Input>& inputs, const std::vector<std::unique_ptr<rows::LogParser>>& parsers,
                         size_t max_line_bytes, Sink& sink, std::FILE* err) {
  Report report(inputs, err);
  Error write_error;
  {
    // One thread gains from decoding beside it; several already keep the
    // cores busy, and a decoding thread of its own would only compete.
    Reader reader(inputs, max_line_bytes,
                  parsers.size() > 1 ? inputstream::Decoding::kInCaller : inputstream::Decoding::kOwnThread);
    Pipeline pipeline(reader, sink, report, parsers.size(), max_line_bytes);
    write_error = pipeline.Run(parsers);
  }
  report.ClearProgress();
  if (!write_error) write_error = sink.Finish();
  return {.lines = report.lines,
          .rows = report.rows,
          .failures = report.failures,
          .input_failed = report.input_failed,
          .write_error = write_error};
}

}  // namespace sorvik::logtool
