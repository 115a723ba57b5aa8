#include "cli/logtool/logtool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "app/startup/startup.h"
#include "core/jsonio/writer.h"
#include "core/text/text.h"
#include "logmodel/rows/parser.h"
#include "logmodel/rows/rows.h"
#include "schema/glueschema/glueschema.h"
#include "schema/logschema/logschema.h"
#include "schema/signals/signals.h"
#include "schema/snapshotlogs/snapshotlogs.h"
#include "schema/systemlogs/systemlogs.h"

namespace sorvik::logtool {
namespace {

constexpr std::string_view kUsage =
    "usage: logtool <command> [options] [arguments]\n"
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
// Lines are handed to the parsing threads in batches of about this size.
constexpr size_t kBatchBytes = 1 << 20;
constexpr size_t kReadChunk = 1 << 20;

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
  for (const auto& g : Groups()) {
    if (auto e = g->Find(name)) return e;
  }
  return nullptr;
}

// --- Command-line flags ----------------------------------------------------

struct Flags {
  std::map<std::string, std::string> values;
  std::vector<std::string> args;
};

// Reads -name value, -name=value and --name forms of the allowed flags
// anywhere before "--"; everything else is an argument. "-" alone is an
// argument (standard input).
ErrorOr<Flags> ParseFlags(const std::vector<std::string>& in, size_t from,
                          std::initializer_list<std::string_view> allowed) {
  Flags f;
  bool flags_done = false;
  for (size_t i = from; i < in.size(); ++i) {
    std::string_view a = in[i];
    if (flags_done || a.size() < 2 || a[0] != '-') {
      f.args.emplace_back(a);
      continue;
    }
    if (a == "--") {
      flags_done = true;
      continue;
    }
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    std::string name(a.substr(0, a.find('=')));
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      return Errorf("flag provided but not defined: -{}", name);
    }
    if (size_t eq = a.find('='); eq != std::string_view::npos) {
      f.values[name] = std::string(a.substr(eq + 1));
    } else if (i + 1 < in.size()) {
      f.values[name] = in[++i];
    } else {
      return Errorf("flag needs an argument: -{}", name);
    }
  }
  return f;
}

// --- list and schema ----------------------------------------------------------

int List(std::FILE* out) {
  struct Row {
    std::string name, group, description;
  };
  std::vector<Row> rows;
  size_t wn = 4, wg = 5;
  for (const auto& g : Groups()) {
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
  ErrorOr<Flags> flags = ParseFlags(args, 1, {"format"});
  if (!flags.ok()) return UsageError(err, flags.error().message());
  std::string format = flags->values.count("format") ? flags->values["format"] : "json";
  if (format != "json" && format != "yaml") {
    return UsageError(err, fmt::format("invalid -format {}: want json or yaml", text::Quote(format)));
  }
  if (flags->args.size() != 1) return UsageError(err, "schema needs exactly one log type name");
  logtypes::EntryPtr entry = FindEntry(flags->args[0]);
  if (!entry) {
    fmt::print(err, "logtool: unknown log type {} (see logtool list)\n", text::Quote(flags->args[0]));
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

// Complete lines of one input and, once parsed, their rows and failures.
struct Batch {
  const std::string* file = nullptr;  // display name
  int64_t first_line = 1;
  std::string data;  // whole lines; only the last line of an input may lack '\n'
  std::string out;   // rows, one per line
  std::string errs;  // failure reports, one per line
  int64_t lines = 0, rows = 0, failures = 0;
  bool done = false;
};

// One parser and writer per thread.
class Worker {
 public:
  explicit Worker(sorviklog::LogParser* parser) : parser_(parser) {}

  void Parse(Batch& b) {
    std::string_view data = b.data;
    int64_t lineno = b.first_line;
    w_.Reset();
    while (!data.empty()) {
      size_t nl = data.find('\n');
      std::string_view line = data.substr(0, nl);
      data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
      ++b.lines;
      ParseLine(b, line, lineno++);
    }
    b.out = w_.TakeBuffer();
  }

 private:
  void Fail(Batch& b, int64_t lineno, std::string_view message) {
    ++b.failures;
    b.errs += fmt::format("{}:{}: {}\n", *b.file, lineno, Printable(message));
  }

  void ParseLine(Batch& b, std::string_view line, int64_t lineno) {
    ErrorOr<std::vector<sorviklog::Result>> results = parser_->ParseLog(line);
    if (!results.ok()) return Fail(b, lineno, results.error().message());
    if (results->empty()) return Fail(b, lineno, "the parser returned no row for the line");
    size_t mark = w_.buffer().size();
    for (sorviklog::Result& r : *results) {
      sorviklog::EncodeResult(r, w_);
      if (w_.error()) {
        Error e = w_.error();
        std::string keep = w_.TakeBuffer();
        keep.resize(mark);
        w_.Reset();
        w_.mutable_buffer() = std::move(keep);
        return Fail(b, lineno, fmt::format("cannot write row: {}", e.message()));
      }
      w_.WriteRawByte('\n');
    }
    b.rows += static_cast<int64_t>(results->size());
  }

  sorviklog::LogParser* parser_;
  json::JsonWriter w_;
};

// Reads one input in batches of whole lines.
class LineReader {
 public:
  LineReader(std::FILE* in, const std::string* name) : in_(in), name_(name) {}

  // The next batch, or null at the end (or after a read error: see error()).
  std::unique_ptr<Batch> Next() {
    if (eof_ && carry_.empty()) return nullptr;
    auto b = std::make_unique<Batch>();
    b->file = name_;
    b->first_line = next_line_;
    b->data = std::move(carry_);
    carry_.clear();
    size_t scanned = 0;  // bytes of data already known to hold no '\n'
    for (;;) {
      size_t last_nl = b->data.rfind('\n');
      bool have_line = last_nl != std::string::npos && last_nl >= scanned;
      if (eof_ || (b->data.size() >= kBatchBytes && have_line)) {
        if (!eof_) {
          carry_.assign(b->data, last_nl + 1);
          b->data.resize(last_nl + 1);
        }
        break;
      }
      if (!have_line) scanned = b->data.size();
      size_t old = b->data.size();
      b->data.resize(old + kReadChunk);
      size_t n = std::fread(b->data.data() + old, 1, kReadChunk, in_);
      b->data.resize(old + n);
      bytes_ += n;
      if (n < kReadChunk) {
        if (std::ferror(in_)) error_ = errno != 0 ? std::strerror(errno) : "read error";
        if (std::feof(in_) || std::ferror(in_)) eof_ = true;
      }
    }
    if (b->data.empty()) return nullptr;
    next_line_ += std::count(b->data.begin(), b->data.end(), '\n');
    if (b->data.back() != '\n') ++next_line_;
    return b;
  }

  const std::string& error() const { return error_; }
  uint64_t bytes() const { return bytes_; }

 private:
  std::FILE* in_;
  const std::string* name_;
  std::string carry_;
  bool eof_ = false;
  int64_t next_line_ = 1;
  uint64_t bytes_ = 0;
  std::string error_;
};

// Writes batches in input order; keeps the totals and the progress line.
class Sink {
 public:
  Sink(std::FILE* out, std::FILE* err, bool progress)
      : out_(out), err_(err), progress_(progress), start_(std::chrono::steady_clock::now()) {}

  void Emit(const Batch& b) {
    if (!b.out.empty() && std::fwrite(b.out.data(), 1, b.out.size(), out_) != b.out.size()) {
      write_failed_ = true;
    }
    if (!b.errs.empty()) {
      ClearProgress();
      std::fwrite(b.errs.data(), 1, b.errs.size(), err_);
    }
    lines += b.lines;
    rows += b.rows;
    failures += b.failures;
    bytes += b.data.size();
    ShowProgress();
  }

  // Reports a problem of a whole input.
  void Problem(std::string_view message) {
    ClearProgress();
    fmt::print(err_, "logtool: {}\n", message);
  }

  void ClearProgress() {
    if (shown_) {
      std::fputs("\r\033[K", err_);
      shown_ = false;
    }
  }

  int64_t lines = 0, rows = 0, failures = 0;
  uint64_t bytes = 0;
  bool write_failed_ = false;

 private:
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

  std::FILE* out_;
  std::FILE* err_;
  bool progress_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

// Parses batches on worker threads; the caller's thread reads and writes.
class Pool {
 public:
  Pool(std::vector<std::unique_ptr<sorviklog::LogParser>>& parsers, Sink& sink) : sink_(sink) {
    for (auto& p : parsers) {
      threads_.emplace_back([this, parser = p.get()] { Loop(parser); });
    }
    limit_ = parsers.size() * 2 + 1;
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> l(mu_);
      closing_ = true;
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Queues a batch; writes finished batches in order, waiting while too
  // many are in flight.
  void Submit(std::unique_ptr<Batch> b) {
    std::unique_lock<std::mutex> l(mu_);
    while (inflight_.size() >= limit_) WriteFront(l, /*wait=*/true);
    inflight_.push_back(std::move(b));
    todo_.push_back(inflight_.back().get());
    work_cv_.notify_one();
    while (!inflight_.empty() && inflight_.front()->done) WriteFront(l, false);
  }

  // Writes every batch queued so far.
  void Drain() {
    std::unique_lock<std::mutex> l(mu_);
    while (!inflight_.empty()) WriteFront(l, true);
  }

 private:
  void WriteFront(std::unique_lock<std::mutex>& l, bool wait) {
    if (wait) done_cv_.wait(l, [this] { return inflight_.front()->done; });
    std::unique_ptr<Batch> b = std::move(inflight_.front());
    inflight_.pop_front();
    l.unlock();
    sink_.Emit(*b);
    l.lock();
  }

  void Loop(sorviklog::LogParser* parser) {
    Worker worker(parser);
    for (;;) {
      Batch* b;
      {
        std::unique_lock<std::mutex> l(mu_);
        work_cv_.wait(l, [this] { return closing_ || !todo_.empty(); });
        if (todo_.empty()) return;
        b = todo_.front();
        todo_.pop_front();
      }
      worker.Parse(*b);
      {
        std::lock_guard<std::mutex> l(mu_);
        b->done = true;
      }
      done_cv_.notify_all();
    }
  }

  Sink& sink_;
  std::mutex mu_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::unique_ptr<Batch>> inflight_;
  std::deque<Batch*> todo_;
  size_t limit_ = 1;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

int Parse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  ErrorOr<Flags> flags = ParseFlags(args, 1, {"threads"});
  if (!flags.ok()) return UsageError(err, flags.error().message());
  int threads = 1;
  if (auto it = flags->values.find("threads"); it != flags->values.end()) {
    const std::string& v = it->second;
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), threads);
    if (ec != std::errc() || p != v.data() + v.size() || threads < 1 || threads > kMaxThreads) {
      return UsageError(err, fmt::format("invalid -threads {}: want a number from 1 to {}",
                                         text::Quote(v), kMaxThreads));
    }
  }
  if (flags->args.empty()) return UsageError(err, "parse needs a log type name");
  logtypes::EntryPtr entry = FindEntry(flags->args[0]);
  if (!entry) {
    fmt::print(err, "logtool: unknown log type {} (see logtool list)\n", text::Quote(flags->args[0]));
    return kExitUsage;
  }
  std::vector<std::string> files(flags->args.begin() + 1, flags->args.end());
  if (files.empty()) files.push_back("-");

  std::vector<std::unique_ptr<sorviklog::LogParser>> parsers;
  for (int i = 0; i < threads; ++i) {
    auto p = entry->NewParser(Any());
    if (!p.ok()) {
      fmt::print(err, "logtool: {}\n", p.error().message());
      return kExitFailed;
    }
    parsers.push_back(std::move(*p));
  }

  static char out_buf[1 << 16];
  std::setvbuf(out, out_buf, _IOFBF, sizeof out_buf);
  Sink sink(out, err, isatty(fileno(err)) != 0);
  std::unique_ptr<Pool> pool;
  std::unique_ptr<Worker> single;
  if (threads > 1) {
    pool = std::make_unique<Pool>(parsers, sink);
  } else {
    single = std::make_unique<Worker>(parsers[0].get());
  }

  bool input_failed = false;
  for (const std::string& file : files) {
    bool is_stdin = file == "-";
    const std::string display = is_stdin ? "<stdin>" : file;
    std::FILE* in = is_stdin ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
      sink.Problem(fmt::format("cannot open {}: {}", display, std::strerror(errno)));
      input_failed = true;
      continue;
    }
    auto name = std::make_unique<const std::string>(display);
    LineReader reader(in, name.get());
    while (std::unique_ptr<Batch> b = reader.Next()) {
      if (pool) {
        pool->Submit(std::move(b));
      } else {
        single->Parse(*b);
        sink.Emit(*b);
      }
    }
    // Batches name their file: write them before the name goes away.
    if (pool) pool->Drain();
    if (!reader.error().empty()) {
      sink.Problem(fmt::format("cannot read {}: {}", display, reader.error()));
      input_failed = true;
    } else if (reader.bytes() == 0) {
      sink.Problem(fmt::format("{} is empty: no lines to parse", display));
    }
    if (!is_stdin) std::fclose(in);
    if (sink.write_failed_) break;
  }
  pool.reset();
  sink.ClearProgress();
  if (std::fflush(out) != 0 || std::ferror(out) != 0) sink.write_failed_ = true;
  if (sink.write_failed_) {
    fmt::print(err, "logtool: cannot write rows: {}\n", std::strerror(errno));
    return kExitFailed;
  }
  fmt::print(err, "logtool: {} lines read, {} rows written, {} failed\n", sink.lines, sink.rows,
             sink.failures);
  return sink.failures > 0 || input_failed ? kExitFailed : kExitOK;
}

}  // namespace

void Startup() {
  // The program-wide sequence; the built-in log types run again as the
  // front end's step, which does nothing once they are part of it.
  app::StartupOptions options;
  options.front_end = [] {
    logschema::Init();
    snapshotlogs::Init();
    signals::Init();
    systemlogs::Init();
    return Error();
  };
  app::RunStartup(std::move(options));
}

std::vector<logtypes::GroupPtr> Groups() {
  return {snapshotlogs::LogTypes(), signals::LogTypes(), systemlogs::LogTypes()};
}

int Run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  if (args.empty()) return UsageError(err, "missing command");
  const std::string& cmd = args[0];
  if (cmd == "-h" || cmd == "-help" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage.data(), out);
    return kExitOK;
  }
  if (cmd == "list") {
    if (args.size() > 1) return UsageError(err, "list takes no arguments");
    return List(out);
  }
  if (cmd == "schema") return Schema(args, out, err);
  if (cmd == "parse") return Parse(args, out, err);
  return UsageError(err, fmt::format("unknown command {}", text::Quote(cmd)));
}

}  // namespace sorvik::logtool
