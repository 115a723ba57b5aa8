/*
 * Checks the line parser end to end: lines are decoded into a small record type, the results are
 * inspected, and some are marshalled to confirm the finished row. The shared fixture builds
 * factories with a fixed row identifier and clock so that whole rows can be compared as text; some
 * tests replace those settings or start from a bare factory to reach the defaults. An Error
 * converts to true when set, so EXPECT_FALSE on a returned Error means success. Further tests
 * cover long lines, recovery after bad input, result reuse and plain-function factories.
 */
#include "logmodel/rows/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logmodel/null/null.h"
#include "logmodel/rows/rows.h"
#include "logmodel/rows/testinit.h"

namespace sorvik::rows {

using sorviklog::CoreFields;
using sorviklog::Result;

// Name is the one field with a required rule, so leaving it out of a line is how the tests reach a
// validation failure. The nullable Count and Addr let them tell an absent value from a zero or
// empty one.
struct LineEvent {
  std::string Name;
  null::Int64 Count;
  null::String Addr;
  Instant When;
  std::vector<std::string> Tags;
};
SORVIK_RECORD(LineEvent, "rowstest", (Name, R"(json:"name" validate:"required")"), (Count, R"(json:"count")"),
              (Addr, R"(json:"addr" sorvik:"ip")"), (When, R"(json:"when" tcodec:"rfc3339" event_time:"true")"),
              (Tags, R"(json:"tags")"));

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class ParserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::InitForRows(); }

  static JSONParserFactory Factory() {
    JSONParserFactory f;
    f.LogType = "Test.Line";
    f.Version = 7;
    f.NewEvent = [] { return Any::Of(LineEvent{}); };
    f.NextRowID = [] { return std::string("rid"); };
    // The clock runs one hour ahead of UTC, so a parse time kept without conversion would be
    // noticed: 03:04:05 here must be stamped as 02:04:05 UTC.
    f.Now = [] { return Instant::Date(2024, 1, 2, 3, 4, 5, 0, Zone::Fixed("", 3600)); };
    return f;
  }

  static std::unique_ptr<LogParser> Parser(const JSONParserFactory& f) {
    auto p = f.NewParser(Any());
    EXPECT_TRUE(p.ok());
    return std::move(*p);
  }
};

TEST_F(ParserTest, ParsesOneLineIntoOneStampedResult) {
  auto parser = Parser(Factory());
  // The text after the first object is broken JSON, yet the parse succeeds: decoding stops at the
  // end of the first value.
  auto results =
      parser->ParseLog(R"({"name":"n","count":"12","addr":"10.0.0.1","when":"2024-01-01T00:00:00+01:00"} {"ignored")");
  ASSERT_TRUE(results.ok()) << results.error().message();
  ASSERT_EQ(results->size(), 1u);
  Result& r = (*results)[0];
  EXPECT_EQ(r.CoreFields.SorvikLogType, "Test.Line");
  EXPECT_EQ(r.CoreFields.SorvikSchemaVersion, 7);
  EXPECT_EQ(r.CoreFields.SorvikRowID, "rid");
  EXPECT_TRUE(r.CoreFields.SorvikParseTime.Zone().IsUTC());
  EXPECT_EQ(r.CoreFields.SorvikParseTime, Instant::Date(2024, 1, 2, 2, 4, 5, 0, Zone::UTC()));
  // Parsing leaves the event time unset; it is filled from the event's tagged field when the row
  // is encoded below.
  EXPECT_TRUE(r.CoreFields.SorvikEventTime.IsZero());
  const LineEvent* e = r.Event.As<LineEvent>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name, "n");
  EXPECT_EQ(e->Count, null::FromInt64(12));

  // The whole hot path: the row carries the event time and the indicator.
  auto row = JSON().Marshal(ConstValueRef::Of(r));
  ASSERT_TRUE(row.ok());
  // The event's own time keeps its +01:00 offset, while s_event_time is the same moment in UTC,
  // 23:00 on the day before. The count arrived as the text "12" and leaves as a number, and the
  // empty tags are omitted.
  EXPECT_EQ(*row, R"({"name":"n","count":12,"addr":"10.0.0.1","when":"2024-01-01T00:00:00+01:00",)"
                  R"("s_log_type":"Test.Line","s_row_id":"rid","s_schema_version":7,)"
                  R"("s_event_time":"2023-12-31T23:00:00Z","s_parse_time":"2024-01-02T02:04:05Z",)"
                  R"("s_any_ip_addresses":["10.0.0.1"]})");
}

TEST_F(ParserTest, DefaultsFromTheFactory) {
  JSONParserFactory f;
  f.NewEvent = [] { return Any::Of(LineEvent{}); };
  auto parser = Parser(f);
  Instant before = Instant::Now();
  auto a = parser->ParseLog(R"({"name":"x"})");
  auto b = parser->ParseLog(R"({"name":"y"})");
  ASSERT_TRUE(a.ok() && b.ok());
  const CoreFields& ca = (*a)[0].CoreFields;
  EXPECT_EQ(ca.SorvikLogType, "");
  EXPECT_EQ(ca.SorvikSchemaVersion, 0);
  EXPECT_FALSE(ca.SorvikRowID.empty());
  EXPECT_NE(ca.SorvikRowID, (*b)[0].CoreFields.SorvikRowID);
  EXPECT_FALSE(ca.SorvikParseTime.Before(before.Truncate(Duration(1000000000))));
  EXPECT_TRUE(ca.SorvikParseTime.Zone().IsUTC());

  // Validation: the default is the package validator; a lenient Validate
  // lets anything decoded through.
  auto missing = parser->ParseLog(R"({"count":1})");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), StartsWith(R"(log event "" validation failed: )"));
  EXPECT_THAT(missing.error().message(), HasSubstr("Name"));
  f.Validate = [](const Any&) { return Error(); };
  EXPECT_TRUE(Parser(f)->ParseLog(R"({"count":1})").ok());
  // A null line decodes without error and leaves the name empty; it gets through here because this
  // Validate accepts everything.
  EXPECT_TRUE(Parser(f)->ParseLog("null").ok());
}

TEST_F(ParserTest, LongLinesWithSmallBuffers) {
  std::string name(5000, 'x');
  std::string line = R"({"tags":[)";
  for (int i = 0; i < 300; ++i) line += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
  line += R"(],"name":")" + name + R"("})";
  // The line is about 7000 bytes. Sizes 0 and 100 are raised to 512 and, like 512 itself, stream
  // it in pieces; 65536 holds it whole, so it is read in place. Both routes must give the same
  // event.
  for (Int size : {Int{0}, Int{100}, Int{512}, Int{1 << 16}}) {
    JSONParserFactory f = Factory();
    f.ReadBufferSize = size;
    // The temporary parser is destroyed at the end of this statement, so the checks below also
    // need the event to outlive it.
    auto results = Parser(f)->ParseLog(line);
    ASSERT_TRUE(results.ok()) << size << ": " << results.error().message();
    const LineEvent* e = (*results)[0].Event.As<LineEvent>();
    EXPECT_EQ(e->Name, name);
    EXPECT_EQ(e->Tags.size(), 300u);
  }
}

TEST_F(ParserTest, BadLinesFailAndTheParserGoesOn) {
  auto parser = Parser(Factory());
  // Brackets nested 100000 deep must come back as an ordinary error, not exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string bad_utf8 = "{\"name\":\"\xff\xfe\"}";
  struct Case {
    std::string line;
    bool ok;
  };
  // Each failing case breaks while being read, not in validation, which is why one message prefix
  // fits them all. The last two pass: bytes that are not valid UTF-8 are tolerated, a null count
  // and an unknown member are accepted, and the number 12.50 is taken for a text field.
  const Case cases[] = {
      {"not json", false},
      {"", false},
      {R"({"name":"x")", false},
      {R"({"name":"x","count":99999999999999999999999})", false},
      {R"({"name":"x","count":{}})", false},
      {R"({"name":1})", false},
      {R"({"name":"x","when":"yesterday"})", false},
      {R"({"name":"x","tags":"a"})", false},
      {R"({"name":"x","addr":[1]})", false},
      {R"({"name":"x","count":1e400})", false},
      {deep, false},
      {R"([1,2])", false},
      {bad_utf8, true},
      {R"({"name":"x","count":null,"addr":12.50,"unknown":{"a":[1,{"b":null}]}})", true},
  };
  for (const Case& c : cases) {
    auto r = parser->ParseLog(c.line);
    EXPECT_EQ(r.ok(), c.ok) << c.line.substr(0, 80) << " -> " << (r.ok() ? "ok" : r.error().message().substr(0, 200));
    if (!c.ok && !r.ok()) {
      EXPECT_THAT(r.error().message(), StartsWith(R"(failed to read "Test.Line" JSON event: )"))
          << c.line.substr(0, 80);
    }
    // The next line on the same parser is read afresh.
    auto next = parser->ParseLog(R"({"name":"fine"})");
    ASSERT_TRUE(next.ok()) << "after " << c.line.substr(0, 80) << ": " << next.error().message();
    EXPECT_EQ((*next)[0].Event.As<LineEvent>()->Name, "fine");
  }
}

// Line after line into one list whose result is reused, with events made by
// Any::New (whose records are reused once released): nothing of an earlier
// line or of the caller's edits shows in a later result, and a failed line
// leaves the list empty.
TEST_F(ParserTest, ParseLogIntoReusesTheResultAndNothingCarriesOver) {
  JSONParserFactory f = Factory();
  f.NewEvent = [] { return Any::New(TypeOf<LineEvent>()); };
  f.NextRowID = nullptr;  // the default generator, which writes into the reused text
  auto parser = Parser(f);
  std::vector<Result> out(3);  // extra results are dropped
  std::string last_row_id;
  for (int round = 0; round < 3; ++round) {
    ASSERT_FALSE(parser->ParseLogInto(
        R"({"name":"full","count":"5","addr":"10.0.0.1","when":"2024-01-01T00:00:00Z","tags":["x","y"]})", out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Event.As<LineEvent>()->Tags.size(), 2u);
    // What a caller may leave on a result it was given.
    out[0].CoreFields.SorvikSourceID = "source";
    out[0].CoreFields.SorvikSourceLabel = "label";
    out[0].CoreFields.SorvikSourceFile = Ref<sorviklog::SourceFile>(sorviklog::SourceFile{"b", "k"});
    out[0].CoreFields.SorvikLogType = "Changed";
    out[0].WriteValue(sorviklog::FieldID(1), "v");

    ASSERT_FALSE(parser->ParseLogInto(R"({"name":"bare"})", out));
    ASSERT_EQ(out.size(), 1u);
    const LineEvent* e = out[0].Event.As<LineEvent>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, "bare");
    EXPECT_FALSE(e->Count.Exists);
    EXPECT_FALSE(e->Addr.Exists);
    EXPECT_EQ(e->Addr.Value, "");
    EXPECT_TRUE(e->When.IsZero());
    EXPECT_TRUE(e->Tags.empty());
    const sorviklog::CoreFields& core = out[0].CoreFields;
    EXPECT_EQ(core.SorvikLogType, "Test.Line");
    EXPECT_EQ(core.SorvikSourceID, "");
    EXPECT_EQ(core.SorvikSourceLabel, "");
    EXPECT_FALSE(core.SorvikSourceFile);
    EXPECT_EQ(out[0].Values(), nullptr);
    EXPECT_EQ(out[0].ParsedEvent, nullptr);
    // On the first round this shows that the identifier is not empty; on later rounds, that it
    // differs from the previous round's although the result is reused.
    EXPECT_NE(core.SorvikRowID, last_row_id);
    last_row_id = core.SorvikRowID;
    auto row = JSON().Marshal(ConstValueRef::Of(out[0]));
    ASSERT_TRUE(row.ok());
    // Finding s_log_type directly after name shows that the absent count, address, time and tags
    // were all left out.
    EXPECT_THAT(*row, StartsWith(R"({"name":"bare","s_log_type":"Test.Line",)"));
    EXPECT_THAT(*row, Not(HasSubstr("s_source")));
  }
  // This line decodes but lacks the required name, so it fails in validation, and the result
  // already in the list must go too.
  Error err = parser->ParseLogInto(R"({"count":1})", out);
  EXPECT_THAT(err.message(), StartsWith(R"(log event "Test.Line" validation failed: )"));
  EXPECT_TRUE(out.empty());
  ASSERT_FALSE(parser->ParseLogInto(R"({"name":"again"})", out));
  EXPECT_EQ(out[0].Event.As<LineEvent>()->Name, "again");

  // A parser with only ParseLog replaces the list through it.
  struct Fixed final : LogParser {
    ErrorOr<std::vector<Result>> ParseLog(std::string_view line) override {
      if (line.empty()) return Error::New("empty");
      return std::vector<Result>(2);
    }
  } fixed;
  EXPECT_FALSE(fixed.ParseLogInto("x", out));
  // The default keeps both results: trimming the list to one is particular to the JSON parser.
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(fixed.ParseLogInto("", out).message(), "empty");
  EXPECT_TRUE(out.empty());
}

TEST_F(ParserTest, MissingEventFunctionAndFactoryFunc) {
  JSONParserFactory f;
  f.LogType = "T";
  // Making the parser succeeds without NewEvent; the lack shows up as an error when a line is
  // parsed.
  auto r = Parser(f)->ParseLog("{}");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message(), StartsWith(R"(failed to read "T" JSON event: )"));

  int calls = 0;
  FactoryFunc ff([&](const Any& params) -> ErrorOr<std::unique_ptr<LogParser>> {
    ++calls;
    if (params.empty()) return Error::New("no params");
    return Factory().NewParser(params);
  });
  EXPECT_FALSE(ff.NewParser(Any()).ok());
  EXPECT_TRUE(ff.NewParser(Any::Of(1)).ok());
  EXPECT_EQ(calls, 2);
}

TEST_F(ParserTest, ValidatorAppliesRulesToNullableValues) {
  auto v = NewValidator();
  LineEvent present;
  present.Name = "x";
  // Count and Addr are absent here, which passes as neither carries a required rule; the empty
  // event fails for its missing name.
  EXPECT_FALSE(v->Struct(present));
  EXPECT_TRUE(v->Struct(LineEvent{}));
  EXPECT_FALSE(ValidateStruct(Any::Of(present)));
  EXPECT_TRUE(ValidateStruct(Any::Of(LineEvent{})));
}

}  // namespace
}  // namespace sorvik::rows
