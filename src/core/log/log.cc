/*
 * Turns log calls into single terminal-safe lines and hands them to a sink. Logger::Log joins the
 * logger's own fields with those of the call and passes an Entry to the sink; ConsoleSink stamps
 * it again, formats it with FormatConsoleLine and writes it above the status line. Message, keys
 * and values pass through AppendEscaped or the number writers under byte limits, so an oversized
 * text is cut with a note and fields that do not fit are dropped. The process shares one logger
 * behind a mutex and two atomic hooks, which Log calls after writing for levels that end the
 * program.
 */
#include "core/log/log.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"
#include "core/unicode/unicode.h"

namespace sorvik::log {
namespace {

// _Exit runs no atexit handlers or static destructors and need not flush stdio, so buffered
// output, the fatal line included, is flushed first.
void DefaultExit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void DefaultPanic(std::string_view) {
  std::fflush(nullptr);
  std::abort();
}

// Atomic because the hooks can be swapped while other threads log. Neither ever holds null: the
// setters put the default in its place, so Log calls them unchecked.
std::atomic<ExitFunc> g_exit{DefaultExit};
std::atomic<PanicFunc> g_panic{DefaultPanic};

struct GlobalState {
  std::mutex mu;
  Logger logger;
};

// The state is allocated once and never deleted, so code that logs from a static destructor still
// finds a live mutex and logger.
GlobalState& Globals() {
  static GlobalState* g = new GlobalState;
  return *g;
}

// Needs 0 <= v <= 99: 7 gives "07", but 100 would give ':' as its first character.
void Append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// Years 0 to 9999 are padded to four digits, so 476 gives "0476"; others are written as they are,
// sign included.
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

// The results are ANSI foreground colour codes: magenta, blue, yellow, and red for errors and
// everything above.
const char* LevelColor(Level level) {
  switch (level) {
    case Level::kDebug: return "35";
    case Level::kInfo: return "34";
    case Level::kWarn: return "33";
    default: return "31";
  }
}

// ---- outside text on a terminal ----

constexpr char kHex[] = "0123456789abcdef";

// Runes that a terminal acts on or that reorder or break the displayed line:
// the C1 controls, the bidirectional controls, the line and paragraph
// separators.
bool IsTerminalControlRune(char32_t r) {
  // ASCII controls are not tested here, because AppendEscaped sends bytes below 0x80 to EscapeByte
  // before it decodes a rune.
  return (r >= 0x80 && r <= 0x9f) || r == 0x061c || r == 0x200e || r == 0x200f || (r >= 0x202a && r <= 0x202e) ||
         (r >= 0x2066 && r <= 0x2069) || r == 0x2028 || r == 0x2029;
}

// Where escaped text goes: a message, a JSON string written from a text, or
// the inside of a string of a JSON document (already JSON-escaped, so its
// backslash escapes are kept).
enum class Form { kMessage, kJSONString, kJSONDocumentString };

std::string_view EscapeByte(char* buf, unsigned char c, Form form) {
  switch (c) {
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\r': return "\\r";
    default: break;
  }
  if (form == Form::kMessage) {
    buf[0] = '\\', buf[1] = 'x', buf[2] = kHex[c >> 4], buf[3] = kHex[c & 0xF];
    return std::string_view(buf, 4);
  }
  buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0', buf[4] = kHex[c >> 4], buf[5] = kHex[c & 0xF];
  return std::string_view(buf, 6);
}

// Four hex digits are enough because the runes IsTerminalControlRune picks end at 0x2069. For
// 0x202e the shifts 12, 8, 4, 0 yield 2, 0, 2, e.
std::string_view EscapeRune(char* buf, char32_t r) {
  buf[0] = '\\', buf[1] = 'u';
  for (int i = 0; i < 4; ++i) buf[2 + i] = kHex[(r >> (12 - 4 * i)) & 0xF];
  return std::string_view(buf, 6);
}

// Appends `text` in `form`, stopping before the output would pass `limit`
// bytes; returns how many bytes of `text` were written.
size_t AppendEscaped(std::string& out, std::string_view text, Form form, size_t limit) {
  const size_t start = out.size();
  char buf[8];
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t width = 1;
    std::string_view piece;
    if (c >= 0x20 && c < 0x7f) {
      if (form == Form::kJSONString && (c == '"' || c == '\\')) {
        buf[0] = '\\', buf[1] = static_cast<char>(c);
        piece = std::string_view(buf, 2);
      } else if (form == Form::kJSONDocumentString && c == '\\') {
        width = std::min<size_t>(2, text.size() - i);  // the document's own escape
        piece = text.substr(i, width);
      } else {
        piece = text.substr(i, 1);
      }
    } else if (c < 0x80) {
      piece = EscapeByte(buf, c, form);
    } else {
      const unicode::DecodedRune r = unicode::DecodeRune(text.substr(i));
      width = static_cast<size_t>(r.width);
      // Width 1 tells an undecodable byte from a real U+FFFD, which takes three bytes and is
      // copied unchanged. A message shows the byte's value; JSON gets the replacement character.
      if (r.rune == unicode::kRuneError && r.width == 1) {
        piece = form == Form::kMessage ? EscapeByte(buf, c, form) : std::string_view("\\ufffd");
      } else if (IsTerminalControlRune(r.rune)) {
        piece = EscapeRune(buf, r.rune);
      } else {
        piece = text.substr(i, width);
      }
    }
    // A piece goes in whole or not at all, so no escape or multi-byte character is split. The
    // limit counts only what this call appended, not what `out` held before.
    if (out.size() - start + piece.size() > limit) break;
    out.append(piece);
    i += width;
  }
  return i;
}

// " [cut: N bytes in all]", what a cut text ends with.
std::string CutNote(size_t full_size) { return fmt::format(" [cut: {} bytes in all]", full_size); }

// Appends `text` cut to fit `limit` bytes, with the note when it was cut.
// With `quoted` it is a JSON string, quotes included.
void AppendCut(std::string& out, std::string_view text, Form form, size_t limit, bool quoted) {
  const size_t quotes = quoted ? 2 : 0;
  if (quoted) out.push_back('"');
  const std::string note = CutNote(text.size());
  // A quoted text needs a limit of at least 2, or this unsigned subtraction wraps.
  // AppendFieldsJSON passes at least 64.
  size_t room = limit - quotes;
  std::string escaped;
  size_t written = AppendEscaped(escaped, text, form, room);
  if (written < text.size()) {
    escaped.clear();
    // Starts over, as pieces differ in width and the first try cannot simply be trimmed. With
    // limit 64, quoted, 100 letters 'a' leave room 62; the note takes 24, so 38 letters stay and
    // the result is exactly 64 bytes.
    AppendEscaped(escaped, text, form, room > note.size() ? room - note.size() : 0);
    escaped += note;
  }
  out += escaped;
  if (quoted) out.push_back('"');
}

// Appends a valid JSON document without the blanks between its tokens and
// with its strings made terminal-safe. False, with `out` unchanged, when
// that would pass `limit` bytes.
bool AppendJSONDocument(std::string& out, std::string_view doc, size_t limit) {
  const size_t start = out.size();
  size_t i = 0;
  while (i < doc.size()) {
    const char c = doc[i];
    // Only blanks between tokens get here, since the branch for strings consumes each one up to
    // its closing quote.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
      continue;
    }
    if (c != '"') {
      out.push_back(c);
      ++i;
    } else {
      // Finds the closing quote, stepping over two bytes at a backslash so that \" does not end
      // the string.
      size_t end = i + 1;
      while (end < doc.size() && doc[end] != '"') end += doc[end] == '\\' ? 2 : 1;
      out.push_back('"');
      std::string_view inside = doc.substr(i + 1, std::min(end, doc.size()) - i - 1);
      // The opening quote just added may already have passed the limit by one byte; without the
      // test the subtraction would wrap to a huge room.
      size_t room = limit > out.size() - start ? limit - (out.size() - start) : 0;
      if (AppendEscaped(out, inside, Form::kJSONDocumentString, room) < inside.size()) {
        out.resize(start);
        return false;
      }
      out.push_back('"');
      i = end + 1;
    }
    if (out.size() - start > limit) {
      out.resize(start);
      return false;
    }
  }
  return true;
}

// True only when a value is read without failure and nothing is left after it.
bool IsJSONDocument(std::string_view text) {
  jsonio::JsonReader r(text);
  r.Skip();
  return !r.failed() && !r.error() && r.AtEnd();
}

// Writes through a StatusLine, which keeps a status line it shows below the
// log lines (and off a terminal writes them alone).
class ConsoleSink : public Sink {
 public:
  ConsoleSink(std::shared_ptr<StatusLine> out, ConsoleOptions options)
      : out_(std::move(out)), options_(std::move(options)) {}

  bool Enabled(Level level) const override { return level >= options_.min_level; }
  bool Development() const override { return options_.development; }

  void Write(const Entry& entry) override {
    Entry e = entry;
    // Replaces the time Logger::Log put in the entry, so a configured clock decides what the line
    // shows.
    e.time = options_.clock ? options_.clock() : Instant::Now();
    out_->WriteAbove(FormatConsoleLine(e));
  }

 private:
  const std::shared_ptr<StatusLine> out_;
  const ConsoleOptions options_;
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
  // A success becomes a kSkip field, which AppendFieldsJSON leaves out, so callers can pass an
  // error without testing it first.
  if (error.ok()) return Field(Field::Kind::kSkip, std::move(key), std::monostate{});
  return Field(Field::Kind::kError, std::move(key), error.message());
}
Field Bool(std::string key, bool value) { return Field(Field::Kind::kBool, std::move(key), value); }
Field Int(std::string key, int64_t value) { return Field(Field::Kind::kInt, std::move(key), value); }
Field Uint(std::string key, uint64_t value) { return Field(Field::Kind::kUint, std::move(key), value); }
Field Float(std::string key, double value) { return Field(Field::Kind::kFloat, std::move(key), value); }
// Text that does not parse is kept as a string, so {"a":1} is embedded as an object while {"a":
// comes out quoted and the line's JSON stays valid.
Field RawJSON(std::string key, std::string_view json) {
  return Field(IsJSONDocument(json) ? Field::Kind::kRawJSON : Field::Kind::kString, std::move(key), std::string(json));
}

// The count returned is of input bytes, not output, so a result below text.size() means the limit
// was reached. Tabs and line breaks are escaped too, which keeps the result on one line.
size_t AppendTerminalSafe(std::string& out, std::string_view text, size_t limit) {
  return AppendEscaped(out, text, Form::kMessage, limit);
}

std::string TerminalSafe(std::string_view text) {
  std::string out;
  AppendTerminalSafe(out, text);
  return out;
}

void Field::WriteJSONValue(jsonio::JsonWriter& w) const {
  switch (kind_) {
    case Kind::kSkip: w.WriteNull(); return;
    case Kind::kString:
    case Kind::kError: w.WriteStringReplacingInvalidUTF8(std::get<std::string>(value_)); return;
    // Written as it stands; the stripping of blanks and escaping of control runes happens only in
    // AppendFieldsJSON.
    case Kind::kRawJSON: w.WriteRaw(std::get<std::string>(value_)); return;
    case Kind::kBool: w.WriteBool(std::get<bool>(value_)); return;
    case Kind::kInt: w.WriteInt64(std::get<int64_t>(value_)); return;
    case Kind::kUint: w.WriteUint64(std::get<uint64_t>(value_)); return;
    case Kind::kFloat: {
      // Shortest fixed notation, unlike the writer's own float form; NaN and
      // infinities as the texts Go's %v prints.
      double v = std::get<double>(value_);
      if (std::isnan(v)) {
        w.WriteString("NaN");
      } else if (std::isinf(v)) {
        w.WriteString(v > 0 ? "+Inf" : "-Inf");
      } else {
        // Fixed notation of a double needs fewer than 330 characters, the longest being negative
        // values near 1e-308, so to_chars cannot run out of room.
        char buf[400];
        auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        w.WriteRaw(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
      }
      return;
    }
  }
}

// Each field is built in `item` and appended only once it is known to fit, so a dropped field
// leaves no trace. The first field that does not fit ends the loop, and later ones are dropped
// even if they are smaller.
void AppendFieldsJSON(std::string& out, std::span<const Field> fields, size_t limit) {
  const size_t start = out.size();
  out.push_back('{');
  bool first = true;
  for (const Field& f : fields) {
    if (f.kind() == Field::Kind::kSkip) continue;
    // Room left for this field, keeping one byte for the closing brace.
    const size_t used = out.size() - start;
    if (used + 1 >= limit) break;
    const size_t room = limit - used - 1;
    // Blanks after the separators: the console form, not the compact one.
    std::string item = first ? "\"" : ", \"";
    // The key is escaped in full and never cut; one that is too long fails the size test below and
    // its field is dropped.
    AppendEscaped(item, f.key(), Form::kJSONString, SIZE_MAX);
    item += "\": ";
    // Enough for any number, or for a cut text with its note.
    constexpr size_t kSmallestValue = 64;
    // Leaves a string at least 62 bytes inside its quotes, more than the longest cut note, which
    // is 41 bytes with a 20-digit count.
    if (item.size() + kSmallestValue > room) break;
    const size_t value_room = room - item.size();
    switch (f.kind()) {
      case Field::Kind::kString:
      case Field::Kind::kError:
        AppendCut(item, std::get<std::string>(f.value()), Form::kJSONString, value_room, true);
        break;
      case Field::Kind::kRawJSON: {
        const std::string& doc = std::get<std::string>(f.value());
        // A document too large for the room becomes a cut JSON string, because half a document
        // would not parse.
        if (!AppendJSONDocument(item, doc, value_room)) AppendCut(item, doc, Form::kJSONString, value_room, true);
        break;
      }
      default: {
        jsonio::JsonWriter w;
        f.WriteJSONValue(w);
        item += w.mutable_buffer();
        break;
      }
    }
    // The default branch writes its value without regard to value_room, and a float such as 1e300
    // takes over 300 characters in fixed notation.
    if (item.size() > room) break;
    out += item;
    first = false;
  }
  out.push_back('}');
}

std::string FormatConsoleLine(const Entry& entry) {
  std::string out;
  out.reserve(64 + entry.message.size());
  CivilFields f = entry.time.Fields();
  AppendDateTime(out, f, '-', 'T');
  out.push_back('.');
  // Truncated, not rounded, so 999999999 ns gives 999 and never carries into the seconds.
  const int ms = f.nanosecond / 1000000;
  out.push_back(static_cast<char>('0' + ms / 100));
  Append2(out, ms % 100);
  if (f.offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is taken before the value is made positive: an offset of -12600 seconds is -210
    // minutes and prints as -0330.
    int minutes = f.offset / 60;
    out.push_back(minutes < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    Append2(out, minutes / 60);
    Append2(out, minutes % 60);
  }
  out.append("\t\x1b[").append(LevelColor(entry.level)).push_back('m');
  out.append(LevelName(entry.level)).append("\x1b[0m\t");
  AppendCut(out, entry.message, Form::kMessage, kMaxConsoleMessage, false);
  bool any = false;
  // With nothing but skipped fields the line ends after the message instead of carrying an empty
  // {}.
  for (const Field& field : entry.fields) any = any || field.kind() != Field::Kind::kSkip;
  if (any) {
    out.push_back('\t');
    // The byte held back is for the newline. The subtraction is unsigned, so kMaxConsoleLine must
    // exceed the prefix plus the longest message.
    AppendFieldsJSON(out, entry.fields, kMaxConsoleLine - out.size() - 1);
  }
  out.push_back('\n');
  return out;
}

// Builds a new vector because fields_ is shared between copies of a logger; appending in place
// would change them too. Repeated keys are not merged, so both appear in the line.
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
    // Declared outside the inner block because line_fields may point into it until Write returns.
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
  // Runs even when the level is disabled or there is no sink: a fatal call still exits. The hooks
  // come after Write so that the line is out before the process ends. kDPanic panics only with a
  // sink in development mode.
  switch (level) {
    case Level::kFatal: g_exit.load()(1); break;
    case Level::kPanic: g_panic.load()(message); break;
    case Level::kDPanic:
      if (sink_ != nullptr && sink_->Development()) g_panic.load()(message);
      break;
    default: break;
  }
}

Logger Global() {
  GlobalState& g = Globals();
  std::lock_guard<std::mutex> lock(g.mu);
  return g.logger;
}

// After the swap the parameter holds the former logger, which the caller can keep and put back
// later.
Logger ReplaceGlobal(Logger logger) {
  GlobalState& g = Globals();
  std::lock_guard<std::mutex> lock(g.mu);
  std::swap(g.logger, logger);
  return logger;
}

// Returns the previous hook so it can be restored; null selects the default.
ExitFunc SetExitFunc(ExitFunc f) { return g_exit.exchange(f ? f : DefaultExit); }
PanicFunc SetPanicFunc(PanicFunc f) { return g_panic.exchange(f ? f : DefaultPanic); }

// The colour codes are still written here, as FormatConsoleLine adds them whatever the output is.
Logger NewConsoleLogger(std::FILE* out, ConsoleOptions options) {
  return NewConsoleLogger(std::make_shared<StatusLine>(out, /*terminal=*/false), std::move(options));
}

Logger NewConsoleLogger(std::shared_ptr<StatusLine> status, ConsoleOptions options) {
  return Logger(std::make_shared<ConsoleSink>(std::move(status), std::move(options)));
}

std::string FormatPlainLine(const Instant& now, std::string_view message) {
  CivilFields f = now.Fields();
  std::string out;
  // 19 characters of date and time, a space and the newline.
  out.reserve(21 + message.size());
  AppendDateTime(out, f, '/', ' ');
  out.push_back(' ');
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
  return out;
}

// Building the line first and writing it with one fwrite keeps it whole when several threads print
// to the same stream.
void PrintPlain(std::string_view message, std::FILE* out) {
  std::string line = FormatPlainLine(Instant::Now(), message);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace sorvik::log
