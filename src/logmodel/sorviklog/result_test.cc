/*
 * Checks how results are built, how they collect indicator values and how parsed JSON objects are
 * kept. The builder tests run once with the default functions and once with replaced ones, so that
 * the stamped fields, the call order and the change to UTC can each be seen. The buffer tests rely
 * on a Result having no value buffer until its first write. The last test runs the default row ID
 * generator from several threads at once.
 */
#include "logmodel/sorviklog/result.h"

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "logmodel/sorviklog/testutil.h"

namespace sorvik::sorviklog {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

class ResultTest : public ::testing::Test {
 protected:
  // Runs before each test of this fixture. ParsedObjectTest below is a plain TEST and does not go
  // through it.
  void SetUp() override { testing::EnsureInit(); }
};

TEST_F(ResultTest, DefaultBuilderStampsRowIDAndParseTime) {
  ResultBuilder builder;
  // The default clock cannot be fixed, so it is read on both sides of the calls and the parse time
  // must fall between the two readings. The checks use "not before" and "not after", so equal
  // readings pass too.
  Instant before = Instant::Now();
  Result a = builder.BuildResult("AWS.CloudTrail", 3, Any::Of(std::string("event")));
  Result b = builder.BuildResult("AWS.CloudTrail", 3, Any());
  Instant after = Instant::Now();

  EXPECT_EQ(a.CoreFields.SorvikLogType, "AWS.CloudTrail");
  EXPECT_EQ(a.CoreFields.SorvikSchemaVersion, 3);
  EXPECT_THAT(a.CoreFields.SorvikRowID, MatchesRegex("[0-9a-f]{28,}"));
  EXPECT_NE(a.CoreFields.SorvikRowID, b.CoreFields.SorvikRowID);
  EXPECT_FALSE(a.CoreFields.SorvikParseTime.Before(before));
  EXPECT_FALSE(a.CoreFields.SorvikParseTime.After(after));
  EXPECT_TRUE(a.CoreFields.SorvikParseTime.Zone().IsUTC());
  EXPECT_TRUE(a.CoreFields.SorvikEventTime.IsZero());
  ASSERT_NE(a.Event.As<std::string>(), nullptr);
  EXPECT_EQ(*a.Event.As<std::string>(), "event");
  EXPECT_TRUE(b.Event.empty());
  // Building a result writes no values, so Values() is still null here and callers must test it
  // before use.
  EXPECT_EQ(a.Values(), nullptr);
  EXPECT_EQ(a.ParsedEvent, nullptr);
  EXPECT_TRUE(a.CoreFields.SorvikSourceID.empty());
  EXPECT_FALSE(a.CoreFields.SorvikSourceFile);
}

TEST_F(ResultTest, BuilderFunctionsAreCalledInOrderAndTimesStoredInUTC) {
  std::vector<std::string> calls;
  // Both instants carry zones other than UTC, so a missing conversion would show: 05:06:07 at +2
  // hours is 03:06:07Z, and 09:00 at -5 hours is 14:00Z.
  Instant event = Instant::Date(2021, 3, 4, 5, 6, 7, 0, Zone::Fixed("", 2 * 3600));
  Instant now = Instant::Date(2021, 3, 4, 9, 0, 0, 0, Zone::Fixed("X", -5 * 3600));
  // Designated initializers must follow the order of the struct's members, which differs from the
  // order of the calls. The lambdas hold references to calls, now and event, so these must outlive
  // the builder.
  ResultBuilder builder{
      .NextRowID =
          [&] {
            calls.push_back("row");
            return std::string("row-1");
          },
      .Now =
          [&] {
            calls.push_back("now");
            return now;
          },
      .EventTime =
          [&] {
            calls.push_back("event");
            return event;
          },
  };
  Result r = builder.BuildResult("T", 0, Any());
  EXPECT_THAT(calls, ElementsAre("event", "row", "now"));
  EXPECT_EQ(r.CoreFields.SorvikRowID, "row-1");
  EXPECT_TRUE(r.CoreFields.SorvikEventTime.Equal(event));
  EXPECT_TRUE(r.CoreFields.SorvikEventTime.Zone().IsUTC());
  EXPECT_EQ(r.CoreFields.SorvikEventTime.FormatRFC3339(), "2021-03-04T03:06:07Z");
  EXPECT_EQ(r.CoreFields.SorvikParseTime.FormatRFC3339(), "2021-03-04T14:00:00Z");
}

TEST_F(ResultTest, BuildParsedResultCopiesTheTemplatesStandardFields) {
  ResultBuilder builder;
  builder.NextRowID = [] {
    ADD_FAILURE() << "builder functions are not used";
    return std::string();
  };
  Result tmpl;
  tmpl.CoreFields.SorvikSourceLabel = "label";
  tmpl.CoreFields.SorvikSchemaVersion = 7;
  tmpl.CoreFields.SorvikSourceFile = Ref<SourceFile>(SourceFile{"bucket", "key"});
  // The event and the value written next are there to be left behind: only the standard fields may
  // reach the new result.
  tmpl.Event = Any::Of(std::string("ignored"));
  tmpl.WriteValue(kFieldIPAddress, "10.0.0.1");

  auto object = std::make_shared<const ParsedObject>(*ParsedObject::Parse(R"({"a":1})"));
  Result r = builder.BuildParsedResult(tmpl, object);
  EXPECT_EQ(r.CoreFields.SorvikSourceLabel, "label");
  EXPECT_EQ(r.CoreFields.SorvikSchemaVersion, 7);
  ASSERT_TRUE(r.CoreFields.SorvikSourceFile);
  EXPECT_EQ(*r.CoreFields.SorvikSourceFile, (SourceFile{"bucket", "key"}));
  // Compares pointers: the result shares the caller's object rather than holding a copy.
  EXPECT_EQ(r.ParsedEvent, object);
  EXPECT_TRUE(r.Event.empty());
  EXPECT_EQ(r.Values(), nullptr);
}

TEST_F(ResultTest, FirstWriteCreatesTheResultsOwnBuffer) {
  Result r;
  // Two empty values store nothing, yet the buffer now exists, so a non-null Values() does not
  // mean that there are values.
  r.WriteValues(kFieldEmail, {"", ""});
  ASSERT_NE(r.Values(), nullptr);
  EXPECT_TRUE(r.Values()->IsEmpty());
  // Three values go in and two come out, because the repeated one is kept once.
  r.WriteValues(kFieldEmail, {"a@x", "a@x", "b@x"});
  EXPECT_THAT(r.Values()->Get(kFieldEmail), ElementsAre("a@x", "b@x"));

  // Copies get their own buffer with the same values.
  Result copy = r;
  // Writing to the copy alone shows that the buffers are separate: r keeps two values while the
  // copy has three.
  copy.WriteValue(kFieldEmail, "c@x");
  EXPECT_THAT(r.Values()->Get(kFieldEmail), ElementsAre("a@x", "b@x"));
  EXPECT_THAT(copy.Values()->Get(kFieldEmail), ElementsAre("a@x", "b@x", "c@x"));
}

TEST_F(ResultTest, OwnJSONHooksFail) {
  Result r;
  ErrorOr<std::string> out = r.MarshalJSON();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), ErrResultMarshal());
  EXPECT_EQ(r.UnmarshalJSON("{}"), ErrResultUnmarshal());

  // Reaches the hooks through the type's descriptor, as a codec would, instead of through the
  // member functions.
  const JsonForm* form = TypeOf<Result>()->Get<JsonForm>(kJsonFormCapability);
  ASSERT_NE(form, nullptr);
  std::string text;
  EXPECT_EQ(form->marshal(&r, &text).message(),
            "sorviklog.Result can only be marshaled with the reflective JSON codec");
  EXPECT_EQ(form->unmarshal(&r, "{}").message(),
            "sorviklog.Result can only be unmarshaled with the reflective JSON codec");
}

TEST_F(ResultTest, AttachedValueWriter) {
  Result r;
  ValueBuffer buf;
  testing::Recorder rec;
  int other = 0;
  EXPECT_EQ(AttachedValueWriter(jsonio::Attachment::Of(&r)), &r);
  EXPECT_EQ(AttachedValueWriter(jsonio::Attachment::Of(&buf)), &buf);
  // The cast makes this a plain ValueWriter pointer, the third kind the lookup accepts besides
  // Result and ValueBuffer.
  EXPECT_EQ(AttachedValueWriter(jsonio::Attachment::Of(static_cast<ValueWriter*>(&rec))), &rec);
  EXPECT_EQ(AttachedValueWriter(jsonio::Attachment::Of(&other)), nullptr);
  EXPECT_EQ(AttachedValueWriter(jsonio::Attachment()), nullptr);
}

TEST(ParsedObjectTest, KeepsACompactCopyOfValidObjects) {
  const struct {
    const char* in;
    const char* want;  // null: rejected
  } cases[] = {
      {" { \"a\" : [1, 2 ,{ }],\n\t\"s\": \"x y\\\" z \" } ", R"({"a":[1,2,{}],"s":"x y\" z "})"},
      {"{}", "{}"},
      {R"({"k":"\u00e9\\"})", R"({"k":"\u00e9\\"})"},
      {"[1]", nullptr},
      {"\"s\"", nullptr},
      {"", nullptr},
      {"{\"a\":1} {}", nullptr},
      {"{\"a\":1", nullptr},
      {"{\"a\":01}", nullptr},
  };
  for (const auto& c : cases) {
    ErrorOr<ParsedObject> got = ParsedObject::Parse(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.ok()) << c.in;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->JSON(), c.want);
    // Starts with "x" to prove that AppendTo adds to the text and does not replace it.
    std::string out = "x";
    got->AppendTo(out);
    EXPECT_EQ(out, std::string("x") + c.want);
  }
}

TEST_F(ResultTest, ThreadsBuildingResultsNeverShareARowID) {
  constexpr int kThreads = 8, kPerThread = 5000;
  ResultBuilder builder;  // the process-wide generator, rowid::Next
  // Sized before the threads start, so each thread touches only its own inner vector and no lock
  // is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value because it changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) ids[t].push_back(builder.NewRowID());
    });
  }
  for (std::thread& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // A set drops repeats, so its size reaches 8 * 5000 = 40000 only if no two IDs are equal.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace sorvik::sorviklog
