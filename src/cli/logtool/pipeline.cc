#include "cli/logtool/pipeline_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "cli/inputstream/inputstream.h"
#include "core/jsonio/writer.h"
#include "core/log/log.h"
#include "logmodel/rows/rows.h"

namespace sorvik::logtool {
namespace {

// The last '\n' in [p, p + n), or null. glibc's memrchr scans a word or a
// vector at a time; elsewhere the plain search.
const char* FindLastNewline(const char* p, size_t n) {
#if defined(__GLIBC__)
  return static_cast<const char*>(::memrchr(p, '\n', n));
#else
  size_t at = std::string_view(p, n).rfind('\n');
  return at == std::string_view::npos ? nullptr : p + at;
#endif
}

// Input is cut into batches of whole lines. Every thread of a run (the
// caller's and threads-1 more) takes whatever job is open, in this order:
// write the finished batches at the front of the queue, parse a batch, read
// the next batch (compressed input: one thread reads and decodes it, see
// Pipeline::Role). Reading and writing are held by one thread at a time and
// cost one large read or write per batch, so with N threads nearly all of N
// cores parse; a thread tends to parse the batch it has just read, while it
// is still in its cache. Rows and failure reports come out in input order
// because batches are written in the order they were read.

// Batches hold about this many bytes of whole lines: large enough that the
// per-batch work (a lock, a read, a write) is lost in the parsing, small
// enough to stay in a core's cache from reading to writing.
constexpr size_t kBatchBytes = 256 << 10;
// A batch buffer that grew beyond this (for a line of megabytes) is given
// back once written, so one long line does not pin the memory for the run.
constexpr size_t kKeepBytes = 4 * kBatchBytes;
// Batches read but not yet written hold at most about this many bytes of
// lines (and at least one batch).
constexpr size_t kReadAheadBytes = 32 << 20;

// A growable byte buffer that, unlike std::string, does not zero the space
// that a read is about to fill.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer() { release(); }

  const char* data() const { return data_; }
  char* data() { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void resize(size_t n) { size_ = n; }  // n <= capacity()

  void reserve(size_t n) {
    if (n <= capacity_) return;
    char* bigger = Allocate(n);
    if (size_ > 0) std::memcpy(bigger, data_, size_);
    Free(data_, capacity_);
    data_ = bigger;
    capacity_ = n;
  }
  void assign(std::string_view s) {
    size_ = 0;
    reserve(s.size());
    if (!s.empty()) std::memcpy(data_, s.data(), s.size());
    size_ = s.size();
  }
  void release() {
    Free(data_, capacity_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  // Buffers for lines of megabytes are mapped from the system and given
  // back to it when released. Left to malloc, they would stay with the
  // arena of whichever thread read them, one arena per thread.
  static bool Mapped(size_t n) { return n > kKeepBytes; }

  static char* Allocate(size_t n) {
    if (!Mapped(n)) return new char[n];
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(p);
  }

  static void Free(char* p, size_t n) {
    if (p == nullptr) return;
    if (Mapped(n)) {
      ::munmap(p, n);
    } else {
      delete[] p;
    }
  }

  char* data_ = nullptr;
  size_t size_ = 0, capacity_ = 0;
};

// A line that did not become a row.
struct Failure {
  int64_t line;         // 0-based within its batch
  std::string message;  // escaped for the terminal
};

// Whole lines of one input and, once parsed, their rows and failures.
struct Batch {
  size_t input = 0;  // index into the inputs
  ByteBuffer data;   // whole lines; only the last line of an input may lack '\n'
  std::string out;   // rows, one per line
  std::vector<Failure> failures;
  int64_t lines = 0, rows = 0;
  // A problem of the whole input (could not be opened or read, empty),
  // reported after the batch's lines; input_failed when it fails the run.
  std::string problem;
  bool input_failed = false;
  bool parsed = false;
  // A line longer than the cap follows the lines of `data`: it fails
  // without ever being held.
  bool overlong_line = false;
  uint64_t stored_bytes = 0;  // of the input as stored (compressed or not), for progress

  // Empties the batch for reuse, keeping buffers of ordinary size.
  void Recycle() {
    data.resize(0);
    if (data.capacity() > kKeepBytes) data.release();
    out.clear();
    if (out.capacity() > 2 * kKeepBytes) std::string().swap(out);
    failures.clear();
    lines = rows = 0;
    problem.clear();
    input_failed = parsed = overlong_line = false;
    stored_bytes = 0;
  }
};

// The report of a line over the cap, whether the reader cut it off or a
// batch holds it whole.
std::string LineTooLong(size_t max_line_bytes) {
  return fmt::format("line longer than {} bytes (-max-line-bytes): not parsed", max_line_bytes);
}

// Parses batches with one parser and writer; one per thread.
class Worker {
 public:
  Worker(rows::LogParser* parser, size_t max_line_bytes) : parser_(parser), max_line_bytes_(max_line_bytes) {}

  void Parse(Batch& b) {
    // Rows are written straight into the batch's (reused) output buffer.
    w_.mutable_buffer().swap(b.out);
    w_.Reset();
    const char* p = b.data.data();
    const char* end = p + b.data.size();
    int64_t line = 0;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = nl != nullptr ? nl : end;
      const size_t length = static_cast<size_t>(stop - p);
      if (length > max_line_bytes_) {
        Fail(b, line++, LineTooLong(max_line_bytes_));
      } else {
        ParseLine(b, std::string_view(p, length), line++);
      }
      p = nl != nullptr ? nl + 1 : end;
    }
    if (b.overlong_line) Fail(b, line++, LineTooLong(max_line_bytes_));
    b.lines = line;
    b.out.swap(w_.mutable_buffer());
  }

 private:
  static void Fail(Batch& b, int64_t line, std::string_view message) {
    b.failures.push_back({line, log::TerminalSafe(message)});
  }

  void ParseLine(Batch& b, std::string_view line, int64_t index) {
    // One list of results serves every line of the run: its results are
    // reused.
    if (Error err = parser_->ParseLogInto(line, results_)) return Fail(b, index, err.message());
    if (results_.empty()) return Fail(b, index, "the parser returned no row for the line");
    const size_t mark = w_.size();
    for (sorviklog::Result& r : results_) {
      rows::EncodeResult(r, w_);
      if (w_.error()) {
        // Drop the line's partial rows. The writer is compact and encoding
        // restores its attachment, so the error is all the state left.
        Error e = w_.error();
        w_.Truncate(mark);
        w_.ClearError();
        return Fail(b, index, fmt::format("cannot write row: {}", e.message()));
      }
      w_.WriteRawByte('\n');
    }
    b.rows += static_cast<int64_t>(results_.size());
  }

  rows::LogParser* parser_;
  const size_t max_line_bytes_;
  jsonio::JsonWriter w_;
  std::vector<sorviklog::Result> results_;
};

// Reads the inputs one after the other, decompressed when they are stored
// compressed, into batches of whole lines. Used by one thread at a time.
class Reader {
 public:
  Reader(const std::vector<Input>& inputs, size_t max_line_bytes, inputstream::Decoding decoding)
      : inputs_(inputs), max_line_bytes_(max_line_bytes), decoding_(decoding) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Fills `b` (empty) with the next lines of the current input and, at the
  // input's end, its problem if it has one; or with only the problem of an
  // input that cannot be opened. False when every input is done.
  bool Fill(Batch& b) {
    for (;;) {
      if (stream_ == nullptr && !Open(b)) return false;
      if (!b.problem.empty()) return true;  // could not open
      b.input = current_;
      ReadLines(b);
      if (!b.data.empty() || b.overlong_line || !b.problem.empty()) return true;
    }
  }

  // The input that the next Fill goes on with is compressed (its encoding
  // known from the bytes read so far).
  bool decoding() const { return stream_ != nullptr && stream_->encoding() != inputstream::Encoding::kPlain; }

  // Opens no further input; the current one is read to its end.
  void Stop() { stop_.store(true, std::memory_order_relaxed); }

 private:
  // Opens the next input; false when none is left. An input that cannot be
  // opened leaves its report in `b`.
  bool Open(Batch& b) {
    if (next_ == inputs_.size() || stop_.load(std::memory_order_relaxed)) return false;
    current_ = next_++;
    const Input& in = inputs_[current_];
    bytes_ = 0;
    stored_mark_ = 0;
    skipping_ = false;
    carry_.clear();
    if (in.is_stdin) {
      stream_ = std::make_unique<inputstream::InputStream>(STDIN_FILENO, /*owned=*/false, decoding_);
      return true;
    }
    int fd = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      b.input = current_;
      b.problem = fmt::format("cannot open {}: {}", log::TerminalSafe(in.display), std::strerror(errno));
      b.input_failed = true;
      return true;
    }
#if defined(POSIX_FADV_SEQUENTIAL)  // not on macOS
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    stream_ = std::make_unique<inputstream::InputStream>(fd, /*owned=*/true, decoding_);
    return true;
  }

  void ReadLines(Batch& b) {
    ByteBuffer& d = b.data;
    d.reserve(kBatchBytes);
    d.assign(carry_);  // the start of a line: holds no '\n'
    carry_.clear();
    size_t end = 0;  // bytes up to and including the last '\n'
    bool eof = false;
    if (skipping_) {
      eof = !SkipRestOfLine(d);
      const char* nl = FindLastNewline(d.data(), d.size());
      if (nl != nullptr) end = static_cast<size_t>(nl - d.data()) + 1;
    }
    // Stop once the batch is full and holds a whole line; a longer line
    // grows the buffer until it ends or passes the cap.
    while (!eof && (end == 0 || d.size() < kBatchBytes)) {
      if (end == 0 && d.size() > max_line_bytes_) {
        // The batch's first line passed the cap: it fails as the only line
        // of the batch, and the rest of it is read past, never held.
        d.resize(0);
        b.overlong_line = true;
        skipping_ = true;
        return Account(b);
      }
      if (d.size() == d.capacity()) d.reserve(std::min(2 * d.capacity(), max_line_bytes_ + 1));
      size_t n = stream_->Read(d.data() + d.size(), d.capacity() - d.size());
      if (n == 0) {
        eof = true;
        break;
      }
      const char* nl = FindLastNewline(d.data() + d.size(), n);
      d.resize(d.size() + n);
      bytes_ += n;
      if (nl != nullptr) end = static_cast<size_t>(nl - d.data()) + 1;
    }
    if (!eof) {
      carry_.assign(d.data() + end, d.size() - end);
      d.resize(end);
      return Account(b);
    }
    // The input's last line stays in the batch, with or without '\n',
    // unless the input failed: then it was cut short.
    const std::string name = log::TerminalSafe(inputs_[current_].display);
    if (const Error& error = stream_->error()) {
      d.resize(end);
      b.problem = fmt::format("cannot read {}: {}", name, log::TerminalSafe(error.message()));
      b.input_failed = true;
    } else if (bytes_ == 0) {
      b.problem = fmt::format("{} is empty: no lines to parse", name);
    }
    Account(b);
    stream_.reset();
  }

  // Reads past the rest of a line over the cap; `d` is left holding what
  // follows its '\n'. False when the input ended first.
  bool SkipRestOfLine(ByteBuffer& d) {
    for (;;) {
      size_t n = stream_->Read(d.data(), d.capacity());
      if (n == 0) return false;
      bytes_ += n;
      const char* nl = static_cast<const char*>(std::memchr(d.data(), '\n', n));
      if (nl != nullptr) {
        const size_t rest = n - static_cast<size_t>(nl + 1 - d.data());
        std::memmove(d.data(), nl + 1, rest);
        d.resize(rest);
        skipping_ = false;
        return true;
      }
    }
  }

  // Charges the batch with the stored bytes read since the last one.
  void Account(Batch& b) {
    b.stored_bytes += stream_->stored_bytes() - stored_mark_;
    stored_mark_ = stream_->stored_bytes();
  }

  const std::vector<Input>& inputs_;
  const size_t max_line_bytes_;
  size_t next_ = 0, current_ = 0;
  const inputstream::Decoding decoding_;
  std::unique_ptr<inputstream::InputStream> stream_;  // of the current input
  uint64_t bytes_ = 0;        // decoded bytes of the current input
  uint64_t stored_mark_ = 0;  // its stored bytes charged to batches so far
  bool skipping_ = false;     // in a line over the cap
  std::string carry_;         // a line begun in the last read
  std::atomic<bool> stop_{false};
};

// Writes batches in input order; keeps the totals and the progress line.
// Used by one thread at a time.
class Sink {
 public:
  Sink(const std::vector<Input>& inputs, std::FILE* out, std::FILE* err, bool progress)
      : inputs_(inputs),
        out_(out),
        out_fd_(fileno(out)),
        err_(err),
        progress_(progress),
        stored_size_(progress ? StoredSize(inputs) : 0),
        start_(std::chrono::steady_clock::now()) {}

  void Emit(const Batch& b) {
    if (b.input != input_) {
      input_ = b.input;
      line_base_ = 0;
    }
    if (!b.out.empty() && write_errno_ == 0) WriteRows(b.out);
    if (!b.failures.empty() || !b.problem.empty()) {
      ClearProgress();
      const std::string name = log::TerminalSafe(inputs_[b.input].display);
      errs_.clear();
      auto it = std::back_inserter(errs_);
      for (const Failure& f : b.failures) {
        fmt::format_to(it, "{}:{}: {}\n", name, line_base_ + f.line + 1, f.message);
      }
      if (!b.problem.empty()) fmt::format_to(it, "logtool: {}\n", b.problem);
      std::fwrite(errs_.data(), 1, errs_.size(), err_);
    }
    line_base_ += b.lines;
    lines += b.lines;
    rows += b.rows;
    failures += static_cast<int64_t>(b.failures.size());
    stored_bytes_ += b.stored_bytes;
    input_failed = input_failed || b.input_failed;
    ShowProgress();
  }

  void ClearProgress() {
    if (shown_) {
      std::fputs("\r\033[K", err_);
      shown_ = false;
    }
  }

  // The errno of the first failed write of rows, 0 while none failed.
  int write_errno() const { return write_errno_; }
  void SetWriteError(int e) {
    if (write_errno_ == 0) write_errno_ = e != 0 ? e : EIO;
  }

  int64_t lines = 0, rows = 0, failures = 0;
  bool input_failed = false;

 private:
  // The size of all inputs as stored, so that progress is measured in the
  // bytes actually read (compressed or not); 0 when an input is a pipe or
  // a terminal, whose size is not known ahead.
  static uint64_t StoredSize(const std::vector<Input>& inputs) {
    uint64_t total = 0;
    for (const Input& in : inputs) {
      struct stat st;
      int rc = in.is_stdin ? ::fstat(STDIN_FILENO, &st) : ::stat(in.path.c_str(), &st);
      if (rc != 0) continue;  // reported when it is opened
      if (!S_ISREG(st.st_mode)) return 0;
      total += static_cast<uint64_t>(st.st_size);
    }
    return total;
  }

  // One write per batch, past stdio's buffer (flushed before the run).
  void WriteRows(std::string_view s) {
    if (out_fd_ < 0) {
      if (std::fwrite(s.data(), 1, s.size(), out_) != s.size()) SetWriteError(errno);
      return;
    }
    while (!s.empty()) {
      ssize_t n = ::write(out_fd_, s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return SetWriteError(errno);
      }
      s.remove_prefix(static_cast<size_t>(n));
    }
  }

  void ShowProgress() {
    if (!progress_) return;
    auto now = std::chrono::steady_clock::now();
    // Short inputs finish before anyone would read a progress line.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    double secs = std::chrono::duration<double>(now - start_).count();
    double mb = static_cast<double>(stored_bytes_) / 1e6;
    if (stored_size_ > 0) {
      double of = static_cast<double>(stored_size_) / 1e6;
      fmt::print(err_, "\r\033[Klogtool: {:.1f} of {:.1f} MB ({:.0f}%), {} lines, {} rows, {} failed ({:.1f} MB/s)",
                 mb, of, 100 * mb / of, lines, rows, failures, mb / secs);
    } else {
      fmt::print(err_, "\r\033[Klogtool: {:.1f} MB, {} lines, {} rows, {} failed ({:.1f} MB/s)", mb, lines, rows,
                 failures, mb / secs);
    }
    std::fflush(err_);
    shown_ = true;
  }

  const std::vector<Input>& inputs_;
  std::FILE* out_;
  int out_fd_;
  std::FILE* err_;
  bool progress_;
  const uint64_t stored_size_;
  uint64_t stored_bytes_ = 0;  // of the inputs as stored, read so far
  bool shown_ = false;
  size_t input_ = SIZE_MAX;
  int64_t line_base_ = 0;  // lines of the current input written so far
  int write_errno_ = 0;
  std::string errs_;
  std::chrono::steady_clock::time_point start_, last_;
};

// The queue of batches and the jobs that the threads of a run share.
class Pipeline {
 public:
  // Reading ahead a few batches per thread keeps the others busy while the
  // thread holding the oldest batch is descheduled on a loaded machine.
  Pipeline(Reader& reader, Sink& sink, size_t threads, size_t max_line_bytes)
      : reader_(reader), sink_(sink), threads_(threads), limit_(4 * threads + 4), max_line_bytes_(max_line_bytes) {}

  // Runs every input through the parsers, one thread per parser (the
  // calling thread is one of them); returns when every batch is written.
  void Run(const std::vector<std::unique_ptr<rows::LogParser>>& parsers) {
    const size_t decoding_thread = parsers.size() - 1;
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < parsers.size(); ++i) {
      helpers.emplace_back([this, i, decoding_thread, p = parsers[i].get()] {
        Loop(p, {.parses_long_lines = false, .decodes = i == decoding_thread});
      });
    }
    Loop(parsers[0].get(), {.parses_long_lines = true, .decodes = decoding_thread == 0});
    for (auto& t : helpers) t.join();
  }

 private:
  struct Role {
    // Batches with lines of megabytes go to one thread only: a parser and
    // its thread keep the memory that their longest line needed, for
    // reuse, so memory then stays bounded whatever the thread count.
    bool parses_long_lines;
    // Compressed input is read by one thread only, so that the decoder's
    // state (for zstd, a window of megabytes) stays in one core's cache:
    // read by whichever thread was free, zstd took twice the CPU. That
    // thread reads before it parses while fewer than two batches per other
    // thread wait for a parser, so the others never wait for it.
    bool decodes;
  };

  void Loop(rows::LogParser* parser, Role role) {
    Worker worker(parser, max_line_bytes_);
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (!writing_ && !queue_.empty() && queue_.front()->parsed) {
        writing_ = true;
        while (!queue_.empty() && queue_.front()->parsed) {
          Batch* b = queue_.front();
          queue_.pop_front();
          queued_bytes_ -= b->data.size();
          l.unlock();
          sink_.Emit(*b);
          // Once rows cannot be written, no further input is opened; the
          // lines of the current one are still checked and reported.
          if (sink_.write_errno() != 0) reader_.Stop();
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
                            (queue_.empty() || queued_bytes_ < kReadAheadBytes) &&
                            (role.decodes || !decoding_input_);
      if (may_read && decoding_input_ && todo_.size() < 2 * (threads_ - 1)) {
        Read(l);
        continue;
      }
      auto next = role.parses_long_lines ? todo_.begin() : std::find_if(todo_.begin(), todo_.end(), [](Batch* b) {
        return b->data.size() <= kKeepBytes;
      });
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
      return batches_.back().get();
    }
    Batch* b = free_.back();
    free_.pop_back();
    return b;
  }

  Reader& reader_;
  Sink& sink_;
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
};

}  // namespace

ParseSummary ParseInputs(const std::vector<Input>& inputs,
                         const std::vector<std::unique_ptr<rows::LogParser>>& parsers, size_t max_line_bytes,
                         std::FILE* out, std::FILE* err) {
  // Rows bypass stdio from here on.
  std::fflush(out);
  Sink sink(inputs, out, err, isatty(fileno(err)) != 0);
  {
    // One thread gains from decoding beside it; several already keep the
    // cores busy, and a decoding thread of its own would only compete.
    Reader reader(inputs, max_line_bytes,
                  parsers.size() > 1 ? inputstream::Decoding::kInCaller : inputstream::Decoding::kOwnThread);
    Pipeline pipeline(reader, sink, parsers.size(), max_line_bytes);
    pipeline.Run(parsers);
  }
  sink.ClearProgress();
  if (std::fflush(out) != 0 || std::ferror(out) != 0) sink.SetWriteError(errno);
  return {.lines = sink.lines,
          .rows = sink.rows,
          .failures = sink.failures,
          .input_failed = sink.input_failed,
          .write_errno = sink.write_errno()};
}

}  // namespace sorvik::logtool
