/*
 * Checks identifiers against texts worked out by hand, then checks uniqueness under threads and
 * the derivation of the node prefix. Generators built from ExamplePrefix have a known node and
 * start, so their output is fixed; tests of Next() share the process's one default generator and
 * therefore depend on the order in which they run. The DeriveNodePrefix tests swap the global
 * logger for a capturing sink, because the log line shows which source of the node was taken.
 */
#include "logmodel/rowid/rowid.h"

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/log.h"

namespace sorvik::rowid {
namespace {

using std::chrono::sys_days;
using namespace std::chrono;

// 02:42:ac:11:00:02 started at 2024-06-01 12:00:00 UTC.
NodePrefix ExamplePrefix() {
  return NodePrefix({0x02, 0x42, 0xac, 0x11, 0x00, 0x02}, StartStamp(sys_days(year{2024} / June / 1) + hours(12)));
}

TEST(RowIDTest, WorkedExample) {
  // From 2020-01-01 to 2024-06-01 is 1461 + 152 = 1613 days; with the twelve hours that makes
  // 139406400 seconds, here in microseconds.
  EXPECT_EQ(StartStamp(sys_days(year{2024} / June / 1) + hours(12)), 139406400000000u);
  RowID id(ExamplePrefix());
  std::vector<std::string> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(id.NewRowID());
  EXPECT_EQ(ids[0], "0242ac11000280a0cea7a1d91f01");
  EXPECT_EQ(ids[1], "0242ac11000280a0cea7a1d91f02");
  EXPECT_EQ(ids[126], "0242ac11000280a0cea7a1d91f7f");
  // ids[i] carries counter i + 1. Value 127 still fits one byte, 7f; 128 needs two, 80 01, so the
  // text grows by two characters here.
  EXPECT_EQ(ids[127], "0242ac11000280a0cea7a1d91f8001");
  EXPECT_EQ(ids[255], "0242ac11000280a0cea7a1d91f8002");
  for (const std::string& s : ids) {
    EXPECT_THAT(s, testing::MatchesRegex("[0-9a-f]+"));
    // The fixed part is 6 node bytes and 7 stamp bytes, 26 hex characters.
    EXPECT_EQ(s.substr(0, 26), ids[0].substr(0, 26));
  }
}

TEST(RowIDTest, Varints) {
  struct Case {
    uint64_t v;
    std::vector<uint8_t> want;
  };
  // For 300 the low seven bits are 0x2c, written as 0xac with the high bit set, and 300 >> 7
  // leaves 0x02. UINT64_MAX needs ten bytes, which is the full size of buf below.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7f}},
      {128, {0x80, 0x01}},
      {300, {0xac, 0x02}},
      {139406400000000u, {0x80, 0xa0, 0xce, 0xa7, 0xa1, 0xd9, 0x1f}},
      {UINT64_MAX, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
  };
  for (const Case& c : cases) {
    uint8_t buf[10];
    size_t n = PutUvarint(buf, c.v);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.want) << c.v;
  }
}

TEST(RowIDTest, AnyStampFitsThePrefix) {
  // A clock set before 2020 or absurdly far ahead gives longer identifiers,
  // never a buffer overrun.
  RowID far(NodePrefix({1, 2, 3, 4, 5, 6}, UINT64_MAX));
  // Six node bytes and a ten-byte stamp fill all 16 bytes of the prefix; the last 01 is the
  // counter.
  EXPECT_EQ(far.NewRowID(), "010203040506ffffffffffffffffff0101");
  // The negative nanosecond count wraps to a huge unsigned value before the division by 1000,
  // which gives an eight-byte stamp instead of the seven of 2024.
  RowID early(NodePrefix({1, 2, 3, 4, 5, 6}, StartStamp(sys_days(year{2019} / January / 1))));
  EXPECT_THAT(early.NewRowID(), testing::MatchesRegex("010203040506[0-9a-f]+01"));
}

TEST(RowIDTest, ThreadsNeverShareAnIdentifier) {
  RowID id(ExamplePrefix());
  constexpr int kThreads = 8, kPerThread = 20000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread appends to its own vector, so the generator's counter is the only thing they
      // contend for. NewRowID advances it once per identifier, without the blocks that Next()
      // uses.
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(id.NewRowID());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(RowIDTest, DefaultGeneratorWorksWithoutExplicitInit) {
  const std::string a = Next(), b = Next();
  EXPECT_NE(a, b);
  // Cutting two characters removes one counter byte, so this holds while the counters are below
  // 128. It needs the process's first values, 1 and 2; with longer counters the differing low byte
  // would come earlier in the text and remain after the cut.
  EXPECT_EQ(a.substr(0, a.size() - 2), b.substr(0, b.size() - 2));
  EXPECT_THAT(a, testing::MatchesRegex("[0-9a-f]+"));
}

// The counter value of an identifier made with the process's prefix.
uint64_t CounterOf(const std::string& id) {
  const std::string_view prefix = ProcessNodePrefix().hex();
  EXPECT_EQ(id.substr(0, prefix.size()), prefix);
  uint64_t v = 0;
  int shift = 0;
  // Reads one byte per two hex digits and undoes PutUvarint, lowest group first: 80 02 gives 0 | 2
  // << 7 = 256.
  for (size_t i = prefix.size(); i + 1 < id.size(); i += 2) {
    const uint64_t byte = std::stoul(id.substr(i, 2), nullptr, 16);
    // `byte` is 64 bits wide so that shifts of 32 and more, needed from the sixth byte on, are
    // defined.
    v |= (byte & 0x7f) << shift;
    shift += 7;
  }
  return v;
}

// After DefaultGeneratorWorksWithoutExplicitInit, which wants the first
// identifiers of the process.
TEST(RowIDTest, DefaultGeneratorOnThreads) {
  // One thread alone counts up without gaps, across the blocks of values it
  // takes from the shared counter.
  std::vector<uint64_t> alone;
  // A new thread starts with an empty block. Its 300 values take five blocks of 64, and they
  // follow on from each other because no other thread draws from the counter meanwhile; the 20
  // left over are dropped when the thread ends.
  std::thread([&] {
    for (int i = 0; i < 300; ++i) alone.push_back(CounterOf(Next()));
  }).join();
  // The first value is not checked, since it depends on the blocks handed out earlier.
  for (size_t i = 1; i < alone.size(); ++i) ASSERT_EQ(alone[i], alone[i - 1] + 1) << i;

  // Threads side by side never get the same identifier.
  constexpr int kThreads = 8, kPerThread = 5000;
  std::vector<std::vector<std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(Next());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

// Records the lines written through the process-wide logger.
class CapturingSink : public log::Sink {
 public:
  // Holds its own copies, with the fields already rendered as JSON text, so a test can compare
  // them after the call that logged has returned.
  struct Line {
    log::Level level;
    std::string message;
    std::string fields;
  };
  // Debug must be let through, as the line for a found interface is logged at that level.
  bool Enabled(log::Level) const override { return true; }
  void Write(const log::Entry& e) override {
    std::lock_guard<std::mutex> lock(mu);
    std::string fields;
    log::AppendFieldsJSON(fields, e.fields);
    lines.push_back({e.level, std::string(e.message), fields});
  }
  std::mutex mu;
  std::vector<Line> lines;
};

class DeriveNodePrefixTest : public testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<CapturingSink>();
    // Keeps the logger that was in place so that TearDown can restore it; otherwise later tests
    // would go on logging into this sink.
    previous_ = log::ReplaceGlobal(log::Logger(sink_));
  }
  void TearDown() override { log::ReplaceGlobal(previous_); }

  std::shared_ptr<CapturingSink> sink_;
  log::Logger previous_;
};

TEST_F(DeriveNodePrefixTest, TakesFirstInterfaceWithSixByteAddress) {
  // The order decides: lo and tun0 are skipped for having fewer than six bytes, and ib0 wins over
  // eth0 by coming first, although its address is longer than needed. Only its first six bytes go
  // into the prefix.
  std::vector<Interface> listed = {
      {"lo", {}},
      {"tun0", {1, 2, 3, 4}},
      {"ib0", std::vector<uint8_t>(20, 0xab)},
      {"eth0", {0x02, 0x42, 0xac, 0x11, 0x00, 0x02}},
  };
  NodePrefix p = DeriveNodePrefix(listed, sys_days(year{2024} / June / 1) + hours(12));
  EXPECT_EQ(std::vector<uint8_t>(p.bytes().begin(), p.bytes().end()),
            (std::vector<uint8_t>{0xab, 0xab, 0xab, 0xab, 0xab, 0xab, 0x80, 0xa0, 0xce, 0xa7, 0xa1, 0xd9, 0x1f}));
  ASSERT_EQ(sink_->lines.size(), 1u);
  EXPECT_EQ(sink_->lines[0].level, log::Level::kDebug);
  EXPECT_EQ(sink_->lines[0].message, "Found hardware interface for uuid prefix");
  std::string addr;
  for (int i = 0; i < 20; ++i) addr += "ab";  // the whole address, not just six bytes
  EXPECT_EQ(sink_->lines[0].fields, R"({"ifName": "ib0", "addr": ")" + addr + R"("})");
}

TEST_F(DeriveNodePrefixTest, FallsBackToRandomNode) {
  const auto now = sys_days(year{2024} / June / 1) + hours(12);
  struct Case {
    ErrorOr<std::vector<Interface>> listed;
    std::string error;
  };
  // Two listings without a usable address and one failed listing; the failure's own message must
  // reach the log, not the generic one.
  const Case cases[] = {
      {std::vector<Interface>{{"lo", {}}, {"tun0", {10, 0, 0, 1}}}, "no valid interface found"},
      {std::vector<Interface>{}, "no valid interface found"},
      {Error::New("route ip+net: permission denied"), "route ip+net: permission denied"},
  };
  std::set<std::vector<uint8_t>> nodes;
  for (const Case& c : cases) {
    // The sink lives for the whole test, so the previous case's line has to go before counting.
    sink_->lines.clear();
    NodePrefix p = DeriveNodePrefix(c.listed, now);
    ASSERT_EQ(p.bytes().size(), 13u);
    // Keeps the node bytes alone, as the stamp is the same for all cases.
    nodes.insert(std::vector<uint8_t>(p.bytes().begin(), p.bytes().begin() + 6));
    ASSERT_EQ(sink_->lines.size(), 1u);
    EXPECT_EQ(sink_->lines[0].level, log::Level::kError);
    EXPECT_EQ(sink_->lines[0].message, "Could not find hardware interface, generating random addr for uuid prefix");
    EXPECT_EQ(sink_->lines[0].fields, R"({"error": ")" + c.error + R"("})");
  }
  EXPECT_EQ(nodes.size(), 3u);  // random, not a fixed fallback
}

}  // namespace
}  // namespace sorvik::rowid
