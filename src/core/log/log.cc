#include "core/log/log.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/jsonio/writer.h"

namespace sorvik::log {
namespace {

void DefaultExit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void DefaultPanic(std::string_view) {
  std::fflush(nullptr);
  std::abort();
}

std::atomic<ExitFunc> g_exit{DefaultExit};
std::atomic<PanicFunc> g_panic{DefaultPanic};

struct GlobalState {
  std::mutex mu;
  Logger logger;
};

GlobalState& Globals() {
  static GlobalState* g = new GlobalState;
  return *g;
}

void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void AppendYear(std::string& out, int64_t y) {
  if (y >= 0 && y <= 9999) {
    out.push_back(static_cast<char>('0' + y / 1000));
    out.push_back(static_cast<char>('0' + y / 100 % 10));
    Append2(out, static_cast<int>(y % 100));
  } else {
    out.append(std::to_string(y));
  }
}

// "YYYY<d>MM<d>DD<between>hh:mm:ss".
void AppendDateTime(std::string& out, const CivilFields& f, char date_sep, char between) {
  AppendYear(out, f.year);
  out.push_back(date_sep);
  Append2(out, f.month);
  out.push_back(date_sep);
  Append2(out, f.day);
  out.push_back(between);
  Append2(out, f.hour);
  out.push_back(':');
  Append2(out, f.minute);
  out.push_back(':');
  Append2(out, f.second);
}

const char* LevelColor(Level level) {
  switch (level) {
    case Level::kDebug: return "35";
    case Level::kInfo: return "34";
    case Level::kWarn: return "33";
    default: return "31";
  }
}

class ConsoleSink : public Sink {
 public:
  ConsoleSink(std::FILE* out, ConsoleOptions options) : out_(out), options_(std::move(options)) {}

  bool Enabled(Level level) const override { return level >= options_.min_level; }
  bool Development() const override { return options_.development; }

  void Write(const Entry& entry) override {
    Entry e = entry;
    e.time = options_.clock ? options_.clock() : Instant::Now();
    std::string line = FormatConsoleLine(e);
    std::lock_guard<std::mutex> lock(mu_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
  }

 private:
  std::mutex mu_;
  std::FILE* out_;
  ConsoleOptions options_;
};

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "DEBUG";
    case Level::kInfo: return "INFO";
    case Level::kWarn: return "WARN";
    case Level::kError: return "ERROR";
    case Level::kDPanic: return "DPANIC";
    case Level::kPanic: return "PANIC";
    case Level::kFatal: return "FATAL";
  }
  return "UNKNOWN";
}

Field String(std::string key, std::string_view value) {
  return Field(Field::Kind::kString, std::move(key), std::string(value));
}
Field Err(const sorvik::Error& error) { return NamedErr("error", error); }
Field NamedErr(std::string key, const sorvik::Error& error) {
  if (error.ok()) return Field(Field::Kind::kSkip, std::move(key), std::monostate{});
  return Field(Field::Kind::kError, std::move(key), error.message());
}
Field Bool(std::string key, bool value) { return Field(Field::Kind::kBool, std::move(key), value); }
Field Int(std::string key, int64_t value) { return Field(Field::Kind::kInt, std::move(key), value); }
Field Uint(std::string key, uint64_t value) { return Field(Field::Kind::kUint, std::move(key), value); }
Field Float(std::string key, double value) { return Field(Field::Kind::kFloat, std::move(key), value); }

void Field::WriteJSONValue(jsonio::JsonWriter& w) const {
  switch (kind_) {
    case Kind::kSkip:
      w.WriteNull();
      return;
    case Kind::kString:
    case Kind::kError:
      w.WriteStringReplacingInvalidUTF8(std::get<std::string>(value_));
      return;
    case Kind::kBool:
      w.WriteBool(std::get<bool>(value_));
      return;
    case Kind::kInt:
      w.WriteInt64(std::get<int64_t>(value_));
      return;
    case Kind::kUint:
      w.WriteUint64(std::get<uint64_t>(value_));
      return;
    case Kind::kFloat: {
      // Shortest fixed notation, unlike the writer's own float form; NaN and
      // infinities as the texts Go's %v prints.
      double v = std::get<double>(value_);
      if (std::isnan(v)) {
        w.WriteString("NaN");
      } else if (std::isinf(v)) {
        w.WriteString(v > 0 ? "+Inf" : "-Inf");
      } else {
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        w.WriteRaw(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      }
      return;
    }
  }
}

void AppendFieldsJSON(std::string& out, std::span<const Field> fields) {
  jsonio::JsonWriter w;
  w.mutable_buffer().swap(out);
  w.WriteRawByte('{');
  bool first = true;
  for (const Field& f : fields) {
    if (f.kind() == Field::Kind::kSkip) continue;
    // Blanks after the separators: the console form, not the compact one.
    if (!first) w.WriteRaw(", ");
    first = false;
    w.WriteStringReplacingInvalidUTF8(f.key());
    w.WriteRaw(": ");
    f.WriteJSONValue(w);
  }
  w.WriteRawByte('}');
  w.mutable_buffer().swap(out);
}

std::string FormatConsoleLine(const Entry& entry) {
  std::string out;
  out.reserve(64 + entry.message.size());
  CivilFields f = entry.time.Fields();
  AppendDateTime(out, f, '-', 'T');
  out.push_back('.');
  const int ms = f.nanosecond / 1000000;
  out.push_back(static_cast<char>('0' + ms / 100));
  Append2(out, ms % 100);
  if (f.offset == 0) {
    out.push_back('Z');
  } else {
    int minutes = f.offset / 60;
    out.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    Append2(out, minutes / 60);
    Append2(out, minutes % 60);
  }
  out.append("\t\x1b[").append(LevelColor(entry.level)).push_back('m');
  out.append(LevelName(entry.level)).append("\x1b[0m\t");
  out.append(entry.message);
  bool any = false;
  for (const Field& field : entry.fields) any = any || field.kind() != Field::Kind::kSkip;
  if (any) {
    out.push_back('\t');
    AppendFieldsJSON(out, entry.fields);
  }
  out.push_back('\n');
  return out;
}

Logger Logger::With(std::vector<Field> fields) const {
  Logger l = *this;
  if (fields.empty()) return l;
  auto merged = std::make_shared<std::vector<Field>>();
  if (fields_) *merged = *fields_;
  for (Field& f : fields) merged->push_back(std::move(f));
  l.fields_ = std::move(merged);
  return l;
}

void Logger::Log(Level level, std::string_view message, std::span<const Field> fields) const {
  if (Enabled(level)) {
    std::vector<Field> all;
    std::span<const Field> line_fields = fields;
    if (fields_ && !fields_->empty()) {
      all.reserve(fields_->size() + fields.size());
      all.insert(all.end(), fields_->begin(), fields_->end());
      all.insert(all.end(), fields.begin(), fields.end());
      line_fields = all;
    }
    sink_->Write(Entry{level, Instant::Now(), message, line_fields});
  }
  switch (level) {
    case Level::kFatal:
      g_exit.load()(1);
      break;
    case Level::kPanic:
      g_panic.load()(message);
      break;
    case Level::kDPanic:
      if (sink_ != nullptr && sink_->Development()) g_panic.load()(message);
      break;
    default:
      break;
  }
}

Logger Global() {
  GlobalState& g = Globals();
  std::lock_guard<std::mutex> lock(g.mu);
  return g.logger;
}

Logger ReplaceGlobal(Logger logger) {
  GlobalState& g = Globals();
  std::lock_guard<std::mutex> lock(g.mu);
  std::swap(g.logger, logger);
  return logger;
}

ExitFunc SetExitFunc(ExitFunc f) { return g_exit.exchange(f ? f : DefaultExit); }
PanicFunc SetPanicFunc(PanicFunc f) { return g_panic.exchange(f ? f : DefaultPanic); }

Logger NewConsoleLogger(Level min_level, std::FILE* out) {
  ConsoleOptions options;
  options.min_level = min_level;
  return NewConsoleLogger(out, std::move(options));
}

Logger NewConsoleLogger(std::FILE* out, ConsoleOptions options) {
  return Logger(std::make_shared<ConsoleSink>(out, std::move(options)));
}

std::string FormatPlainLine(const Instant& now, std::string_view message) {
  CivilFields f = now.Fields();
  std::string out;
  out.reserve(21 + message.size());
  AppendDateTime(out, f, '/', ' ');
  out.push_back(' ');
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
  return out;
}

void PrintPlain(std::string_view message, std::FILE* out) {
  std::string line = FormatPlainLine(Instant::Now(), message);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace sorvik::log
