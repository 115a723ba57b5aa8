#include "cli/logtool/logtool.h"

#include <fcntl.h>
#include <string.h>  // memrchr
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/startup/startup.h"
#include "cli/flags/flags.h"
#include "cli/version/version.h"
#include "core/jsonio/writer.h"
#include "core/text/text.h"
#include "logmodel/rows/parser.h"
#include "logmodel/rows/rows.h"
#include "schema/glueschema/glueschema.h"
#include "schema/logtypes/logtypes.h"

namespace sorvik::logtool {
namespace {

constexpr std::string_view kUsage =
    "usage: logtool <command> [options] [arguments]\n"
    "       logtool -version\n"
    "\n"
    "commands:\n"
    "  list                          every registered log type with its group and description\n"
    "  schema [-format json|yaml] NAME\n"
    "                                the Glue columns of the log type's table\n"
    "  parse [-threads N] NAME [FILE...]\n"
    "                                parse JSON lines (from the files, or standard input when\n"
    "                                none is given or FILE is -) into one JSON row per line\n"
    "\n"
    "exit status: 0 success, 1 a line failed or an input could not be read, 2 usage error\n";

constexpr int kMaxThreads = 64;

int UsageError(std::FILE* err, std::string_view message) {
  fmt::print(err, "logtool: {}\n\n{}", message, kUsage);
  return kExitUsage;
}

// Control bytes of a message (parser errors quote the input around the
// fault, which may be binary) are shown escaped so they cannot upset a
// terminal.
std::string Printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

logtypes::EntryPtr FindEntry(std::string_view name) {
  for (const auto& g : app::LogTypeGroups()) {
    if (auto e = g->Find(name)) return e;
  }
  return nullptr;
}

// --- Command-line flags ----------------------------------------------------

// Parses a subcommand's options (args[0] is the subcommand). Options may stand
// anywhere before "--", since "logtool parse NAME -threads 4" reads
// naturally. -h and -help print the usage. Returns the exit status when the
// command must end here.
std::optional<int> ParseOptions(flags::FlagSet& set, const std::vector<std::string>& args,
                                std::FILE* out, std::FILE* err) {
  // Errors are printed below, with logtool's own usage text.
  std::ostringstream discarded;
  set.SetOutput(&discarded);
  set.SetUsage([] {});
  set.SetInterspersed(true);
  Error parsed = set.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed == flags::ErrHelp()) {
    std::fputs(kUsage.data(), out);
    return kExitOK;
  }
  if (parsed) return UsageError(err, parsed.message());
  return std::nullopt;
}

// --- list and schema ----------------------------------------------------------

int List(std::FILE* out) {
  struct Row {
    std::string name, group, description;
  };
  std::vector<Row> rows;
  size_t wn = 4, wg = 5;
  for (const auto& g : app::LogTypeGroups()) {
    std::vector<logtypes::EntryPtr> entries = g->Entries();
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
    for (const auto& e : entries) {
      rows.push_back({e->Name(), g->Name(), e->Describe().Description});
      wn = std::max(wn, e->Name().size());
      wg = std::max(wg, g->Name().size());
    }
  }
  fmt::print(out, "{:<{}}  {:<{}}  {}\n", "NAME", wn, "GROUP", wg, "DESCRIPTION");
  for (const Row& r : rows) fmt::print(out, "{:<{}}  {:<{}}  {}\n", r.name, wn, r.group, wg, r.description);
  return kExitOK;
}

int Schema(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  flags::FlagSet options("logtool schema");
  std::string format;
  options.StringVar(&format, "format", "json", "json or yaml");
  if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
  if (format != "json" && format != "yaml") {
    return UsageError(err, fmt::format("invalid -format {}: want json or yaml", text::Quote(format)));
  }
  const std::vector<std::string>& arguments = options.Args();
  if (arguments.size() != 1) return UsageError(err, "schema needs exactly one log type name");
  logtypes::EntryPtr entry = FindEntry(arguments[0]);
  if (!entry) {
    fmt::print(err, "logtool: unknown log type {} (see logtool list)\n", text::Quote(arguments[0]));
    return kExitUsage;
  }
  ErrorOr<std::vector<glueschema::Column>> cols = glueschema::InferColumns(entry->Schema().type());
  if (!cols.ok()) {
    fmt::print(err, "logtool: {}\n", cols.error().message());
    return kExitFailed;
  }
  if (format == "yaml") {
    std::string y = glueschema::ColumnsToYAML(*cols);
    if (y.empty() || y.back() != '\n') y.push_back('\n');
    std::fputs(y.c_str(), out);
  } else {
    ErrorOr<std::string> j = glueschema::ColumnsToJSON(*cols);
    if (!j.ok()) {
      fmt::print(err, "logtool: {}\n", j.error().message());
      return kExitFailed;
    }
    fmt::print(out, "{}\n", *j);
  }
  return kExitOK;
}

// --- parse ----------------------------------------------------------------------
//
// Input is cut into batches of whole lines. Every thread of a run (the
// caller's and threads-1 more) takes whatever job is open, in this order:
// write the finished batches at the front of the queue, parse a batch, read
// the next batch. Reading and writing are held by one thread at a time and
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

// A growable byte buffer that, unlike std::string, does not zero the space
// that a read is about to fill.
class ByteBuffer {
 public:
  const char* data() const { return data_.get(); }
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  void resize(size_t n) { size_ = n; }  // n <= capacity()

  void reserve(size_t n) {
    if (n <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(n);
    if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = n;
  }
  void assign(std::string_view s) {
    size_ = 0;
    reserve(s.size());
    if (!s.empty()) std::memcpy(data_.get(), s.data(), s.size());
    size_ = s.size();
  }
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0, capacity_ = 0;
};

struct Input {
  std::string path;
  std::string display;  // "<stdin>" for standard input
  bool is_stdin = false;
};

// A line that did not become a row.
struct Failure {
  int64_t line;         // 0-based within its batch
  std::string message;  // control bytes already escaped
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

  // Empties the batch for reuse, keeping buffers of ordinary size.
  void Recycle() {
    data.resize(0);
    if (data.capacity() > kKeepBytes) data.release();
    out.clear();
    if (out.capacity() > 2 * kKeepBytes) std::string().swap(out);
    failures.clear();
    lines = rows = 0;
    problem.clear();
    input_failed = parsed = false;
  }
};

// Parses batches with one parser and writer; one per thread.
class Worker {
 public:
  explicit Worker(rows::LogParser* parser) : parser_(parser) {}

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
      ParseLine(b, std::string_view(p, static_cast<size_t>(stop - p)), line++);
      p = nl != nullptr ? nl + 1 : end;
    }
    b.lines = line;
    b.out.swap(w_.mutable_buffer());
  }

 private:
  static void Fail(Batch& b, int64_t line, std::string_view message) {
    b.failures.push_back({line, Printable(message)});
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
  json::JsonWriter w_;
  std::vector<sorviklog::Result> results_;
};

// Reads the inputs one after the other into batches of whole lines. Used by
// one thread at a time.
class Reader {
 public:
  explicit Reader(const std::vector<Input>& inputs) : inputs_(inputs) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { Close(); }

  // Fills `b` (empty) with the next lines of the current input and, at the
  // input's end, its problem if it has one; or with only the problem of an
  // input that cannot be opened. False when every input is done.
  bool Fill(Batch& b) {
    for (;;) {
      if (fd_ < 0 && !Open(b)) return false;
      if (!b.problem.empty()) return true;  // could not open
      b.input = current_;
      ReadLines(b);
      if (!b.data.empty() || !b.problem.empty()) return true;
    }
  }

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
    error_.clear();
    carry_.clear();
    if (in.is_stdin) {
      fd_ = STDIN_FILENO;
      return true;
    }
    fd_ = ::open(in.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      b.input = current_;
      b.problem = fmt::format("cannot open {}: {}", in.display, std::strerror(errno));
      b.input_failed = true;
      return true;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
  }

  void Close() {
    if (fd_ > STDIN_FILENO) ::close(fd_);
    fd_ = -1;
  }

  void ReadLines(Batch& b) {
    ByteBuffer& d = b.data;
    d.reserve(kBatchBytes);
    d.assign(carry_);  // the start of a line: holds no '\n'
    carry_.clear();
    size_t end = 0;  // bytes up to and including the last '\n'
    bool eof = false;
    // Stop once the batch is full and holds a whole line; a longer line
    // grows the buffer until it ends.
    while (end == 0 || d.size() < kBatchBytes) {
      if (d.size() == d.capacity()) d.reserve(2 * d.capacity());
      ssize_t n = ::read(fd_, d.data() + d.size(), d.capacity() - d.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        error_ = errno != 0 ? std::strerror(errno) : "read error";
        eof = true;
        break;
      }
      if (n == 0) {
        eof = true;
        break;
      }
      const void* nl = ::memrchr(d.data() + d.size(), '\n', static_cast<size_t>(n));
      d.resize(d.size() + static_cast<size_t>(n));
      bytes_ += static_cast<uint64_t>(n);
      if (nl != nullptr) end = static_cast<size_t>(static_cast<const char*>(nl) - d.data()) + 1;
    }
    if (!eof) {
      carry_.assign(d.data() + end, d.size() - end);
      d.resize(end);
      return;
    }
    // The input's last line stays in the batch, with or without '\n'.
    const std::string& name = inputs_[current_].display;
    if (!error_.empty()) {
      b.problem = fmt::format("cannot read {}: {}", name, error_);
      b.input_failed = true;
    } else if (bytes_ == 0) {
      b.problem = fmt::format("{} is empty: no lines to parse", name);
    }
    Close();
  }

  const std::vector<Input>& inputs_;
  size_t next_ = 0, current_ = 0;
  int fd_ = -1;
  uint64_t bytes_ = 0;  // of the current input
  std::string error_;
  std::string carry_;  // a line begun in the last read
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
        start_(std::chrono::steady_clock::now()) {}

  void Emit(const Batch& b) {
    if (b.input != input_) {
      input_ = b.input;
      line_base_ = 0;
    }
    if (!b.out.empty() && write_errno_ == 0) WriteRows(b.out);
    if (!b.failures.empty() || !b.problem.empty()) {
      ClearProgress();
      const std::string& name = inputs_[b.input].display;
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
    bytes += b.data.size();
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
  uint64_t bytes = 0;
  bool input_failed = false;

 private:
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
    fmt::print(err_, "\r\033[Klogtool: {:.1f} MB, {} lines, {} rows, {} failed ({:.1f} MB/s)",
               static_cast<double>(bytes) / 1e6, lines, rows, failures,
               static_cast<double>(bytes) / 1e6 / secs);
    std::fflush(err_);
    shown_ = true;
  }

  const std::vector<Input>& inputs_;
  std::FILE* out_;
  int out_fd_;
  std::FILE* err_;
  bool progress_;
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
  Pipeline(Reader& reader, Sink& sink, size_t threads)
      : reader_(reader), sink_(sink), limit_(4 * threads + 4) {}

  // Runs every input through the parsers, one thread per parser (the
  // calling thread is one of them); returns when every batch is written.
  void Run(const std::vector<std::unique_ptr<rows::LogParser>>& parsers) {
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < parsers.size(); ++i) {
      helpers.emplace_back([this, p = parsers[i].get()] { Loop(p); });
    }
    Loop(parsers[0].get());
    for (auto& t : helpers) t.join();
  }

 private:
  void Loop(rows::LogParser* parser) {
    Worker worker(parser);
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      if (!writing_ && !queue_.empty() && queue_.front()->parsed) {
        writing_ = true;
        while (!queue_.empty() && queue_.front()->parsed) {
          Batch* b = queue_.front();
          queue_.pop_front();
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
      if (!todo_.empty()) {
        Batch* b = todo_.front();
        todo_.pop_front();
        l.unlock();
        worker.Parse(*b);
        l.lock();
        b->parsed = true;
        continue;
      }
      // Read ahead only so far: memory stays bounded when parsing (or the
      // consumer of the rows) is slower than reading.
      if (!reading_ && !input_done_ && queue_.size() < limit_) {
        reading_ = true;
        Batch* b = FreeBatch();
        l.unlock();
        bool got = reader_.Fill(*b);
        l.lock();
        reading_ = false;
        if (got) {
          queue_.push_back(b);
          todo_.push_back(b);
        } else {
          input_done_ = true;
          free_.push_back(b);
        }
        cv_.notify_all();
        continue;
      }
      // The thread that writes the last batches may still be busy.
      if (input_done_ && queue_.empty()) return;
      cv_.wait(l);
    }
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
  const size_t limit_;  // batches read but not yet written
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch*> queue_;  // read, not yet written, in input order
  std::deque<Batch*> todo_;   // read, not yet taken by a parser
  std::vector<Batch*> free_;
  std::vector<std::unique_ptr<Batch>> batches_;
  bool reading_ = false, writing_ = false, input_done_ = false;
};

int Parse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  flags::FlagSet options("logtool parse");
  std::string threads_text;
  options.StringVar(&threads_text, "threads", "1", "parser threads");
  if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
  int threads = 0;
  auto [p, ec] = std::from_chars(threads_text.data(), threads_text.data() + threads_text.size(), threads);
  if (ec != std::errc() || p != threads_text.data() + threads_text.size() || threads < 1 ||
      threads > kMaxThreads) {
    return UsageError(err, fmt::format("invalid -threads {}: want a number from 1 to {}",
                                       text::Quote(threads_text), kMaxThreads));
  }
  const std::vector<std::string>& arguments = options.Args();
  if (arguments.empty()) return UsageError(err, "parse needs a log type name");
  logtypes::EntryPtr entry = FindEntry(arguments[0]);
  if (!entry) {
    fmt::print(err, "logtool: unknown log type {} (see logtool list)\n", text::Quote(arguments[0]));
    return kExitUsage;
  }
  std::vector<Input> inputs;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    inputs.push_back(a == "-" ? Input{a, "<stdin>", true} : Input{a, a, false});
  }
  if (inputs.empty()) inputs.push_back({"-", "<stdin>", true});

  std::vector<std::unique_ptr<rows::LogParser>> parsers;
  for (int i = 0; i < threads; ++i) {
    auto p = entry->NewParser(Any());
    if (!p.ok()) {
      fmt::print(err, "logtool: {}\n", p.error().message());
      return kExitFailed;
    }
    parsers.push_back(std::move(*p));
  }

  // Rows bypass stdio from here on.
  std::fflush(out);
  Sink sink(inputs, out, err, isatty(fileno(err)) != 0);
  {
    Reader reader(inputs);
    Pipeline pipeline(reader, sink, parsers.size());
    pipeline.Run(parsers);
  }
  sink.ClearProgress();
  if (std::fflush(out) != 0 || std::ferror(out) != 0) sink.SetWriteError(errno);
  if (sink.write_errno() != 0) {
    fmt::print(err, "logtool: cannot write rows: {}\n", std::strerror(sink.write_errno()));
    return kExitFailed;
  }
  fmt::print(err, "logtool: {} lines read, {} rows written, {} failed\n", sink.lines, sink.rows,
             sink.failures);
  return sink.failures > 0 || sink.input_failed ? kExitFailed : kExitOK;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return UsageError(err, "missing command");
  const std::string& cmd = args[0];
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage.data(), out);
    return kExitOK;
  }
  if (cmd == "-version" || cmd == "--version") {
    fmt::print(out, "{}\n", version::Line("logtool"));
    return kExitOK;
  }
  if (cmd == "list") {
    flags::FlagSet options("logtool list");  // none but -h and -help
    if (std::optional<int> status = ParseOptions(options, args, out, err)) return *status;
    if (!options.Args().empty()) return UsageError(err, "list takes no arguments");
    return List(out);
  }
  if (cmd == "schema") return Schema(args, out, err);
  if (cmd == "parse") return Parse(args, out, err);
  return UsageError(err, fmt::format("unknown command {}", text::Quote(cmd)));
}

}  // namespace sorvik::logtool
