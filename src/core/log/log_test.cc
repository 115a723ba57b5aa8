/*
 * Checks log output byte for byte by sending loggers to an in-memory stream and comparing the text
 * collected there. A fixed clock makes every timestamp predictable, so whole lines can be written
 * out as expected strings. Some cases feed control characters, broken UTF-8 and oversized input
 * through messages, fields and raw JSON, and expect one bounded line with visible escapes. The
 * last groups swap process-wide state (the exit and panic functions, the global logger) and put
 * the former value back before they end.
 */
#include "core/log/log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/reader.h"

namespace sorvik::log {
namespace {

// Captures what a console logger writes.
class Capture {
 public:
  // The stream keeps pointers to buf_ and len_, so both are declared before f_: their initializers
  // have run by the time the stream is opened and cannot overwrite what it stores.
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    // Closing comes first because the stream may still write to the buffer; after that the buffer
    // belongs to the caller, who frees it.
    std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  std::string text() {
    // buf_ and len_ are only brought up to date by a flush or a close. Copying by length keeps any
    // NUL bytes in the output.
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* f_;
};

// The 123987 microseconds tell cutting from rounding: lines must show .123, where rounding would
// give .124.
Instant At(Zone zone) {
  // 2024-03-05 07:08:09.123987 UTC.
  return Instant::Date(2024, 3, 5, 7, 8, 9, 123987000, Zone::UTC()).In(zone);
}

Logger Console(Capture& c, Level min, Zone zone = Zone::UTC()) {
  ConsoleOptions o;
  o.min_level = min;
  // The zone is captured by value because the logger keeps the clock after this function has
  // returned. The development option keeps its default, true, which PanicLevels relies on.
  o.clock = [zone] { return At(zone); };
  return NewConsoleLogger(c.file(), o);
}

TEST(ConsoleLoggerTest, ExactLineFormat) {
  Capture c;
  Logger l = Console(c, Level::kDebug);
  l.Debug("compacting all tables");
  l.Info("info");
  l.Warn("failed to find DD_TRACE_ENABLED env variable", Err(Error::New("boom")),
         String("o11y_debug", "awsv1_trace_injector"));
  l.Error("error");
  EXPECT_EQ(c.text(),
            "2024-03-05T07:08:09.123Z\t\x1b[35mDEBUG\x1b[0m\tcompacting all tables\n"
            "2024-03-05T07:08:09.123Z\t\x1b[34mINFO\x1b[0m\tinfo\n"
            "2024-03-05T07:08:09.123Z\t\x1b[33mWARN\x1b[0m\tfailed to find DD_TRACE_ENABLED env variable\t"
            "{\"error\": \"boom\", \"o11y_debug\": \"awsv1_trace_injector\"}\n"
            "2024-03-05T07:08:09.123Z\t\x1b[31mERROR\x1b[0m\terror\n");
}

TEST(ConsoleLoggerTest, TimeIsRenderedInTheClockZone) {
  // The offset decides the suffix, not the zone's name: 19800 seconds is 5 h 30 min, so 07:08 UTC
  // becomes 12:38 and +0530, while a zone named GMT with offset 0 prints Z.
  struct Case {
    Zone zone;
    const char* prefix;
  } cases[] = {
      {Zone::Fixed("EST", -5 * 3600), "2024-03-05T02:08:09.123-0500\t"},
      {Zone::Fixed("", 19800), "2024-03-05T12:38:09.123+0530\t"},
      {Zone::Fixed("GMT", 0), "2024-03-05T07:08:09.123Z\t"},
  };
  for (const auto& k : cases) {
    Capture c;
    Console(c, Level::kDebug, k.zone).Info("x");
    EXPECT_THAT(c.text(), testing::StartsWith(k.prefix));
  }
}

TEST(ConsoleLoggerTest, LevelsFieldsAndPrintfForms) {
  Capture c;
  Logger l = Console(c, Level::kInfo).With(String("o11y_debug", "tracer"));
  l.Debug("hidden");
  l.Debugf("hidden {}", 1);
  // The bracketed name is an argument, not part of the format, and the instant is formatted
  // through fmt as well.
  l.Infof("compacting tables {} from {} to {}", "[a.b]", Instant::ParseDate("2024-01-05").value(), 2);
  // Edge values of each kind: the unsigned one is 2^64 - 1, too big for int64_t; 1e21 must come
  // out in fixed notation; NaN has no JSON number and becomes a string. Err of a success must
  // leave no trace, not even a stray comma between "nan" and "s".
  l.Warn("values", Bool("ok", true), Int("n", -3), Uint("u", 18446744073709551615u), Float("f", 0.5),
         Float("big", 1e21), Float("nan", std::nan("")), Err(Error()),
         String("s", "q\"b\\s\n\t\x01\x7f caf\xc3\xa9 \xff"));
  std::string out = c.text();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_THAT(out,
              testing::HasSubstr(
                  "\tcompacting tables [a.b] from 2024-01-05 00:00:00 +0000 UTC to 2\t{\"o11y_debug\": \"tracer\"}\n"));
  EXPECT_THAT(out, testing::HasSubstr(
                       "\tvalues\t{\"o11y_debug\": \"tracer\", \"ok\": true, \"n\": -3, \"u\": 18446744073709551615, "
                       "\"f\": 0.5, \"big\": 1000000000000000000000, \"nan\": \"NaN\", "
                       "\"s\": \"q\\\"b\\\\s\\n\\t\\u0001\\u007f caf\xc3\xa9 \\ufffd\"}\n"));
  // With does not change the logger it was called on.
  Capture c2;
  // Both loggers share one sink, so a field leaking from derived into base would show up in the
  // first line.
  Logger base = Console(c2, Level::kDebug);
  Logger derived = base.With(Int("a", 1));
  base.Info("plain");
  derived.Info("with");
  EXPECT_EQ(c2.text(),
            "2024-03-05T07:08:09.123Z\t\x1b[34mINFO\x1b[0m\tplain\n"
            "2024-03-05T07:08:09.123Z\t\x1b[34mINFO\x1b[0m\twith\t{\"a\": 1}\n");
}

// ---- outside text ----

TEST(TerminalSafeTest, EscapesWhatCouldDriveATerminalAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string in;
    std::string message;  // as a message shows it
    std::string field;    // as a text field's JSON string shows it
  };
  const Case cases[] = {
      {"plain ASCII", "table a.b is not of the form <database>.<table>",
       "table a.b is not of the form <database>.<table>", "table a.b is not of the form <database>.<table>"},
      {"UTF-8 text, a no-break space and U+FFFD", "caf\xc3\xa9 \xc2\xa0 \xe6\x97\xa5 \xef\xbf\xbd \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc2\xa0 \xe6\x97\xa5 \xef\xbf\xbd \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xc2\xa0 \xe6\x97\xa5 \xef\xbf\xbd \xf0\x9f\x98\x80"},
      {"quotes and backslashes", R"(a "q" C:\dir)", R"(a "q" C:\dir)", R"(a \"q\" C:\\dir)"},
      {"clear screen, title, forged line", "x\x1b[2J\x1b]0;owned\x07\r\n2024\tINFO\tok",
       R"(x\x1b[2J\x1b]0;owned\x07\r\n2024\tINFO\tok)", R"(x\u001b[2J\u001b]0;owned\u0007\r\n2024\tINFO\tok)"},
      {"backspace, NUL, DEL", std::string("a\bb\0c\x7f", 6), R"(a\x08b\x00c\x7f)", R"(a\u0008b\u0000c\u007f)"},
      {"C1 controls in UTF-8 (CSI, NEL)",
       "\xc2\x9b"
       "31m\xc2\x85",
       R"(\u009b31m\u0085)", R"(\u009b31m\u0085)"},
      {"bidirectional controls and separators",
       "a\xe2\x80\xae"
       "b\xe2\x81\xa6"
       "c\xd8\x9c"
       "d\xe2\x80\x8f"
       "e\xe2\x80\xa8",
       R"(a\u202eb\u2066c\u061cd\u200fe\u2028)", R"(a\u202eb\u2066c\u061cd\u200fe\u2028)"},
      {"invalid UTF-8: stray, truncated, overlong, surrogate", "\x80|\xe6\x97|\xc0\xaf|\xed\xa0\x80",
       R"(\x80|\xe6\x97|\xc0\xaf|\xed\xa0\x80)", R"(\ufffd|\ufffd\ufffd|\ufffd\ufffd|\ufffd\ufffd\ufffd)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TerminalSafe(c.in), c.message);
    std::string fields;
    const Field f[] = {String("k", c.in)};
    AppendFieldsJSON(fields, f);
    EXPECT_EQ(fields, "{\"k\": \"" + c.field + "\"}");
  }
}

TEST(TerminalSafeTest, ConsoleLinesCarryOnlyTheirOwnEscapes) {
  Capture c;
  Logger l = Console(c, Level::kDebug);
  const std::string hostile = "AccessDenied\x1b[2J\x1b]0;t\x07\r\n\x9b\xc2\x9b\xe2\x80\xae";
  // JSON allows a raw U+009B inside a string, so this document passes the validity check and must
  // be escaped on output. The line feed between its tokens has to vanish, or the entry would span
  // two lines.
  l.Error(hostile, String("detail", hostile),
          RawJSON("answer", "{\"m\": \"\\u001b \xc2\x9b\\u001b\",\n \"n\": [1, 2]}"));
  const std::string line = c.text();
  EXPECT_EQ(line,
            "2024-03-05T07:08:09.123Z\t\x1b[31mERROR\x1b[0m\t"
            R"(AccessDenied\x1b[2J\x1b]0;t\x07\r\n\x9b\u009b\u202e)"
            "\t{\"detail\": \"AccessDenied\\u001b[2J\\u001b]0;t\\u0007\\r\\n\\ufffd\\u009b\\u202e\", "
            "\"answer\": {\"m\":\"\\u001b \\u009b\\u001b\",\"n\":[1,2]}}\n");
  // One line, and ESC only in the level's colour.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  // One ESC opens the level's colour and one resets it.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\x1b'), 2);
}

TEST(TerminalSafeTest, RawJSONThatIsNotOneDocumentIsAText) {
  // In order: cut short, two values, no JSON at all, a raw control character inside a string, and
  // no input. Each must turn into a text field when it is built, so its ESC is escaped like other
  // text.
  for (std::string_view bad : {"{\"a\":", "[1] [2]", "not json", "\"\x1b\"", ""}) {
    SCOPED_TRACE(bad);
    const Field f[] = {RawJSON("answer", bad)};
    std::string out;
    AppendFieldsJSON(out, f);
    EXPECT_EQ(f[0].kind(), Field::Kind::kString);
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
  }
}

TEST(TerminalSafeTest, NoLineIsLongerThanTheLimit) {
  // 5 MiB of ESC grows to 20 MiB as message escapes (4 bytes each) and 30 MiB as JSON escapes (6
  // bytes each), so the limit must apply to the escaped form.
  const std::string controls(5 << 20, '\x1b');
  std::string big_json = "[\"" + std::string(200 * 1024, 'x') + "\"]";
  struct Case {
    const char* name;
    std::string message;
    std::vector<Field> fields;
  };
  const Case cases[] = {
      {"a huge message of controls", controls, {}},
      {"huge text fields", "m", {String("a", controls), String("b", controls), Int("n", 7)}},
      {"raw JSON over the limit", "m", {RawJSON("answer", big_json)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Capture c;
    Console(c, Level::kDebug).Log(Level::kInfo, k.message, k.fields);
    const std::string line = c.text();
    EXPECT_LE(line.size(), kMaxConsoleLine);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_TRUE(line.ends_with("\n"));
    EXPECT_THAT(line, testing::HasSubstr(" bytes in all]"));
    // The 5 skips the colour reset and its tab (ESC, [, 0, m, TAB). Tabs inside a message are
    // escaped, so the next tab can only start the fields; an entry without fields has none.
    size_t tab = line.find('\t', line.find("\x1b[0m\t") + 5);
    if (tab != std::string::npos) {
      // Taking size - tab - 2 bytes leaves out the tab itself and the final line feed.
      jsonio::JsonReader r(std::string_view(line).substr(tab + 1, line.size() - tab - 2));
      r.Skip();
      EXPECT_FALSE(r.failed()) << "the fields stay one JSON object";
    }
  }
}

// The hooks are plain function pointers, so their lambdas cannot capture and report through these
// globals instead.
int g_exit_status = -1;
std::string g_panic_message;

TEST(LoggerTest, FatalWritesThenExitsEvenWhenDiscarding) {
  // This replacement returns, so Fatal returns too and the test can go on.
  ExitFunc prev = SetExitFunc([](int status) { g_exit_status = status; });
  Capture c;
  Console(c, Level::kDebug).Fatal("-start must be set");
  EXPECT_EQ(g_exit_status, 1);
  EXPECT_EQ(c.text(), "2024-03-05T07:08:09.123Z\t\x1b[31mFATAL\x1b[0m\t-start must be set\n");

  // Reset so that the next check cannot pass on the status left by the first call.
  g_exit_status = -1;
  Logger().Fatalf("cannot read {}", "-start");
  EXPECT_EQ(g_exit_status, 1);
  SetExitFunc(prev);
}

TEST(LoggerTest, PanicLevels) {
  PanicFunc prev = SetPanicFunc([](std::string_view m) { g_panic_message = std::string(m); });
  Capture c;
  ConsoleOptions o;
  o.clock = [] { return At(Zone::UTC()); };
  o.development = false;
  Logger prod = NewConsoleLogger(c.file(), o);
  // Without the development option the line is written but the panic function must not run, so the
  // message is still in its initial state. This has to be checked before Panic sets it.
  prod.DPanic("dpanic in production");
  EXPECT_EQ(g_panic_message, "");
  prod.Panic("panic");
  EXPECT_EQ(g_panic_message, "panic");
  Console(c, Level::kDebug).DPanic("dpanic in development");
  EXPECT_EQ(g_panic_message, "dpanic in development");
  EXPECT_EQ(c.text(),
            "2024-03-05T07:08:09.123Z\t\x1b[31mDPANIC\x1b[0m\tdpanic in production\n"
            "2024-03-05T07:08:09.123Z\t\x1b[31mPANIC\x1b[0m\tpanic\n"
            "2024-03-05T07:08:09.123Z\t\x1b[31mDPANIC\x1b[0m\tdpanic in development\n");
  SetPanicFunc(prev);
}

TEST(LoggerTest, GlobalDiscardsUntilReplaced) {
  EXPECT_FALSE(Global().Enabled(Level::kError));
  Global().Error("nobody sees this");
  Capture c;
  Logger previous = ReplaceGlobal(Console(c, Level::kInfo));
  // Even the highest level is disabled, because a logger without a sink enables nothing.
  EXPECT_FALSE(previous.Enabled(Level::kFatal));
  Global().Info("seen");
  Global().Debug("filtered");
  // Restored before c goes out of scope; otherwise the global logger would keep a stream that has
  // been closed.
  ReplaceGlobal(previous);
  EXPECT_EQ(c.text(), "2024-03-05T07:08:09.123Z\t\x1b[34mINFO\x1b[0m\tseen\n");
}

TEST(PlainLoggerTest, LineFormat) {
  // One nanosecond short of the next second: the line must say 09, not 10. The hour stays 07
  // because the fields are given, and printed, in the same +1 h zone.
  Instant t = Instant::Date(2024, 3, 5, 7, 8, 9, 999999999, Zone::Fixed("X", 3600));
  EXPECT_EQ(FormatPlainLine(t, "failed to build logger: boom"), "2024/03/05 07:08:09 failed to build logger: boom\n");
  EXPECT_EQ(FormatPlainLine(t, "ends\n"), "2024/03/05 07:08:09 ends\n");
}

}  // namespace
}  // namespace sorvik::log
