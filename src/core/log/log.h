// The process-wide structured logger.
//
// A Logger is a cheap-to-copy handle on a sink plus the fields that every line
// it writes carries (added with With). The process-wide logger, Global(),
// discards everything until a program installs its own with ReplaceGlobal;
// the front end installs a console logger (NewConsoleLogger).
//
// Fatal writes its line and then ends the process with status 1; Panic (and
// DPanic on a development logger) writes its line and then aborts. Both
// happen even when the sink discards or filters the line, so a fatal
// condition never passes silently.
//
// Outside text on a terminal. Messages and field values often carry what a
// remote party sent (a service's error message, a function's answer or log).
// Console lines therefore write them so that nothing in them can drive a
// terminal or forge a line: see AppendTerminalSafe for messages and
// AppendFieldsJSON for fields. Only the level colours of the line itself use
// ESC. A console line is never longer than kMaxConsoleLine bytes.
#ifndef SORVIK_CORE_LOG_LOG_H_
#define SORVIK_CORE_LOG_LOG_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/errors/errors.h"
#include "core/instant/instant.h"
#include "core/log/statusline.h"

namespace sorvik::jsonio {
class JsonWriter;
}  // namespace sorvik::jsonio

namespace sorvik::log {

enum class Level { kDebug = -1, kInfo = 0, kWarn, kError, kDPanic, kPanic, kFatal };

// "DEBUG", "INFO", "WARN", "ERROR", "DPANIC", "PANIC", "FATAL".
std::string_view LevelName(Level level);

// One structured field: a key and a text, error, bool, integer or float.
class Field {
 public:
  enum class Kind { kSkip, kString, kError, kBool, kInt, kUint, kFloat, kRawJSON };
  using Value = std::variant<std::monostate, std::string, bool, int64_t, uint64_t, double>;

  Field(Kind kind, std::string key, Value value) : kind_(kind), key_(std::move(key)), value_(std::move(value)) {}

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  const Value& value() const { return value_; }

  // Writes the value as a JSON value: texts and errors as strings (invalid
  // UTF-8 as \ufffd), floats in shortest fixed notation (NaN and infinities
  // as the strings "NaN", "+Inf", "-Inf"), raw JSON as it is.
  void WriteJSONValue(jsonio::JsonWriter& writer) const;

 private:
  Kind kind_;
  std::string key_;
  Value value_;
};

Field String(std::string key, std::string_view value);
// The error's message under the key "error"; a success adds no field.
Field Err(const sorvik::Error& error);
Field NamedErr(std::string key, const sorvik::Error& error);
Field Bool(std::string key, bool value);
Field Int(std::string key, int64_t value);
Field Uint(std::string key, uint64_t value);
Field Float(std::string key, double value);
// A JSON document embedded as a value of the fields object, so that the line
// stays one valid JSON object: `json` must be one valid JSON value (checked
// here, with the JSON reader's limits). Anything else becomes a text field.
// Blanks between its tokens are dropped on output.
Field RawJSON(std::string key, std::string_view json);

// The longest console line, line feed included. A message is cut at
// kMaxConsoleMessage bytes of its escaped form, and the fields share what
// is left; whatever is cut says so ("... [cut: 70000 bytes in all]").
inline constexpr size_t kMaxConsoleLine = 128 * 1024;
inline constexpr size_t kMaxConsoleMessage = 32 * 1024;

// Appends `text` as a console line shows a message: every character that
// could move the cursor, change colours, set a window title, erase or split
// a line, or reorder the text is written as a visible escape; everything
// else, valid UTF-8 included, is copied byte for byte. The escapes:
//   \t \n \r                  tab, line feed, carriage return (a tab would
//                             split the line's tab-separated columns)
//   \xNN                      the other C0 controls (ESC is \x1b, BEL \x07,
//                             backspace \x08), DEL (\x7f), and each byte
//                             that is not part of valid UTF-8 (\x80)
//   \uNNNN                    the C1 controls U+0080 to U+009F written in
//                             UTF-8 (CSI is \u009b), the bidirectional
//                             controls U+061C, U+200E, U+200F, U+202A to
//                             U+202E, U+2066 to U+2069, and the line and
//                             paragraph separators U+2028, U+2029
// A backslash is not doubled, so ordinary text such as a Windows path stays
// as it is; an escape and the same characters typed literally look alike.
// Stops before the output would pass `limit` bytes and returns how many
// bytes of `text` were written.
size_t AppendTerminalSafe(std::string& out, std::string_view text, size_t limit = SIZE_MAX);
std::string TerminalSafe(std::string_view text);

// Appends `{"k": v, "k2": v2}` (a blank after each colon and comma), the
// form console lines use. Skipped fields are left out. Texts are JSON
// strings in which the characters that AppendTerminalSafe escapes are JSON
// escapes (\n, \r, \t, \u001b, \u007f, \u009b, \u202e...; invalid UTF-8 as
// \ufffd); the same holds inside raw JSON. The object stops at `limit`
// bytes: a value that does not fit is cut as a text, and fields with no room
// at all are left out.
void AppendFieldsJSON(std::string& out, std::span<const Field> fields, size_t limit = SIZE_MAX);

// One line to write.
struct Entry {
  Level level;
  Instant time;
  std::string_view message;
  std::span<const Field> fields;  // the logger's own fields, then the call's
};

// Where lines go. Sinks must be safe to call from several threads.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool Enabled(Level level) const = 0;
  virtual void Write(const Entry& entry) = 0;
  // Whether DPanic lines end the process (development loggers).
  virtual bool Development() const { return false; }
};

class Logger {
 public:
  // A logger that discards everything.
  Logger() = default;
  explicit Logger(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}

  // A logger whose lines also carry `fields`, after the ones it has.
  Logger With(std::vector<Field> fields) const;
  template <typename... F>
  Logger With(Field first, F&&... rest) const {
    std::vector<Field> fields;
    fields.reserve(1 + sizeof...(rest));
    fields.push_back(std::move(first));
    (fields.push_back(std::forward<F>(rest)), ...);
    return With(std::move(fields));
  }

  bool Enabled(Level level) const { return sink_ != nullptr && sink_->Enabled(level); }

  void Log(Level level, std::string_view message, std::span<const Field> fields = {}) const;

  template <typename... F>
  void Debug(std::string_view m, F&&... f) const {
    LogFields(Level::kDebug, m, std::forward<F>(f)...);
  }
  template <typename... F>
  void Info(std::string_view m, F&&... f) const {
    LogFields(Level::kInfo, m, std::forward<F>(f)...);
  }
  template <typename... F>
  void Warn(std::string_view m, F&&... f) const {
    LogFields(Level::kWarn, m, std::forward<F>(f)...);
  }
  template <typename... F>
  void Error(std::string_view m, F&&... f) const {
    LogFields(Level::kError, m, std::forward<F>(f)...);
  }
  template <typename... F>
  void DPanic(std::string_view m, F&&... f) const {
    LogFields(Level::kDPanic, m, std::forward<F>(f)...);
  }
  template <typename... F>
  void Panic(std::string_view m, F&&... f) const {
    LogFields(Level::kPanic, m, std::forward<F>(f)...);
  }
  template <typename... F>
  void Fatal(std::string_view m, F&&... f) const {
    LogFields(Level::kFatal, m, std::forward<F>(f)...);
  }

  // printf-style forms with fmt syntax ("{}" placeholders); the text is
  // only formatted when the line will be written or the level ends the run.
  template <typename... A>
  void Debugf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kDebug, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Infof(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kInfo, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Warnf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kWarn, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Errorf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kError, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void DPanicf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kDPanic, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Panicf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kPanic, f, std::forward<A>(a)...);
  }
  template <typename... A>
  void Fatalf(fmt::format_string<A...> f, A&&... a) const {
    Logf(Level::kFatal, f, std::forward<A>(a)...);
  }

 private:
  template <typename... F>
  void LogFields(Level level, std::string_view message, F&&... f) const {
    if constexpr (sizeof...(F) == 0) {
      Log(level, message);
    } else {
      const Field fields[] = {Field(std::forward<F>(f))...};
      Log(level, message, fields);
    }
  }
  template <typename... A>
  void Logf(Level level, fmt::format_string<A...> f, A&&... a) const {
    if (level < Level::kDPanic && !Enabled(level)) return;
    Log(level, fmt::format(f, std::forward<A>(a)...));
  }

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<const std::vector<Field>> fields_;
};

// The process-wide logger; discards until ReplaceGlobal installs another.
Logger Global();
// Installs `logger` as the process-wide logger and returns the previous one.
Logger ReplaceGlobal(Logger logger);

// What Fatal does after writing its line: by default flush stdio and end the
// process with the given status (1). Tests replace it; Fatal returns to its
// caller only if the replacement returns. Returns the previous function.
using ExitFunc = void (*)(int status);
ExitFunc SetExitFunc(ExitFunc f);
// What Panic (and a development DPanic) does after writing its line: by
// default flush stdio and abort. Returns the previous function.
using PanicFunc = void (*)(std::string_view message);
PanicFunc SetPanicFunc(PanicFunc f);

struct ConsoleOptions {
  Level min_level = Level::kDebug;
  // The time of each line, rendered in its own zone; default Instant::Now()
  // (local time).
  std::function<Instant()> clock;
  // DPanic lines end the process, as in a development configuration.
  bool development = true;
};

// The front end's console logger: lines of the form
//   2024-03-05T07:08:09.123-0500<TAB>ESC[34mINFOESC[0m<TAB>message[<TAB>{"k": "v"}]
// (time with milliseconds and the zone offset, Z when it is zero; the level
// in capitals wrapped in its ANSI colour; the fields as one-line JSON only
// when there are any). Each line is written with one call and flushed.
Logger NewConsoleLogger(std::FILE* out, ConsoleOptions options);
// The same lines written above `status`'s status line (StatusLine::WriteAbove),
// for a program that also shows one.
Logger NewConsoleLogger(std::shared_ptr<StatusLine> status, ConsoleOptions options);

// The console line for one entry, without writing it: the message as
// AppendTerminalSafe writes it, the fields as AppendFieldsJSON does, at most
// kMaxConsoleLine bytes in all.
std::string FormatConsoleLine(const Entry& entry);

// The line of the plain process logger: "2006/01/02 15:04:05 message" in the
// instant's zone, with a line feed added unless the message ends in one.
std::string FormatPlainLine(const Instant& now, std::string_view message);
// Writes FormatPlainLine(Instant::Now(), message) to `out` (standard error
// by default), as used for "failed to build logger: ...".
void PrintPlain(std::string_view message, std::FILE* out = stderr);

}  // namespace sorvik::log

#endif  // SORVIK_CORE_LOG_LOG_H_
