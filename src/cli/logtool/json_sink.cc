// JSON rows: each worker appends its batch's rows to the batch's text with
// the row encoder, and the sink writes each batch's text with one write.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "cli/logtool/reader_internal.h"
#include "cli/logtool/sink_internal.h"
#include "cli/outputfile/outputfile.h"
#include "core/jsonio/writer.h"
#include "logmodel/rows/rows.h"

namespace sorvik::logtool {
namespace {

struct JsonRows : EncodedRows {
  std::string text;  // rows, one per line

  void Recycle() override {
    text.clear();
    if (text.capacity() > 2 * kKeepBytes) std::string().swap(text);
  }
};

class JsonEncoder : public RowEncoder {
 public:
  void Begin(EncodedRows& rows) override {
    // Rows are written straight into the batch's (reused) text.
    rows_ = &static_cast<JsonRows&>(rows);
    w_.mutable_buffer().swap(rows_->text);
    w_.Reset();
  }

  Error Add(std::vector<sorviklog::Result>& results) override {
    const size_t mark = w_.size();
    for (sorviklog::Result& r : results) {
      rows::EncodeResult(r, w_);
      if (w_.error()) {
        // Drop the line's partial rows. The writer is compact and encoding
        // restores its attachment, so the error is all the state left.
        Error e = w_.error();
        w_.Truncate(mark);
        w_.ClearError();
        return Errorf("cannot write row: {}", e.message());
      }
      w_.WriteRawByte('\n');
    }
    return Error();
  }

  void End() override { rows_->text.swap(w_.mutable_buffer()); }

 private:
  jsonio::JsonWriter w_;
  JsonRows* rows_ = nullptr;
};

class JsonSink : public Sink {
 public:
  // Rows bypass stdio from here on.
  explicit JsonSink(std::FILE* out) : out_(out), out_fd_(fileno(out)) { std::fflush(out); }
  explicit JsonSink(std::unique_ptr<outputfile::OutputFile> file) : file_(std::move(file)) {}

  std::unique_ptr<EncodedRows> NewRows() override { return std::make_unique<JsonRows>(); }
  std::unique_ptr<RowEncoder> NewEncoder() override { return std::make_unique<JsonEncoder>(); }

  // One write per batch, past stdio's buffer.
  Error Write(EncodedRows& rows) override {
    std::string_view s = static_cast<JsonRows&>(rows).text;
    if (s.empty()) return Error();
    if (file_ != nullptr) return file_->Write(s);
    if (out_fd_ < 0) {
      if (std::fwrite(s.data(), 1, s.size(), out_) != s.size()) return WriteError(errno);
      return Error();
    }
    while (!s.empty()) {
      ssize_t n = ::write(out_fd_, s.data(), s.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return WriteError(errno);
      }
      s.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }

  Error Finish() override {
    if (file_ != nullptr) return file_->Commit();
    if (std::fflush(out_) != 0 || std::ferror(out_) != 0) return WriteError(errno);
    return Error();
  }

 private:
  static Error WriteError(int e) { return Errorf("cannot write rows: {}", std::strerror(e != 0 ? e : EIO)); }

  std::FILE* out_ = nullptr;
  int out_fd_ = -1;
  std::unique_ptr<outputfile::OutputFile> file_;  // instead of out_
};

}  // namespace

std::unique_ptr<Sink> NewJsonSink(std::FILE* out) { return std::make_unique<JsonSink>(out); }

std::unique_ptr<Sink> NewJsonSink(std::unique_ptr<outputfile::OutputFile> file) {
  return std::make_unique<JsonSink>(std::move(file));
}

}  // namespace sorvik::logtool
