// Parquet rows: each worker encodes a line's results as JSON rows (the one
// definition of a row's values) and adds them to its batch's row buffers,
// one per hour of event time when the output is partitioned; the sink
// appends the buffers, in input order, to one file or to a file per hour.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <absl/time/time.h>
#include <fmt/format.h>

#include "cli/logtool/sink_internal.h"
#include "core/jsonio/writer.h"
#include "logmodel/rows/rows.h"

namespace sorvik::logtool {
namespace {

constexpr int64_t kSecondsPerHour = 3600;
// A batch keeps at most this many emptied row buffers for reuse.
constexpr size_t kKeptBuffers = 8;

// The hour of an instant, counted from the Unix epoch (floored).
int64_t HourOf(const Instant& t) {
  const int64_t s = t.Unix();
  return s >= 0 ? s / kSecondsPerHour : -((-s + kSecondsPerHour - 1) / kSecondsPerHour);
}

struct ParquetRows : EncodedRows {
  // Rows by the hour of their event time (one hour, 0, when the output is
  // not partitioned), hours in order of their first row. Entries past
  // `used` are empty buffers kept for reuse.
  std::vector<std::pair<int64_t, parquet::RowBuffer>> hours;
  size_t used = 0;

  void Recycle() override {
    for (size_t i = 0; i < used; ++i) hours[i].second.Clear();
    used = 0;
    if (hours.size() > kKeptBuffers) hours.erase(hours.begin() + kKeptBuffers, hours.end());
  }

  parquet::RowBuffer& For(int64_t hour, const parquet::SchemaPtr& schema) {
    // Lines of one batch mostly share an hour: the last one is tried first.
    for (size_t i = used; i-- > 0;) {
      if (hours[i].first == hour) return hours[i].second;
    }
    if (used == hours.size()) hours.emplace_back(hour, parquet::RowBuffer(schema));
    hours[used].first = hour;
    return hours[used++].second;
  }
};

class ParquetEncoder : public RowEncoder {
 public:
  ParquetEncoder(parquet::SchemaPtr schema, bool partitioned)
      : schema_(std::move(schema)), partitioned_(partitioned), probe_(schema_) {}

  void Begin(EncodedRows& rows) override { rows_ = &static_cast<ParquetRows&>(rows); }

  Error Add(std::vector<sorviklog::Result>& results) override {
    if (results.size() == 1) {
      if (Error e = Encode(results[0])) return e;
      return AddRow(rows_->For(Hour(results[0]), schema_), w_.buffer());
    }
    // A line of several rows adds all of them or none: each is tried in a
    // buffer of its own first, since a row buffer cannot take a row back.
    texts_.clear();
    probe_.Clear();
    for (sorviklog::Result& r : results) {
      if (Error e = Encode(r)) return e;
      if (Error e = AddRow(probe_, w_.buffer())) return e;
      texts_.push_back(w_.buffer());
    }
    probe_.Clear();
    for (size_t i = 0; i < results.size(); ++i) {
      if (Error e = AddRow(rows_->For(Hour(results[i]), schema_), texts_[i])) return e;
    }
    return Error();
  }

  void End() override { rows_ = nullptr; }

 private:
  // The JSON row of `r` into w_.
  Error Encode(sorviklog::Result& r) {
    w_.Reset();
    rows::EncodeResult(r, w_);
    if (!w_.error()) return Error();
    Error e = w_.error();
    w_.ClearError();
    return Errorf("cannot write row: {}", e.message());
  }

  // The hour of the row's event time, as its JSON row holds it (encoding
  // settles the event time).
  int64_t Hour(const sorviklog::Result& r) const { return partitioned_ ? HourOf(r.CoreFields.SorvikEventTime) : 0; }

  static Error AddRow(parquet::RowBuffer& buffer, std::string_view row) {
    if (Error e = buffer.AddJsonRow(row)) return Errorf("cannot write row: {}", e.message());
    return Error();
  }

  const parquet::SchemaPtr schema_;
  const bool partitioned_;
  jsonio::JsonWriter w_;  // scratch: one row
  parquet::RowBuffer probe_;
  std::vector<std::string> texts_;
  ParquetRows* rows_ = nullptr;
};

// A FileWriter's bytes into an output file, in writes of a useful size.
class FileStream : public parquet::OutputStream {
 public:
  explicit FileStream(std::unique_ptr<outputfile::OutputFile> file) : file_(std::move(file)) {}

  Error Write(std::string_view bytes) override {
    if (error_) return error_;
    if (pending_.size() + bytes.size() > kBufferBytes) {
      if (Error e = Drain()) return e;
    }
    if (bytes.size() >= kBufferBytes) return Keep(file_->Write(bytes));
    pending_.append(bytes);
    return Error();
  }

  // The first error of a write, kept as the file said it: the writer's
  // report of it may add its own context.
  const Error& error() const { return error_; }

  Error Commit() {
    if (Error e = Drain()) return e;
    return Keep(file_->Commit());
  }

 private:
  static constexpr size_t kBufferBytes = 1 << 20;

  Error Drain() {
    if (pending_.empty()) return Error();
    Error e = file_->Write(pending_);
    pending_.clear();
    return Keep(e);
  }
  Error Keep(Error e) {
    if (e && !error_) error_ = e;
    return e;
  }

  std::unique_ptr<outputfile::OutputFile> file_;
  std::string pending_;
  Error error_;
};

// One Parquet file being written.
struct OpenFile {
  std::unique_ptr<FileStream> stream;
  std::unique_ptr<parquet::FileWriter> writer;
  uint64_t last_use = 0;

  // The error the file's stream saw, else the writer's own.
  Error Explain(const Error& e) const { return stream->error() ? stream->error() : e; }

  Error Close() {
    if (Error e = writer->Close()) return Explain(e);
    return stream->Commit();
  }
};

class ParquetSink : public Sink {
 public:
  ParquetSink(parquet::SchemaPtr schema, ParquetOptions options)
      : schema_(std::move(schema)), options_(std::move(options)) {}

  std::unique_ptr<EncodedRows> NewRows() override { return std::make_unique<ParquetRows>(); }
  std::unique_ptr<RowEncoder> NewEncoder() override {
    return std::make_unique<ParquetEncoder>(schema_, options_.partition_hour);
  }

  Error Write(EncodedRows& encoded) override {
    auto& rows = static_cast<ParquetRows&>(encoded);
    for (size_t i = 0; i < rows.used; ++i) {
      auto& [hour, buffer] = rows.hours[i];
      if (buffer.rows() == 0) continue;
      ErrorOr<OpenFile*> file = FileFor(hour);
      if (!file.ok()) return file.error();
      if (Error e = (*file)->writer->Append(buffer)) return (*file)->Explain(e);
      if (Error e = KeepWithinBudget()) return e;
    }
    return Error();
  }

  Error Finish() override {
    // An output with no rows is still a file, when it is one file.
    if (!options_.partition_hour && files_.empty()) {
      ErrorOr<OpenFile*> file = FileFor(0);
      if (!file.ok()) return file.error();
    }
    while (!files_.empty()) {
      OpenFile file = std::move(files_.begin()->second);
      files_.erase(files_.begin());
      if (Error e = file.Close()) return e;
    }
    return Error();
  }

  // Creates the one output file now, so that a file that cannot be created
  // fails the run before any input is read.
  Error Open() {
    if (options_.partition_hour) return Error();
    ErrorOr<OpenFile*> file = FileFor(0);
    return file.ok() ? Error() : file.error();
  }

 private:
  ErrorOr<OpenFile*> FileFor(int64_t hour) {
    ++uses_;
    if (auto it = files_.find(hour); it != files_.end()) {
      it->second.last_use = uses_;
      return &it->second;
    }
    if (files_.size() >= options_.max_open_files) {
      // The least recently used file is finished; a later row of its hour
      // opens a file of its own.
      auto lru = std::min_element(files_.begin(), files_.end(),
                                  [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
      OpenFile file = std::move(lru->second);
      files_.erase(lru);
      if (Error e = file.Close()) return e;
    }
    ErrorOr<std::string> path = PathFor(hour);
    if (!path.ok()) return path.error();
    ErrorOr<std::unique_ptr<outputfile::OutputFile>> out = outputfile::OutputFile::Create(*path);
    if (!out.ok()) return out.error();
    OpenFile file;
    file.stream = std::make_unique<FileStream>(std::move(*out));
    file.writer = std::make_unique<parquet::FileWriter>(schema_, options_.writer, file.stream.get());
    file.last_use = uses_;
    return &files_.emplace(hour, std::move(file)).first->second;
  }

  // The file for the rows of an hour: the output path itself, or below the
  // output folder in its hour's partition (made when missing). The second
  // file of an hour in a run has the suffix -2, and so on.
  ErrorOr<std::string> PathFor(int64_t hour) {
    if (!options_.partition_hour) return options_.path;
    const absl::CivilHour h = absl::ToCivilHour(absl::FromUnixSeconds(hour * kSecondsPerHour), absl::UTCTimeZone());
    std::string folder = options_.path;
    for (std::string part : {fmt::format("year={:04}", h.year()), fmt::format("month={:02}", h.month()),
                             fmt::format("day={:02}", h.day()), fmt::format("hour={:02}", h.hour())}) {
      folder += "/" + part;
      if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        return Errorf("cannot write {}: {}", folder, std::strerror(errno));
      }
    }
    const int n = ++files_of_hour_[hour];
    return n == 1 ? fmt::format("{}/{}.parquet", folder, options_.file_stem)
                  : fmt::format("{}/{}-{}.parquet", folder, options_.file_stem, n);
  }

  // The open files' buffered row groups together stay within the budget of
  // one row group: the largest is written out early.
  Error KeepWithinBudget() {
    if (files_.size() < 2) return Error();  // the writer keeps its own within it
    for (;;) {
      size_t total = 0;
      OpenFile* largest = nullptr;
      for (auto& [hour, file] : files_) {
        const size_t b = file.writer->buffered_bytes();
        total += b;
        if (largest == nullptr || b > largest->writer->buffered_bytes()) largest = &file;
      }
      const size_t before = largest->writer->buffered_bytes();
      if (total <= options_.writer.row_group_bytes || before == 0) return Error();
      if (Error e = largest->writer->FlushRowGroup()) return largest->Explain(e);
      if (largest->writer->buffered_bytes() >= before) return Error();  // nothing more to give
    }
  }

  const parquet::SchemaPtr schema_;
  const ParquetOptions options_;
  std::map<int64_t, OpenFile> files_;  // by hour
  std::map<int64_t, int> files_of_hour_;
  uint64_t uses_ = 0;
};

}  // namespace

ErrorOr<std::unique_ptr<Sink>> NewParquetSink(const std::vector<glueschema::Column>& columns, ParquetOptions options) {
  ErrorOr<parquet::SchemaPtr> schema = parquet::NewSchema(columns);
  if (!schema.ok()) return schema.error();
  auto sink = std::make_unique<ParquetSink>(std::move(*schema), std::move(options));
  if (Error e = sink->Open()) return e;
  return std::unique_ptr<Sink>(std::move(sink));
}

}  // namespace sorvik::logtool
