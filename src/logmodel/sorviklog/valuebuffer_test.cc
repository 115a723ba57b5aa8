/*
 * Tests ValueBuffer from first write through Reset and reuse, then the pool that hands buffers
 * out, and last the capability that lets a described record type write its own values. Much of it
 * turns on the difference between a field without a list and a field whose list Reset has emptied:
 * Inspect and WriteValuesTo still show the second, while Fields and Get treat both as empty.
 */
#include "logmodel/sorviklog/valuebuffer.h"

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logmodel/sorviklog/testutil.h"

namespace sorvik::sorviklog {

namespace writerto {
// A record that writes its own values.
struct Login {
  std::string User;
  // The constant "shared" beside User lets the last test see that this method ran, since the field
  // alone would give one value.
  void WriteValuesTo(ValueWriter& w) const { w.WriteValues(kFieldUsername, {User, "shared"}); }
};
SORVIK_RECORD(Login, "writerto", (User));
}  // namespace writerto

namespace {

using testing::Recorder;
using W = Recorder::Write;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ValueBufferTest, WritesDeduplicateAndDropEmpties) {
  ValueBuffer buf;
  EXPECT_TRUE(buf.IsEmpty());
  // Stores "b" and "a": the empty text is skipped, and the second "b" is found in the list. The
  // next call then adds just "c".
  buf.WriteValues(1, {"b", "", "a", "b"});
  buf.WriteValues(1, {"a", "c"});
  buf.WriteValue(2, "x");
  EXPECT_FALSE(buf.IsEmpty());
  EXPECT_TRUE(buf.Contains(1, "c"));
  EXPECT_FALSE(buf.Contains(1, ""));
  EXPECT_FALSE(buf.Contains(3, "a"));
  EXPECT_THAT(buf.Get(1), ElementsAre("a", "b", "c"));
  EXPECT_THAT(buf.Get(3), IsEmpty());
  EXPECT_THAT(buf.Fields(), ElementsAre(1, 2));
  // Byte order, not collation: upper case and high bytes sort as bytes.
  buf.WriteValues(4, {"\xc3\xa9", "b", "B", "a"});
  // Bytes compare as unsigned, so 0xc3 sorts after "b" and not before "B".
  EXPECT_THAT(buf.Get(4), ElementsAre("B", "a", "b", "\xc3\xa9"));
}

// A list is created at the first non-empty value, so empty texts or an empty call leave no trace
// in Inspect.
TEST(ValueBufferTest, ACallThatAddsNothingChangesNothing) {
  ValueBuffer buf;
  buf.WriteValues(1, {"", ""});
  buf.WriteValues(2, {});
  EXPECT_TRUE(buf.IsEmpty());
  EXPECT_THAT(buf.Fields(), IsEmpty());
  EXPECT_THAT(buf.Inspect(), IsEmpty());  // no list was made

  buf.WriteValue(1, "a");
  buf.Reset();
  buf.WriteValue(1, "");
  // The list for field 1 survives the Reset, yet an empty text still does not mark the buffer as
  // changed.
  EXPECT_TRUE(buf.IsEmpty());
}

TEST(ValueBufferTest, ResetKeepsFieldsButNoValues) {
  ValueBuffer buf;
  buf.WriteValues(5, {"long value that does not fit in a short string", "x"});
  buf.WriteValue(9, "arn");
  buf.Reset();
  EXPECT_TRUE(buf.IsEmpty());
  EXPECT_THAT(buf.Fields(), IsEmpty());
  // "x" is still in its slot, but the list's size is 0 and lookups stop there.
  EXPECT_FALSE(buf.Contains(5, "x"));  // stale storage is not a value
  std::map<FieldID, std::vector<std::string>> want{{5, {}}, {9, {}}};
  EXPECT_EQ(buf.Inspect(), want);

  Recorder rec;
  buf.WriteValuesTo(rec);
  // One call per kept list, 5 and 9, although both are empty.
  EXPECT_EQ(rec.calls, 2);
  EXPECT_THAT(rec.writes, IsEmpty());

  // The reused storage takes new values, old ones are not mistaken for them.
  buf.WriteValues(5, {"x", "y"});
  // Reset also cleared the class bits, so "x" counts as new. It overwrites the long text in the
  // first slot, and "y" overwrites the old "x".
  EXPECT_THAT(buf.Get(5), ElementsAre("x", "y"));
  EXPECT_THAT(buf.Fields(), ElementsAre(5));
}

TEST(ValueBufferTest, WriteValuesToCopiesEveryField) {
  ValueBuffer src;
  src.WriteValues(1, {"b", "a"});
  src.WriteValue(12, "u");
  ValueBuffer dst;
  // Already holds "a", so the copy must merge into the list and not repeat it.
  dst.WriteValue(1, "a");
  src.WriteValuesTo(dst);
  EXPECT_THAT(dst.Get(1), ElementsAre("a", "b"));
  EXPECT_THAT(dst.Get(12), ElementsAre("u"));

  // Many values go in one call.
  ValueBuffer big;
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back(std::to_string(i));
  // 40 values exceed the 16 views WriteValues keeps inline, so this takes the heap path, still as
  // one call.
  big.WriteValues(2, std::span<const std::string>(many));
  Recorder rec;
  big.WriteValuesTo(rec);
  EXPECT_EQ(rec.calls, 1);
  EXPECT_EQ(rec.writes.size(), 40u);
}

TEST(ValueBufferTest, ForEachSortedVisitsFieldsWithValues) {
  ValueBuffer buf;
  buf.WriteValues(3, {"z", "y"});
  buf.WriteValue(1, "a");
  buf.WriteValue(7, "q");
  buf.Reset();
  buf.WriteValue(1, "b");
  buf.WriteValues(3, {"d", "c"});
  std::vector<W> seen;
  buf.ForEachSorted([&](FieldID f, std::span<const std::string> values) {
    for (const std::string& v : values) seen.emplace_back(f.value(), v);
  });
  // Field 3 comes before 1 although 1 was written first after the Reset: the order dates from the
  // first writes. Field 7 has no values now and is skipped.
  EXPECT_THAT(seen, ElementsAre(W{3, "c"}, W{3, "d"}, W{1, "b"}));
}

TEST(ValueBufferTest, PoolHandsOutBlankBuffers) {
  auto buf = BlankValueBuffer();
  ASSERT_NE(buf, nullptr);
  buf->WriteValue(1, "10.0.0.1");
  ValueBuffer* raw = buf.get();
  Recycle(std::move(buf));
  Recycle(nullptr);
  auto again = BlankValueBuffer();
  // On one thread the recycled buffer waits in the thread's own spare slot and is the next one
  // handed out. Recycling null in between does not disturb it.
  EXPECT_EQ(again.get(), raw);
  EXPECT_TRUE(again->IsEmpty());
  EXPECT_THAT(again->Fields(), IsEmpty());
  Recycle(std::move(again));
}

TEST(ValueBufferTest, PoolIsSafeAcrossThreads) {
  constexpr int kThreads = 8, kRounds = 2000;
  std::vector<std::thread> threads;
  // Workers count mismatches here, and the main thread reads the total once they are joined.
  std::atomic<int> mixed{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mixed] {
      const std::string mine = "thread-" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        auto buf = BlankValueBuffer();
        if (!buf->IsEmpty()) ++mixed;
        buf->WriteValues(1, {mine, mine + "-x"});
        // Exactly this thread's two texts must be present; "thread-3" sorts before "thread-3-x",
        // so it comes first.
        if (buf->Fields().size() != 1 || buf->Get(1).size() != 2 || buf->Get(1)[0] != mine) ++mixed;
        Recycle(std::move(buf));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mixed.load(), 0);
}

TEST(ValueWriterToTest, CapabilityOnDescribedTypes) {
  // Must run before the registration below, since it checks that a described type has no form by
  // default.
  EXPECT_EQ(ValueWriterToOf(TypeOf<writerto::Login>()), nullptr);
  RegisterValueWriterTo<writerto::Login>();
  const ValueWriterToForm* form = ValueWriterToOf(TypeOf<writerto::Login>());
  ASSERT_NE(form, nullptr);
  // Registering Login does not extend to Ref<Login>, which is a type of its own.
  EXPECT_EQ(ValueWriterToOf(TypeOf<Ref<writerto::Login>>()), nullptr);
  EXPECT_EQ(ValueWriterToOf(TypeOf<std::string>()), nullptr);
  writerto::Login login{"alice"};
  ValueBuffer buf;
  form->write_values_to(&login, buf);
  EXPECT_THAT(buf.Get(kFieldUsername), ElementsAre("alice", "shared"));
}

}  // namespace
}  // namespace sorvik::sorviklog
