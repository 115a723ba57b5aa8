/*
 * Encodes events built from small test records into rows and checks the exact JSON and the state
 * left in each Result. The fixture runs the package initialisation and builds results with a fixed
 * row ID and clock, so expected rows can be written as literal text. Encoding changes the Result
 * it is given: it stores an event time and may collect values, so several tests inspect the Result
 * after its row. The remaining tests hand raw messages to an extractor and check tag parsing
 * without encoding a row.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/jsonio/reader.h"
#include "logmodel/null/null.h"
#include "logmodel/rows/encoding_internal.h"
#include "logmodel/rows/rows.h"
#include "logmodel/rows/testinit.h"

namespace sorvik::rows {

using sorviklog::kFieldAWSAccountID;
using sorviklog::kFieldAWSTag;
using sorviklog::kFieldDomainName;
using sorviklog::kFieldEmail;
using sorviklog::kFieldIPAddress;
using sorviklog::ParsedObject;
using sorviklog::RegisterValueWriterTo;
using sorviklog::Result;
using sorviklog::ResultBuilder;
using sorviklog::SourceFile;
using sorviklog::ValueBuffer;
using sorviklog::ValueWriter;

// The text fields cover the shapes the indicator encoders can read: a nullable string, a list, a
// reference, a list of references and a byte list. The last field carries an event-time mark
// although it is no Instant, so its encoder is kept as it is.
struct RowEvent {
  std::string Name;
  null::String SourceIP;
  null::String OtherIP;
  std::vector<std::string> ARNs;
  Ref<std::string> Host;
  std::vector<Ref<std::string>> Hosts;
  std::vector<uint8_t> Raw;
  Instant First;
  Instant Second;
  std::string NotATime;
};
// The tag " ip ,nope" is split at the comma and trimmed, which gives "ip" and "nope". Only names
// with a registered scanner count, so the field is scanned for addresses alone.
SORVIK_RECORD(RowEvent, "rowstest", (Name, R"(json:"name")"), (SourceIP, R"(json:"srcIP" sorvik:"ip")"),
              (OtherIP, R"(json:"dstIP" sorvik:" ip ,nope")"), (ARNs, R"(json:"arns" sorvik:"aws_arn")"),
              (Host, R"(json:"host" sorvik:"domain")"), (Hosts, R"(json:"hosts" sorvik:"domain")"),
              (Raw, R"(json:"raw" sorvik:"aws_tag")"), (First, R"(json:"first" tcodec:"rfc3339" event_time:"true")"),
              (Second, R"(json:"second" tcodec:"rfc3339" event_time:"T")"),
              (NotATime, R"(json:"nat" event_time:"true" sorvik:"ip")"));

// Nothing the codec writes: an empty object.
struct Empty {
  int hidden = 0;
};
SORVIK_RECORD(Empty, "rowstest", (hidden));

// A field whose time codec replaces the encoder after the event-time mark
// was put on it.
struct UnixEvent {
  Instant When;
};
SORVIK_RECORD(UnixEvent, "rowstest", (When, R"(json:"when" tcodec:"unix" event_time:"true")"));

// Writes its own values.
struct Account {
  std::string ID;
  // Runs after the account's own JSON has been written, and only when a value writer is attached
  // to the JSON writer. The type must have been registered with RegisterValueWriterTo for the
  // encoder to find this method.
  void WriteValuesTo(ValueWriter& w) const { w.WriteValue(kFieldAWSAccountID, ID); }
};
SORVIK_RECORD(Account, "rowstest", (ID, R"(json:"id")"));
struct WithAccount {
  Account Owner;
};
SORVIK_RECORD(WithAccount, "rowstest", (Owner, R"(json:"owner")"));

struct ScanOnly {
  null::String SourceIP;
  std::vector<std::string> ARNs;
};
SORVIK_RECORD(ScanOnly, "rowstest", (SourceIP, R"(json:"srcIP" sorvik:"ip")"),
              (ARNs, R"(json:"arns" sorvik:"aws_arn")"));

// Nests a Result under omitempty, so whether the member appears depends on the result encoder's
// IsEmpty.
struct Holder {
  Result Row;
};
SORVIK_RECORD(Holder, "rowstest", (Row, R"(json:"row,omitempty")"));

namespace {

using ::testing::HasSubstr;

// The half second shows that fractions are kept but trailing zeros dropped: 500000000 nanoseconds
// are written as ".5".
const Instant kParse = Instant::Date(2024, 3, 5, 7, 8, 9, 500000000, Zone::UTC());

class RowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::InitForRows();
    // A function-local static runs its initialiser once per process, so setting the suite up again
    // does not register Account a second time.
    static bool once = [] {
      RegisterValueWriterTo<Account>();
      return true;
    }();
    (void)once;
  }

  // No event time is given to the builder, so a row falls back to kParse unless a marked field of
  // the event supplies a time.
  static Result MakeResult(Any event) {
    ResultBuilder b;
    b.NextRowID = [] { return std::string("row-1"); };
    b.Now = [] { return kParse; };
    return b.BuildResult("Test.Log", 3, std::move(event));
  }

  // Takes the result by mutable reference because encoding writes into it. A failed encoding is
  // recorded as a test failure and gives an empty string, so the caller's later checks still run.
  static std::string Encode(Result& r, const json::JsonCodec& codec = JSON()) {
    auto out = codec.Marshal(ConstValueRef::Of(r));
    EXPECT_TRUE(out.ok()) << out.error().message();
    return out.ok() ? *out : "";
  }
};

// The members in the order they are written, without braces, so that a test can put event members
// in front and indicator members behind. Both times are equal because of the fallback to the parse
// time.
constexpr char kStandard[] = R"("s_log_type":"Test.Log","s_row_id":"row-1","s_schema_version":3,)"
                             R"("s_event_time":"2024-03-05T07:08:09.5Z","s_parse_time":"2024-03-05T07:08:09.5Z")";

TEST_F(RowsTest, StandardMembersContinueTheEventObject) {
  RowEvent e;
  e.Name = "a<b";
  Result r = MakeResult(Any::Of(e));
  EXPECT_EQ(Encode(r), std::string(R"({"name":"a\u003cb",)") + kStandard + "}");

  // No event, an empty record, an event whose fields are all empty: an
  // object of the standard members alone.
  for (Any event : {Any(), Any::Of(Empty{}), Any::Of(RowEvent{})}) {
    Result empty = MakeResult(event);
    // An empty record writes "{}", two bytes, which is below the three that ContinueObject needs
    // to continue an object. It is removed and a new object begun, so no stray comma precedes
    // s_log_type.
    EXPECT_EQ(Encode(empty), std::string("{") + kStandard + "}");
  }

  // An event that is not an object is replaced, not continued.
  Result text = MakeResult(Any::Of(std::string("}}}")));
  // The encoded string ends in a quote, not in a brace, even though its text ends in one.
  // ContinueObject looks at the last byte written and so discards it.
  EXPECT_EQ(Encode(text), std::string("{") + kStandard + "}");

  // Output before the result is never touched.
  jsonio::JsonWriter w;
  // The result begins at offset 4, after "[{},". ContinueObject never truncates below that offset,
  // so the earlier closing brace cannot be mistaken for the event's.
  w.WriteRaw("[{}");
  w.WriteMore();
  Result in_list = MakeResult(Any());
  EncodeResult(in_list, w);
  EXPECT_EQ(w.buffer(), std::string("[{},{") + kStandard + "}");
}

TEST_F(RowsTest, SourceMembers) {
  Result r = MakeResult(Any());
  // The schema version has no omit-empty rule, so a zero must still appear in the row.
  r.CoreFields.SorvikSchemaVersion = 0;
  r.CoreFields.SorvikSourceID = "id&1";
  // The empty key is left out of the nested object. With no indicator values the source file is
  // the last member, hence the two closing braces in the expected text.
  r.CoreFields.SorvikSourceFile = Ref<SourceFile>(SourceFile{"bucket", ""});
  std::string row = Encode(r);
  EXPECT_THAT(row, HasSubstr(R"("s_schema_version":0,)"));
  EXPECT_THAT(row, HasSubstr(R"("s_source_id":"id\u00261")"));
  EXPECT_THAT(row, ::testing::Not(HasSubstr("s_source_label")));
  EXPECT_THAT(row, HasSubstr(R"("s_source_file":{"aws_s3_bucket":"bucket"}})"));

  // A parsed object: its own text, then the source members, always.
  auto obj = ParsedObject::Parse(R"({ "a" : 1 })");
  ASSERT_TRUE(obj.ok());
  Result parsed = ResultBuilder().BuildParsedResult(MakeResult(Any()), std::make_shared<const ParsedObject>(*obj));
  EXPECT_EQ(Encode(parsed), R"({"a":1,"s_source_id":"","s_source_label":""})");
  auto empty_obj = ParsedObject::Parse("{}");
  // Here the parsed text is "{}" and gets replaced, while the seven bytes of {"a":1} above were
  // continued. Both source members are written even when empty, unlike in a standard row.
  parsed.ParsedEvent = std::make_shared<const ParsedObject>(*empty_obj);
  EXPECT_EQ(Encode(parsed), R"({"s_source_id":"","s_source_label":""})");

  // A result holding only a parsed object is not left out of an omit-empty
  // field; one with nothing is.
  Holder h;
  h.Row = parsed;
  Result holder = MakeResult(Any::Of(h));
  EXPECT_THAT(Encode(holder), ::testing::StartsWith(R"({"row":{"s_source_id":"","s_source_label":""},"s_log_type")"));
  Holder none;
  // The empty row is omitted, which leaves the holder as "{}", and the standard members then
  // replace that.
  Result outer = MakeResult(Any::Of(none));
  EXPECT_EQ(Encode(outer), std::string("{") + kStandard + "}");
}

TEST_F(RowsTest, EventTime) {
  // 05:06:07 at two hours east of UTC is 03:06:07 UTC, the form in which the event time is stored
  // and written.
  const Instant at_plus2 = Instant::Date(2021, 3, 4, 5, 6, 7, 0, Zone::Fixed("", 2 * 3600));
  RowEvent e;
  e.First = at_plus2;
  e.Second = Instant::Date(2022, 1, 1, 0, 0, 0, 0, Zone::UTC());
  // Both marked fields are set. The first one encoded fills the event time, and the second finds
  // it no longer zero and leaves it alone.
  Result r = MakeResult(Any::Of(e));
  std::string row = Encode(r);
  EXPECT_THAT(row, HasSubstr(R"("s_event_time":"2021-03-04T03:06:07Z")"));
  EXPECT_TRUE(r.CoreFields.SorvikEventTime.Equal(at_plus2));
  EXPECT_TRUE(r.CoreFields.SorvikEventTime.Zone().IsUTC());

  // Only the second set: it wins.
  RowEvent second_only;
  // First stays zero, and a zero instant is never taken as the event time, so the place is still
  // free when Second is encoded.
  second_only.Second = e.Second;
  Result r2 = MakeResult(Any::Of(second_only));
  EXPECT_THAT(Encode(r2), HasSubstr(R"("s_event_time":"2022-01-01T00:00:00Z")"));

  // A builder-given event time is never overridden.
  ResultBuilder b;
  b.EventTime = [] { return Instant::Date(2020, 1, 1, 0, 0, 0, 0, Zone::UTC()); };
  Result given = b.BuildResult("T", 0, Any::Of(e));
  EXPECT_THAT(Encode(given), HasSubstr(R"("s_event_time":"2020-01-01T00:00:00Z")"));

  // No time in the event: the parse time, which the result then keeps.
  Result none = MakeResult(Any::Of(RowEvent{}));
  // Called for its effect on the result, so the returned row is ignored.
  Encode(none);
  EXPECT_TRUE(none.CoreFields.SorvikEventTime.Equal(kParse));

  // The mark survives the time codec that replaced the field's encoder.
  UnixEvent u;
  // This is half a second before kParse, so the check below can tell the event's own time from the
  // fallback.
  u.When = Instant::FromUnix(1709622489, 0);
  Result ru = MakeResult(Any::Of(u));
  EXPECT_THAT(Encode(ru), HasSubstr(R"({"when":1709622489,)"));
  EXPECT_TRUE(ru.CoreFields.SorvikEventTime.Equal(u.When));
}

TEST_F(RowsTest, Indicators) {
  RowEvent e;
  e.SourceIP = null::FromString("10.0.0.1");
  // The leading space is no obstacle to the scan. It yields the same address as SourceIP, and the
  // row lists that address once.
  e.OtherIP = null::FromString(" 10.0.0.1");
  // Given in descending order to show that the row sorts them. Both name the same account, which
  // therefore appears once, and the first also yields the user name.
  e.ARNs = {"arn:aws:iam::123456789012:user/division/alice", "arn:aws:ec2:us-east-1:123456789012:instance/i-0abc"};
  e.Host = Ref<std::string>(std::string("b.example."));
  // The unset reference has no text and is skipped without ending the scan of the list.
  // "a.example" comes out before Host's "b.example", although Host is encoded first.
  e.Hosts = {Ref<std::string>(std::string("a.example")), Ref<std::string>()};
  e.Raw = {1, 2, 30};
  e.NotATime = "10.9.9.9";  // event-time mark wins: not scanned
  Result r = MakeResult(Any::Of(e));
  std::string row = Encode(r);
  EXPECT_THAT(row, HasSubstr(R"("s_any_ip_addresses":["10.0.0.1"])"));
  EXPECT_THAT(row, HasSubstr(R"("s_any_domain_names":["a.example","b.example"])"));
  EXPECT_THAT(row, HasSubstr(R"("s_any_aws_arns":["arn:aws:ec2:us-east-1:123456789012:instance/i-0abc",)"
                             R"("arn:aws:iam::123456789012:user/division/alice"])"));
  EXPECT_THAT(row, HasSubstr(R"("s_any_aws_account_ids":["123456789012"])"));
  EXPECT_THAT(row, HasSubstr(R"("s_any_usernames":["alice"])"));
  EXPECT_THAT(row, HasSubstr(R"("s_any_aws_tags":["[1 2 30]"])"));
  // The address does appear in the row as the field's own value. The pattern includes the closing
  // bracket so that it matches only at the end of an indicator list.
  EXPECT_THAT(row, ::testing::Not(HasSubstr("10.9.9.9\"]")));
  // The values lived in a borrowed buffer: the result keeps none.
  EXPECT_EQ(r.Values(), nullptr);

  // An absent nullable text adds nothing.
  RowEvent absent;
  absent.Name = "x";
  Result ra = MakeResult(Any::Of(absent));
  EXPECT_THAT(Encode(ra), ::testing::Not(HasSubstr("s_any_")));
}

TEST_F(RowsTest, StandardAndIndicatorTextsUseThePlainStringWriter) {
  // Texts that need escaping, and ones that the plain writer leaves alone
  // even though an HTML-escaping one would not.
  const std::vector<std::string> texts = {"a\"b", "back\\slash", "tab\there", "caf\xc3\xa9", "line\xe2\x80\xa8sep",
                                          "<&>",  "del\x7f",     "bad\xff"};
  // Expected texts come from a bare writer's WriteString, so the test pins which string encoding
  // is used and not the details of the escaping. The source ID and label follow the codec's HTML
  // setting instead.
  auto plain = [](std::string_view s) {
    jsonio::JsonWriter w;
    w.WriteString(s);
    return w.TakeBuffer();
  };
  for (const std::string& text : texts) {
    Result r = MakeResult(Any());
    r.CoreFields.SorvikLogType = text;
    r.CoreFields.SorvikRowID = text + "-id";
    r.WriteValue(kFieldAWSTag, text);
    const std::string row = Encode(r);
    EXPECT_THAT(row, HasSubstr(R"({"s_log_type":)" + plain(text) + R"(,"s_row_id":)" + plain(text + "-id") + ","))
        << row;
    EXPECT_THAT(row, HasSubstr(R"("s_any_aws_tags":[)" + plain(text) + "]")) << row;
  }
}

TEST_F(RowsTest, ValuesWrittenBeforeEncodingStayWithTheResult) {
  RowEvent e;
  e.SourceIP = null::FromString("2001:DB8::1");
  Result r = MakeResult(Any::Of(e));
  r.WriteValue(kFieldEmail, "z@example.com");
  // A field without a registered name has no JSON key, so the row passes over it.
  r.WriteValue(99, "unregistered");
  std::string first = Encode(r);
  EXPECT_THAT(first, HasSubstr(R"("s_any_emails":["z@example.com"])"));
  EXPECT_THAT(first, HasSubstr(R"("s_any_ip_addresses":["2001:db8::1"])"));
  EXPECT_THAT(first, ::testing::Not(HasSubstr("unregistered")));
  // The result already had a buffer, so none was borrowed and the scanned address was added to its
  // own values.
  ASSERT_NE(r.Values(), nullptr);
  EXPECT_TRUE(r.Values()->Contains(kFieldIPAddress, "2001:db8::1"));
  // Again: the same row.
  EXPECT_EQ(Encode(r), first);
}

TEST_F(RowsTest, AnyCodecWritesResultsTheSameWay) {
  // The default codec has the process-wide extension only; the package's
  // codec applies it a second time. Indicator members come out the same.
  // (No byte lists here: the default codec writes empty ones, and so scans
  // them, where the package's codec leaves them out.)
  ScanOnly e;
  e.SourceIP = null::FromString("10.0.0.2");
  e.ARNs = {"arn:aws:iam::123456789012:user/bob"};
  Result a = MakeResult(Any::Of(e));
  Result b = MakeResult(Any::Of(e));
  std::string own = Encode(a);
  std::string deflt = Encode(b, json::DefaultCodec());
  // Cuts the event's own members off, because the two codecs may write those differently.
  auto tail = [](const std::string& s) { return s.substr(s.find("\"s_log_type\"")); };
  EXPECT_EQ(tail(own), tail(deflt));
}

TEST_F(RowsTest, ValueWriterToTypesWriteTheirOwnValues) {
  // The ID field has no indicator tag, so the account number can reach the row only through
  // WriteValuesTo.
  WithAccount e{{"123456789012"}};
  Result r = MakeResult(Any::Of(e));
  EXPECT_THAT(Encode(r), HasSubstr(R"("s_any_aws_account_ids":["123456789012"])"));
}

TEST_F(RowsTest, IndentedRowsAreValidJSON) {
  json::CodecOptions o;
  // A nonzero step takes the paths that compact rows skip: ContinueObject also strips the line
  // break and indentation before the brace, and separators go through the writer.
  o.indent_step = 2;
  // This codec is given no extensions of its own, so scanning here relies on the process-wide
  // registration.
  json::JsonCodec indented(o);
  RowEvent e;
  e.Name = "n";
  e.SourceIP = null::FromString("10.0.0.1");
  for (Any event : {Any::Of(e), Any()}) {
    Result r = MakeResult(event);
    r.CoreFields.SorvikSourceFile = Ref<SourceFile>(SourceFile{"b", "k"});
    std::string row = Encode(r, indented);
    jsonio::JsonReader reader(row);
    std::vector<std::string> keys;
    std::string_view key;
    // Walking the members shows that the separators are well formed at each join, with and without
    // event members before the standard ones.
    while (reader.ReadObject(&key)) {
      keys.emplace_back(key);
      reader.Skip();
    }
    EXPECT_FALSE(reader.failed()) << row;
    EXPECT_TRUE(reader.AtEnd()) << row;
    EXPECT_THAT(keys, ::testing::Contains("s_any_ip_addresses").Times(event.empty() ? 0 : 1)) << row;
    EXPECT_THAT(keys, ::testing::Contains("s_source_file")) << row;
    EXPECT_THAT(row, HasSubstr("\n  \"s_log_type\": \"Test.Log\",\n")) << row;
  }
}

TEST_F(RowsTest, ExtractRawMessageIndicators) {
  ValueBuffer buf;
  std::vector<std::string> seen;
  const std::optional<std::string_view> absent;
  ExtractRawMessageIndicators(buf,
                              [&](ValueWriter& w, jsonio::JsonReader& r, std::string_view key) {
                                EXPECT_TRUE(key.empty());
                                // One reader is reused for all messages, so this fails if an error
                                // from "{broken" were carried into the next message.
                                EXPECT_FALSE(r.failed());
                                std::string_view k;
                                std::string got;
                                while (r.ReadObject(&k)) {
                                  std::string_view v = r.ReadString();
                                  w.WriteValue(kFieldIPAddress, v);
                                  got += std::string(v);
                                }
                                // Recorded on every call, even when nothing was read. Five
                                // messages with one absent give four entries, which shows that the
                                // absent one was skipped.
                                seen.push_back(got);
                              },
                              {R"({"ip":"1.1.1.1"})", absent, "", "{broken", R"({"ip":"2.2.2.2"})"});
  // The empty message was still handed over; the broken one left an error
  // that the next message does not see.
  EXPECT_THAT(seen, ::testing::ElementsAre("1.1.1.1", "", "", "2.2.2.2"));
  EXPECT_THAT(buf.Get(kFieldIPAddress), ::testing::ElementsAre("1.1.1.1", "2.2.2.2"));
}

TEST(TagsTest, EventTimeAndIndicatorTags) {
  // This test does not use the fixture, so it has to run the initialisation itself. Scanners are
  // looked up by name and would not be found before it.
  testing::InitForRows();
  struct Case {
    const char* tag;
    bool event_time;
  };
  // Only the entry's name counts, so "True,opt" is a mark despite its option. "yes" is not a
  // boolean that ParseBool accepts, and the unquoted json:x makes the whole tag fail to parse,
  // which hides the valid mark after it.
  for (const Case& c : {Case{R"(event_time:"true")", true}, Case{R"(event_time:"1")", true},
                        Case{R"(json:"x" event_time:"True,opt")", true}, Case{R"(event_time:"TRUE")", true},
                        Case{R"(event_time:"false")", false}, Case{R"(event_time:"yes")", false},
                        Case{R"(event_time:"")", false}, Case{R"(json:x event_time:"true")", false}, Case{"", false}}) {
    EXPECT_EQ(IsEventTimeTag(c.tag), c.event_time) << c.tag;
  }
  // Unknown names are dropped, and with none left the combined scanner is null, which OnStruct
  // takes as a field to leave undecorated.
  EXPECT_EQ(IndicatorScanner(R"(sorvik:"nope, none")"), nullptr);
  EXPECT_EQ(IndicatorScanner(R"(json:"x")"), nullptr);
  ASSERT_NE(IndicatorScanner(R"(sorvik:"nope, ip")"), nullptr);
  ValueBuffer buf;
  // Both scanners see the text, but it is no address, so only the domain field is filled.
  IndicatorScanner(R"(sorvik:" ip, domain")")->ScanValues(buf, "host.example");
  EXPECT_THAT(buf.Fields(), ::testing::ElementsAre(kFieldDomainName));
}

}  // namespace
}  // namespace sorvik::rows
