/*
 * Checks the exact bytes a status line sends to its output, with an in-memory stream standing in
 * for the terminal. The same calls run with the terminal flag on and off, to show that control
 * sequences appear only in the first case. Pacing is tested with zero or hour-long intervals, so
 * no test has to sleep. The last test mixes log lines and redraws from several threads, then takes
 * the output apart piece by piece.
 */
#include "core/log/statusline.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/log/log.h"

namespace sorvik::log {
namespace {

// What a StatusLine writes, in memory.
class Capture {
 public:
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  std::string text() {
    // The flush updates buf_ and len_, which may be stale until then.
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  size_t len_ = 0;
  std::FILE* f_;
};

// On a terminal the status is drawn, replaced, moved below written lines
// and erased; elsewhere only the written lines come out.
TEST(StatusLineTest, BytesOnATerminalAndElsewhere) {
  struct Case {
    const char* what;
    std::function<void(StatusLine&)> calls;
    std::string terminal, elsewhere;
  };
  const Case cases[] = {
      {"show, replace with a shorter one, clear",
       [](StatusLine& s) {
         s.Show("waiting 10s");
         // The new text is two characters shorter: without the erase after it, the screen would
         // read "waiting 90s".
         s.Show("waiting 9");
         s.Clear();
       },
       "\rwaiting 10s\x1b[K\rwaiting 9\x1b[K\r\x1b[K", ""},
      {"a line written while the status is shown",
       [](StatusLine& s) {
         s.Show("busy");
         s.WriteAbove("line 1\n");
         s.Clear();
         // After Clear no status is held, so this line goes out bare even on a terminal.
         s.WriteAbove("line 2\n");
       },
       "\rbusy\x1b[K\r\x1b[Kline 1\n\rbusy\x1b[K\r\x1b[Kline 2\n", "line 1\nline 2\n"},
      {"nothing shown: clear writes nothing, an empty text shows nothing",
       [](StatusLine& s) {
         s.Clear();
         s.Show("");
         s.WriteAbove("line\n");
       },
       "line\n", "line\n"},
  };
  for (const Case& c : cases) {
    for (bool terminal : {true, false}) {
      Capture out;
      // The flag is passed explicitly because a memory stream is not a terminal and isatty could
      // not turn drawing on.
      StatusLine s(out.file(), terminal);
      c.calls(s);
      EXPECT_EQ(out.text(), terminal ? c.terminal : c.elsewhere) << c.what << (terminal ? " on a terminal" : "");
    }
  }
}

TEST(StatusLineTest, DueKeepsToThePacing) {
  Capture out;
  using std::chrono::hours;
  StatusLine now(out.file(), true, {.first_after = {}, .every = hours(1)});
  EXPECT_TRUE(now.Due());
  now.Show("x");
  EXPECT_FALSE(now.Due());  // an hour between redraws

  StatusLine later(out.file(), true, {.first_after = hours(1), .every = {}});
  EXPECT_FALSE(later.Due());

  StatusLine off(out.file(), false);
  EXPECT_FALSE(off.Due());  // nothing to draw on

  StatusLine unpaced(out.file(), true);
  // With a zero interval a redraw is due again at once, since the steady clock never runs
  // backwards.
  unpaced.Show("x");
  EXPECT_TRUE(unpaced.Due());
}

// Log lines from several threads and status updates reach the output whole,
// the status line always below the last log line.
TEST(StatusLineTest, ConsoleLinesMakeWayForTheStatus) {
  Capture out;
  auto status = std::make_shared<StatusLine>(out.file(), true);
  ConsoleOptions o;
  o.clock = [] { return Instant::Date(2024, 3, 5, 7, 8, 9, 0, Zone::UTC()); };
  Logger logger = NewConsoleLogger(status, o);
  // Shown before the threads start, so every log line finds a status to erase and redraw. All
  // redraws use the same text, so the bytes can be checked whatever order the threads ran in.
  status->Show("waiting");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        logger.Info("line");
        status->Show("waiting");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Called after the joins, so its erase sequence must be the very last bytes.
  status->Clear();
  const std::string line = "2024-03-05T07:08:09.000Z\t\x1b[34mINFO\x1b[0m\tline\n";
  const std::string drawn = "\rwaiting\x1b[K";
  std::string text = out.text();
  int lines = 0;
  ASSERT_EQ(text.substr(0, drawn.size()), drawn);
  text.erase(0, drawn.size());
  // Each pass removes one whole write: a redraw, a log line with its erase and redraw, or the
  // final erase. Bytes interleaved between threads would match none of them.
  while (!text.empty()) {
    if (text.starts_with(drawn)) {
      text.erase(0, drawn.size());
    } else if (text.starts_with("\r\x1b[K" + line + drawn)) {
      // The 4 is the length of the erase sequence: CR, ESC, [ and K.
      text.erase(0, 4 + line.size() + drawn.size());
      ++lines;
    } else {
      // On a mismatch the assertion leaves the test, so the loop cannot run forever on bytes it
      // does not know.
      ASSERT_EQ(text, "\r\x1b[K") << "unexpected bytes";
      text.clear();
    }
  }
  // 4 threads with 50 lines each.
  EXPECT_EQ(lines, 200);
}

}  // namespace
}  // namespace sorvik::log
