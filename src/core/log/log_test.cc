#include "core/log/log.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::log {
namespace {

// Captures what a console logger writes.
class Capture {
 public:
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  std::string text() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* f_;
};

Instant At(Zone zone) {
  // 2024-03-05 07:08:09.123987 UTC.
  return Instant::Date(2024, 3, 5, 7, 8, 9, 123987000, Zone::UTC()).In(zone);
}

Logger Console(Capture& c, Level min, Zone zone = Zone::UTC()) {
  ConsoleOptions o;
  o.min_level = min;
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
  l.Infof("compacting tables {} from {} to {}", "[a.b]", Instant::ParseDate("2024-01-05").value(), 2);
  l.Warn("values", Bool("ok", true), Int("n", -3), Uint("u", 18446744073709551615u), Float("f", 0.5),
         Float("big", 1e21), Float("nan", std::nan("")), Err(Error()),
         String("s", "q\"b\\s\n\t\x01\x7f caf\xc3\xa9 \xff"));
  std::string out = c.text();
  EXPECT_EQ(out.find("hidden"), std::string::npos);
  EXPECT_THAT(out, testing::HasSubstr(
                       "\tcompacting tables [a.b] from 2024-01-05 00:00:00 +0000 UTC to 2\t{\"o11y_debug\": \"tracer\"}\n"));
  EXPECT_THAT(out, testing::HasSubstr(
                       "\tvalues\t{\"o11y_debug\": \"tracer\", \"ok\": true, \"n\": -3, \"u\": 18446744073709551615, "
                       "\"f\": 0.5, \"big\": 1000000000000000000000, \"nan\": \"NaN\", "
                       "\"s\": \"q\\\"b\\\\s\\n\\t\\u0001\x7f caf\xc3\xa9 \\ufffd\"}\n"));
  // With does not change the logger it was called on.
  Capture c2;
  Logger base = Console(c2, Level::kDebug);
  Logger derived = base.With(Int("a", 1));
  base.Info("plain");
  derived.Info("with");
  EXPECT_EQ(c2.text(),
            "2024-03-05T07:08:09.123Z\t\x1b[34mINFO\x1b[0m\tplain\n"
            "2024-03-05T07:08:09.123Z\t\x1b[34mINFO\x1b[0m\twith\t{\"a\": 1}\n");
}

int g_exit_status = -1;
std::string g_panic_message;

TEST(LoggerTest, FatalWritesThenExitsEvenWhenDiscarding) {
  ExitFunc prev = SetExitFunc([](int status) { g_exit_status = status; });
  Capture c;
  Console(c, Level::kDebug).Fatal("-start must be set");
  EXPECT_EQ(g_exit_status, 1);
  EXPECT_EQ(c.text(), "2024-03-05T07:08:09.123Z\t\x1b[31mFATAL\x1b[0m\t-start must be set\n");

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
  EXPECT_FALSE(previous.Enabled(Level::kFatal));
  Global().Info("seen");
  Global().Debug("filtered");
  ReplaceGlobal(previous);
  EXPECT_EQ(c.text(), "2024-03-05T07:08:09.123Z\t\x1b[34mINFO\x1b[0m\tseen\n");
}

TEST(PlainLoggerTest, LineFormat) {
  Instant t = Instant::Date(2024, 3, 5, 7, 8, 9, 999999999, Zone::Fixed("X", 3600));
  EXPECT_EQ(FormatPlainLine(t, "failed to build logger: boom"), "2024/03/05 07:08:09 failed to build logger: boom\n");
  EXPECT_EQ(FormatPlainLine(t, "ends\n"), "2024/03/05 07:08:09 ends\n");
}

}  // namespace
}  // namespace sorvik::log
