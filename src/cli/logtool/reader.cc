#include "cli/logtool/reader_internal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "cli/logtool/batch_internal.h"
#include "cli/logtool/s3_input_internal.h"
#include "core/log/log.h"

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

// Buffers for lines of megabytes are mapped from the system and given back
// to it when released. Left to malloc, they would stay with the arena of
// whichever thread read them, one arena per thread.
bool Mapped(size_t n) { return n > kKeepBytes; }

char* Allocate(size_t n) {
  if (!Mapped(n)) return new char[n];
  void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void Free(char* p, size_t n) {
  if (p == nullptr) return;
  if (Mapped(n)) {
    ::munmap(p, n);
  } else {
    delete[] p;
  }
}

// An S3 object's errors start with its URI, which the report names already.
std::string_view AfterName(std::string_view message, std::string_view name) {
  if (message.starts_with(name) && message.substr(name.size()).starts_with(": ")) {
    message.remove_prefix(name.size() + 2);
  }
  return message;
}

}  // namespace

// --- ByteBuffer ------------------------------------------------------------------

void ByteBuffer::reserve(size_t n) {
  if (n <= capacity_) return;
  char* bigger = Allocate(n);
  if (size_ > 0) std::memcpy(bigger, data_, size_);
  Free(data_, capacity_);
  data_ = bigger;
  capacity_ = n;
}

void ByteBuffer::assign(std::string_view s) {
  size_ = 0;
  reserve(s.size());
  if (!s.empty()) std::memcpy(data_, s.data(), s.size());
  size_ = s.size();
}

void ByteBuffer::release() {
  Free(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

// --- Reader ------------------------------------------------------------------------

bool Reader::Fill(Batch& b) {
  for (;;) {
    if (stream_ == nullptr && !Open(b)) return false;
    if (!b.problem.empty()) return true;  // could not open
    b.input = current_;
    ReadLines(b);
    if (!b.data.empty() || b.overlong_line || !b.problem.empty()) return true;
  }
}

// Opens the next input; false when none is left. An input that cannot be
// opened leaves its report in `b`.
bool Reader::Open(Batch& b) {
  if (next_ == inputs_.size() || stop_.load(std::memory_order_relaxed)) return false;
  current_ = next_++;
  const Input& in = inputs_[current_];
  bytes_ = 0;
  stored_mark_ = 0;
  skipping_ = false;
  carry_.clear();
  if (!in.problem.empty()) {
    b.input = current_;
    b.problem = in.problem;
    b.input_failed = true;
    return true;
  }
  if (in.s3 != nullptr) {
    ErrorOr<std::unique_ptr<inputstream::Source>> source = in.s3->OpenNext();
    if (!source.ok()) {
      b.input = current_;
      b.problem = fmt::format("cannot read {} at byte 0: {}", log::TerminalSafe(in.display),
                              log::TerminalSafe(AfterName(source.error().message(), in.path)));
      b.input_failed = true;
      return true;
    }
    stream_ = std::make_unique<inputstream::InputStream>(std::move(*source), decoding_);
    return true;
  }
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

void Reader::ReadLines(Batch& b) {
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
    b.problem =
        fmt::format("cannot read {}: {}", name, log::TerminalSafe(AfterName(error.message(), inputs_[current_].path)));
    b.input_failed = true;
  } else if (bytes_ == 0) {
    b.problem = fmt::format("{} is empty: no lines to parse", name);
  }
  Account(b);
  stream_.reset();
}

// Reads past the rest of a line over the cap; `d` is left holding what
// follows its '\n'. False when the input ended first.
bool Reader::SkipRestOfLine(ByteBuffer& d) {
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
void Reader::Account(Batch& b) {
  b.stored_bytes += stream_->stored_bytes() - stored_mark_;
  stored_mark_ = stream_->stored_bytes();
}

}  // namespace sorvik::logtool
