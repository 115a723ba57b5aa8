/*
 * Checks the JSON codec from the outside: record types described with SORVIK_RECORD are encoded
 * and decoded, and the exact text, the decoded fields or the error message is compared. Simple
 * cases go through the default codec; those that need options, or hooks registered just before,
 * build a codec of their own. Extensions, named-type codecs and capabilities are registered
 * process-wide and stay after the test that adds them, so they are tied to a few record types kept
 * for that purpose. A codec keeps what it has built for a type, so such a test must register first
 * and only then use a new codec.
 */
#include "core/json/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "core/instant/instant.h"

namespace sorvik::json {
namespace jsontest {

// The compaction request and its payload, as the front end sends them.
struct CompactionInput {
  std::vector<std::string> TableNames;
  Instant StartTime;
  Instant EndTime;
  bool LateData = false;
  bool Reprocess = false;
  bool Reap = false;
};
// Each tag has nothing before its comma, so the member keeps the field's name and only the option
// applies: a false LateData disappears, a true Reap is written as "Reap":true.
SORVIK_RECORD(CompactionInput, "process", (TableNames, R"(json:",omitempty")"), (StartTime, R"(json:",omitempty")"),
              (EndTime, R"(json:",omitempty")"), (LateData, R"(json:",omitempty")"),
              (Reprocess, R"(json:",omitempty")"), (Reap, R"(json:",omitempty")"));

// The reference has no omit-empty tag, so a payload without a request still writes the member, as
// null.
struct Payload {
  Ref<CompactionInput> AuditParquet;
};
SORVIK_RECORD(Payload, "main", (AuditParquet));

// One field renamed by its tag and one under its own name, so expected texts mix "name" and
// "Depth".
struct Inner {
  std::string Name;
  int32_t Depth = 0;
};
SORVIK_RECORD(Inner, "test", (Name, R"(json:"name")"), (Depth));

// Member names that compact JSON writes as they are, one with an HTML
// character and one beyond ASCII.
struct Named {
  std::string A;
  int32_t B = 0;
  std::string E;
};
SORVIK_RECORD(Named, "test", (A, R"(json:"a")"), (B, R"(json:"b<c")"), (E, R"(json:"é")"));

// One field for each way a tag can steer a member. The tag "-" alone removes the field, while "-,"
// with a comma names the member "-". The field `hidden` has no tag; it stays out of the JSON
// because it is unexported.
struct Tags {
  int32_t Plain = 0;
  int32_t Renamed = 0;
  int32_t Skipped = 0;
  int32_t Dash = 0;
  int32_t Counted = 0;
  std::string Quoted;
  Ref<int64_t> MaybeCount;
  int32_t hidden = 0;
};
SORVIK_RECORD(Tags, "test", (Plain), (Renamed, R"(json:"renamed" other:"x")"), (Skipped, R"(json:"-")"),
              (Dash, R"(json:"-,")"), (Counted, R"(json:",string")"), (Quoted, R"(json:",string")"),
              (MaybeCount, R"(json:",string,omitempty")"), (hidden));

// One omit-empty field per kind of value, each starting out as zero or missing, so a default
// object shows which kinds are never left out.
struct Empties {
  bool B = false;
  int64_t I = 0;
  uint8_t U = 0;
  double F = 0;
  std::string S;
  std::vector<int32_t> L;
  std::map<std::string, int32_t> M;
  Ref<Inner> R;
  Any D;
  Inner Rec;
  Instant T;
  std::array<int32_t, 0> A0{};
};
SORVIK_RECORD(Empties, "test", (B, R"(json:",omitempty")"), (I, R"(json:",omitempty")"), (U, R"(json:",omitempty")"),
              (F, R"(json:",omitempty")"), (S, R"(json:",omitempty")"), (L, R"(json:",omitempty")"),
              (M, R"(json:",omitempty")"), (R, R"(json:",omitempty")"), (D, R"(json:",omitempty")"),
              (Rec, R"(json:",omitempty")"), (T, R"(json:",omitempty")"), (A0, R"(json:",omitempty")"));

// Name also occurs in Outer, one level up, and Shared also occurs in Other, at the same level.
// These are the two kinds of name conflict the embedding test needs.
struct Base {
  std::string ID;
  std::string Name;
  int32_t Shared = 0;
};
SORVIK_RECORD(Base, "test", (ID), (Name), (Shared));

struct Other {
  int32_t Shared = 0;
  std::string Extra;
};
SORVIK_RECORD(Other, "test", (Shared), (Extra));

struct Outer {
  std::string Before;
  // The type is qualified because the member has the same name: a plain `Base Base` would change
  // the meaning of Base inside the class, which C++ does not allow. The same goes for Other.
  jsontest::Base Base;
  Ref<jsontest::Other> Other;
  std::string Name;  // shallower: wins over Base.Name
  jsontest::Inner Named;
  std::string After;
};
// All three are marked embedded, but Named also has a JSON name and is therefore written as a
// nested object. Only the fields of Base and Other are lifted.
SORVIK_RECORD(Outer, "test", (Before), (Base, "", kEmbedded), (Other, "", kEmbedded), (Name),
              (Named, R"(json:"named")", kEmbedded), (After));

// Contains itself through Kids, so its codec has to refer to itself. Kids is omit-empty, which
// lets a leaf be written as just {"Name":"c"}.
struct Node {
  std::string Name;
  std::vector<Ref<Node>> Kids;
};
SORVIK_RECORD(Node, "test", (Name), (Kids, R"(json:",omitempty")"));

struct Label {
  std::string Text;
};
SORVIK_RECORD(Label, "test", (Text));

// The same type through a reference, as a direct value and through a reference left missing, to
// show that one registration serves them all.
struct Labelled {
  Ref<Label> Main;
  Label Direct;
  Ref<Label> Missing;
};
SORVIK_RECORD(Labelled, "test", (Main), (Direct), (Missing));

// Kept for the hook test: the process-wide recorder watches this type, so using it elsewhere would
// add entries to that test's log.
struct Hooked {
  int32_t A = 0;
  std::string B;
};
SORVIK_RECORD(Hooked, "test", (A), (B));

// Its one field is unexported, so as a plain record it would carry nothing in JSON. The value
// travels only through the text form that a test installs.
struct Code {
  int32_t value = 0;
};
SORVIK_RECORD(Code, "test", (value));

struct Secret {
  int32_t value = 0;
};
SORVIK_RECORD(Secret, "test", (value));

// Code appears both as a value and as a map key, since a text form has to serve both places. S
// comes last, so its error arises after the other two fields have been encoded.
struct WithCodes {
  Code C;
  std::map<Code, int32_t> ByCode;
  Secret S;
};
// std::map<Code, int32_t> orders its keys with std::less, which calls this. It has to live in
// Code's own namespace to be found from inside the standard library.
inline bool operator<(const Code& a, const Code& b) { return a.value < b.value; }
SORVIK_RECORD(WithCodes, "test", (C), (ByCode), (S));

}  // namespace jsontest

namespace {

using namespace jsontest;  // NOLINT

// The parts left out default to zero, so UTC(2024, 3, 11, 23) is 2024-03-11T23:00:00Z.
Instant UTC(int64_t y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ns = 0) {
  return Instant::Date(y, mo, d, h, mi, s, ns, Zone::UTC());
}

// A failed encoding is recorded without stopping the test, because the ASSERT macros cannot be
// used in a function that returns a value. The empty string returned then differs from any JSON
// text the caller expects.
template <class T>
std::string MustMarshal(const T& v, const JsonCodec& c = DefaultCodec()) {
  ErrorOr<std::string> out = c.Marshal(v);
  EXPECT_TRUE(out.ok()) << out.error().message();
  return out.ok() ? *out : std::string();
}

// Pins the text in both directions with the default codec: the value must give exactly `json`, and
// `json` must give back an equal value. T needs a default value and ==. A failing ASSERT leaves
// only this helper, so the caller goes on with its next case.
template <class T>
void ExpectRoundTrip(const T& value, std::string_view json) {
  EXPECT_EQ(MustMarshal(value), json);
  T back{};
  Error err = Unmarshal(json, &back);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(back, value) << json;
}

// The front end's format is fixed byte for byte, including member order and the absence of the two
// flags that are false.
TEST(JsonCodecTest, CompactionPayloadByteForByte) {
  Payload p;
  CompactionInput& in = p.AuditParquet.Emplace();
  in.TableNames = {"db1.t1", "db2.t2"};
  in.StartTime = UTC(2024, 1, 5);
  in.EndTime = UTC(2024, 3, 11, 23);
  in.Reap = true;
  EXPECT_EQ(
      MustMarshal(p),
      R"({"AuditParquet":{"TableNames":["db1.t1","db2.t2"],"StartTime":"2024-01-05T00:00:00Z","EndTime":"2024-03-11T23:00:00Z","Reap":true}})");
  EXPECT_EQ(MustMarshal(Payload{}), R"({"AuditParquet":null})");
}

// The integers sit at the ends of their ranges, where a conversion through too narrow a type or a
// wrong sign would show.
TEST(JsonCodecTest, ScalarRoundTrips) {
  ExpectRoundTrip(true, "true");
  ExpectRoundTrip(int8_t{-128}, "-128");
  ExpectRoundTrip(int16_t{-32768}, "-32768");
  ExpectRoundTrip(int32_t{2147483647}, "2147483647");
  ExpectRoundTrip(std::numeric_limits<int64_t>::min(), "-9223372036854775808");
  ExpectRoundTrip(Int{42}, "42");
  ExpectRoundTrip(uint8_t{255}, "255");
  ExpectRoundTrip(uint16_t{65535}, "65535");
  ExpectRoundTrip(uint32_t{4294967295u}, "4294967295");
  ExpectRoundTrip(std::numeric_limits<uint64_t>::max(), "18446744073709551615");
  ExpectRoundTrip(Uint{7}, "7");
  // A float is written with the digits that identify it as a float. Widened to double first, it
  // would come out as 0.10000000149011612.
  ExpectRoundTrip(0.1f, "0.1");
  ExpectRoundTrip(1e21, "1e+21");
  // The exponent is padded to two digits: 1e-07, not 1e-7.
  ExpectRoundTrip(1e-7, "1e-07");
  ExpectRoundTrip(-2.5, "-2.5");
  ExpectRoundTrip(std::string("tab\t\"q\" \\ é \x01"), R"("tab\t\"q\" \\ é \u0001")");
  // Trailing zeros of the fraction are dropped, so 500000000 nanoseconds become .5.
  ExpectRoundTrip(UTC(2024, 3, 5, 7, 8, 9, 500000000), R"("2024-03-05T07:08:09.5Z")");
  ExpectRoundTrip(Instant(), R"("0001-01-01T00:00:00Z")");
}

TEST(JsonCodecTest, ContainerRoundTrips) {
  ExpectRoundTrip(std::vector<std::string>{"a", "b"}, R"(["a","b"])");
  ExpectRoundTrip(std::vector<std::string>{}, "[]");
  ExpectRoundTrip(std::array<int32_t, 3>{1, 2, 3}, "[1,2,3]");
  // Given as b, a but written as a, b: std::map iterates in key order, and the default codec does
  // not sort.
  ExpectRoundTrip(std::map<std::string, int32_t>{{"b", 2}, {"a", 1}}, R"({"a":1,"b":2})");
  ExpectRoundTrip(std::map<int32_t, std::string>{{-1, "x"}, {20, "y"}}, R"({"-1":"x","20":"y"})");
  // A list of bytes becomes base64 text instead of an array of numbers. The bytes 0, 1, 2 give
  // AAEC; 250 and 255 fill only two thirds of the next group, giving +v8 and one '=' of padding.
  // The '+' shows that the standard alphabet is used.
  ExpectRoundTrip(std::vector<uint8_t>{0, 1, 2, 250, 255}, R"("AAEC+v8=")");
  ExpectRoundTrip(std::vector<uint8_t>{'a', 'b'}, R"("YWI=")");
  ExpectRoundTrip(std::vector<std::vector<int64_t>>{{1}, {}, {2, 3}}, "[[1],[],[2,3]]");

  Ref<std::string> none;
  EXPECT_EQ(MustMarshal(none), "null");
  Ref<std::string> some(std::string("v"));
  EXPECT_EQ(MustMarshal(some), R"("v")");
  ASSERT_FALSE(Unmarshal(R"("w")", &none));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "w");
  ASSERT_FALSE(Unmarshal("null", &none));
  EXPECT_FALSE(none);

  // Arrays: extra elements are skipped, missing ones reset.
  std::array<int32_t, 3> arr{9, 9, 9};
  ASSERT_FALSE(Unmarshal("[1,2,3,4]", &arr));
  EXPECT_THAT(arr, testing::ElementsAre(1, 2, 3));
  ASSERT_FALSE(Unmarshal("[5]", &arr));
  EXPECT_THAT(arr, testing::ElementsAre(5, 0, 0));

  // Lists are replaced, maps merged into; null clears both.
  std::vector<int32_t> list{7, 8};
  ASSERT_FALSE(Unmarshal("[1]", &list));
  EXPECT_THAT(list, testing::ElementsAre(1));
  ASSERT_FALSE(Unmarshal("null", &list));
  EXPECT_TRUE(list.empty());
  std::map<std::string, int32_t> m{{"keep", 1}};
  ASSERT_FALSE(Unmarshal(R"({"new":2})", &m));
  EXPECT_EQ(m.size(), 2u);
  ASSERT_FALSE(Unmarshal("null", &m));
  EXPECT_TRUE(m.empty());
}

// One value goes through all the steps, so each step also shows that the earlier ones left it
// intact.
TEST(JsonCodecTest, NullLeavesScalarsAndRecordsUnchanged) {
  Inner in{"kept", 3};
  ASSERT_FALSE(Unmarshal(R"({"name":null,"Depth":null})", &in));
  EXPECT_EQ(in.Name, "kept");
  EXPECT_EQ(in.Depth, 3);
  ASSERT_FALSE(Unmarshal("null", &in));
  EXPECT_EQ(in.Name, "kept");
  // Members the input does not mention keep their values.
  ASSERT_FALSE(Unmarshal(R"({"Depth":4})", &in));
  EXPECT_EQ(in.Name, "kept");
  EXPECT_EQ(in.Depth, 4);
}

TEST(JsonCodecTest, OmitEmptyRules) {
  Empties e;
  // Records and instants are never empty; a zero-length array is.
  EXPECT_EQ(MustMarshal(e), R"({"Rec":{"name":"","Depth":0},"T":"0001-01-01T00:00:00Z"})");
  e.B = true;
  e.I = -1;
  e.U = 1;
  e.F = 0.5;
  e.S = "s";
  // What counts is whether there is something, not whether it is zero: a list holding one 0, a map
  // with a zero value, a reference to a blank Inner and an Any holding 0 are all written.
  e.L = {0};
  e.M = {{"k", 0}};
  e.R.Emplace();
  e.D = Any::Of(int32_t{0});
  // A0 is still missing, since an array of length zero has no other state to be in.
  EXPECT_EQ(MustMarshal(e), R"({"B":true,"I":-1,"U":1,"F":0.5,"S":"s","L":[0],"M":{"k":0},"R":{"name":"","Depth":0},)"
                            R"("D":0,"Rec":{"name":"","Depth":0},"T":"0001-01-01T00:00:00Z"})");
}

TEST(JsonCodecTest, TagNamesDashStringOptionAndUnexported) {
  Tags t;
  t.Plain = 1;
  t.Renamed = 2;
  t.Skipped = 3;
  t.Dash = 4;
  t.Counted = 5;
  t.Quoted = "q";
  t.hidden = 6;
  // With the "string" option the value is encoded and the result is wrapped in a JSON string. The
  // number 5 becomes "5"; the text q first becomes "q" and then, quoted again, "\"q\"". MaybeCount
  // is a missing reference, so omit-empty removes it.
  EXPECT_EQ(MustMarshal(t), R"({"Plain":1,"renamed":2,"-":4,"Counted":"5","Quoted":"\"q\""})");
  t.MaybeCount.Emplace(-12);
  EXPECT_EQ(MustMarshal(t), R"({"Plain":1,"renamed":2,"-":4,"Counted":"5","Quoted":"\"q\"","MaybeCount":"-12"})");

  Tags back;
  // The input names Skipped and hidden too. They belong to no member the codec knows, so their
  // values are passed over and the fields stay 0.
  ASSERT_FALSE(Unmarshal(
      R"({"Plain":1,"renamed":2,"Skipped":3,"-":4,"Counted":"5","Quoted":"\"q\"","MaybeCount":"7","hidden":6})",
      &back));
  EXPECT_EQ(back.Plain, 1);
  EXPECT_EQ(back.Renamed, 2);
  EXPECT_EQ(back.Skipped, 0);
  EXPECT_EQ(back.Dash, 4);
  EXPECT_EQ(back.Counted, 5);
  EXPECT_EQ(back.Quoted, "q");
  ASSERT_TRUE(back.MaybeCount);
  EXPECT_EQ(*back.MaybeCount, 7);
  EXPECT_EQ(back.hidden, 0);

  // The "string" option needs a quoted value holding exactly one value.
  for (std::string_view bad : {R"({"Counted":5})", R"({"Counted":"5x"})", R"({"Quoted":"q"})"}) {
    // Each case breaks a different part of the rule: 5 is not quoted, "5x" has an x left over
    // after the number, and the content q is not itself a JSON string.
    Tags x;
    EXPECT_TRUE(Unmarshal(bad, &x)) << bad;
  }
}

TEST(JsonCodecTest, EmbeddedFieldsAreLiftedWithGoConflictRules) {
  Outer o;
  o.Before = "b";
  o.Base = {"id", "base-name", 1};
  o.Name = "outer-name";
  o.Named = {"n", 2};
  o.After = "a";
  // Other is missing, so its fields are left out. Base.Name loses to the
  // shallower Name; the two Shared fields sit at the same depth with no tag,
  // so neither is written (even while Other is missing, as in Go).
  EXPECT_EQ(MustMarshal(o),
            R"({"Before":"b","ID":"id","Name":"outer-name","named":{"name":"n","Depth":2},"After":"a"})");
  // Extra now appears where Other stands in the field order, after Base's fields and before Name.
  // Shared stays out although both of its holders are present.
  o.Other.Emplace(Other{5, "x"});
  EXPECT_EQ(MustMarshal(o),
            R"({"Before":"b","ID":"id","Extra":"x","Name":"outer-name","named":{"name":"n","Depth":2},"After":"a"})");

  Outer back;
  // Shared names no field here, because both candidates were dropped, so its 9 is skipped like an
  // unknown member. Name reaches only the shallower field and Base.Name stays empty.
  ASSERT_FALSE(Unmarshal(R"({"ID":"i","Extra":"e","Shared":9,"Name":"top","named":{"Depth":3}})", &back));
  EXPECT_EQ(back.Base.ID, "i");
  ASSERT_TRUE(back.Other);  // allocated on the way to Extra
  EXPECT_EQ(back.Other->Extra, "e");
  EXPECT_EQ(back.Other->Shared, 0);
  EXPECT_EQ(back.Base.Shared, 0);
  EXPECT_EQ(back.Name, "top");
  EXPECT_EQ(back.Base.Name, "");
  EXPECT_EQ(back.Named.Depth, 3);
}

// Members in the record's order are recognised by their bytes; every other
// spelling of the same object (order, white space, escaped names, unknown
// or repeated members) must decode the same way.
TEST(JsonCodecTest, MemberNamesDecodeAlikeWhateverTheirSpelling) {
  // `a` is the text expected in Named::A; the other two fields must come out the same in every
  // case.
  struct Case {
    const char* json;
    const char* a;
  };
  // The cases whose expected text is not "x" repeat a member: the later value replaces the earlier
  // one, and in the last case "A" counts as a repeat of "a" because case is ignored. The "zz"
  // object holds members called a and b<c that must be skipped along with it.
  const Case cases[] = {
      {R"({"a":"x","b<c":1,"é":"y"})", "x"},
      {R"({"é":"y","a":"x","b<c":1})", "x"},
      {R"({ "a" : "x" , "b<c" : 1 ,"é":"y" })", "x"},
      {R"({"a":"x" ,"b<c":1,	"é":"y"})", "x"},
      {R"({"\u0061":"x","b\u003cc":1,"\u00e9":"y"})", "x"},
      {R"({"a":"x","zz":{"a":"no","b<c":9},"b<c":1,"é":"y"})", "x"},
      {R"({"a":"x","a":"z","b<c":1,"é":"y"})", "z"},
      {R"({"a":"x","b<c":1,"é":"y","A":"upper"})", "upper"},
  };
  for (const Case& c : cases) {
    Named n;
    ASSERT_FALSE(Unmarshal(c.json, &n)) << c.json;
    EXPECT_EQ(n.A, c.a) << c.json;
    EXPECT_EQ(n.B, 1) << c.json;
    EXPECT_EQ(n.E, "y") << c.json;
  }
}

TEST(JsonCodecTest, MemberNamesMatchIgnoringCaseUnlessConfigured) {
  Inner in;
  ASSERT_FALSE(Unmarshal(R"({"NAME":"x","depth":4})", &in));
  EXPECT_EQ(in.Name, "x");
  EXPECT_EQ(in.Depth, 4);

  // For this codec NAME and depth are unknown members, so only the exact "name" is stored and
  // Depth stays 0. Unknown has a nested value to show that a whole subtree is skipped.
  CodecOptions o;
  o.case_sensitive = true;
  JsonCodec strict(o);
  Inner s;
  ASSERT_FALSE(strict.Unmarshal(R"({"NAME":"x","depth":4,"name":"y","Unknown":[1,{"a":2}]})", &s));
  EXPECT_EQ(s.Name, "y");
  EXPECT_EQ(s.Depth, 0);
}

TEST(JsonCodecTest, HtmlEscapingSortingAndIndentation) {
  std::map<std::string, std::string> m{{"<k>", "a&b"}};
  // The default codec escapes HTML characters in map keys as well as in values.
  EXPECT_EQ(MustMarshal(m), R"({"\u003ck\u003e":"a\u0026b"})");
  JsonCodec plain{CodecOptions{}};
  EXPECT_EQ(MustMarshal(m, plain), R"({"<k>":"a&b"})");

  std::map<int32_t, bool> ints{{9, true}, {10, false}, {-1, true}};
  EXPECT_EQ(MustMarshal(ints, plain), R"({"-1":true,"9":true,"10":false})");
  CodecOptions so;
  // Sorting compares the keys as texts, not as numbers: "10" comes before "9" because '1' is less
  // than '9'. Without the option the map's own numeric order -1, 9, 10 is kept.
  so.sort_map_keys = true;
  JsonCodec sorted(so);
  EXPECT_EQ(MustMarshal(ints, sorted), R"({"-1":true,"10":false,"9":true})");

  CodecOptions io;
  io.indent_step = 2;
  JsonCodec indented(io);
  Node n{"root", {}};
  n.Kids.push_back(Ref<Node>(Node{"kid", {}}));
  EXPECT_EQ(MustMarshal(n, indented),
            "{\n  \"Name\": \"root\",\n  \"Kids\": [\n    {\n      \"Name\": \"kid\"\n    }\n  ]\n}");
  EXPECT_EQ(MustMarshal(Empties{}.Rec, indented), "{\n  \"name\": \"\",\n  \"Depth\": 0\n}");
  // An object without members stays on one line even when indenting. The record type is made at
  // run time with an empty field list.
  EXPECT_EQ(MustMarshal(Any::New(MakeRecordType("", "", {})), indented), "{}");
}

TEST(JsonCodecTest, DynamicValues) {
  Any a = Any::Of(Inner{"x", 1});
  EXPECT_EQ(MustMarshal(a), R"({"name":"x","Depth":1})");
  EXPECT_EQ(MustMarshal(Any()), "null");

  // Into a held value: decoded in place.
  ASSERT_FALSE(Unmarshal(R"({"Depth":2})", &a));
  ASSERT_NE(a.As<Inner>(), nullptr);
  EXPECT_EQ(a.As<Inner>()->Name, "x");
  EXPECT_EQ(a.As<Inner>()->Depth, 2);

  // Into an empty Any: the generic representation.
  Any g;
  // One member for each kind of JSON value, so that every generic C++ type turns up once.
  ASSERT_FALSE(Unmarshal(R"({"s":"t","n":1.5,"b":true,"z":null,"l":[1,"two"]})", &g));
  auto* obj = g.As<std::map<std::string, Any>>();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(*obj->at("s").As<std::string>(), "t");
  EXPECT_EQ(*obj->at("n").As<double>(), 1.5);
  EXPECT_TRUE(*obj->at("b").As<bool>());
  EXPECT_TRUE(obj->at("z").empty());
  // The 1 in this list is held as a double; a whole double is written without a fraction, so it
  // goes back out as 1.
  auto* list = obj->at("l").As<std::vector<Any>>();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(*list->at(1).As<std::string>(), "two");
  // ...and back, with sorted keys since the map is ordered.
  EXPECT_EQ(MustMarshal(g), R"({"b":true,"l":[1,"two"],"n":1.5,"s":"t","z":null})");

  ASSERT_FALSE(Unmarshal("null", &g));
  EXPECT_TRUE(g.empty());
}

TEST(JsonCodecTest, RunTimeRecordTypes) {
  // No C++ struct stands behind this type. The final `true` marks Base as embedded, so its members
  // are lifted between msg and tags.
  const Type* t = MakeRecordType(
      "Event", "test",
      {MakeField("Msg", TypeOf<std::string>(), R"(json:"msg")"), MakeField("Base", TypeOf<Base>(), "", true),
       MakeField("Tags", TypeOf<std::vector<std::string>>(), R"(json:"tags,omitempty")")});
  Any v = Any::New(t);
  // The reference from v.ref() carries the run-time type, which is what lets the codec fill a
  // value that no template argument describes.
  ASSERT_FALSE(DefaultCodec().Unmarshal(R"({"msg":"hi","ID":"7","tags":["a"]})", v.ref()));
  EXPECT_EQ(MustMarshal(v), R"({"msg":"hi","ID":"7","Name":"","Shared":0,"tags":["a"]})");
}

TEST(JsonCodecTest, RecursiveTypes) {
  Node n;
  // The null among the kids becomes a missing reference that still takes up a place in the list,
  // so the size is 2 and null is written back in the same position.
  ASSERT_FALSE(Unmarshal(R"({"Name":"a","Kids":[{"Name":"b","Kids":[{"Name":"c"}]},null]})", &n));
  ASSERT_EQ(n.Kids.size(), 2u);
  EXPECT_FALSE(n.Kids[1]);
  EXPECT_EQ(n.Kids[0]->Kids[0]->Name, "c");
  EXPECT_EQ(MustMarshal(n), R"({"Name":"a","Kids":[{"Name":"b","Kids":[{"Name":"c"}]},null]})");
}

TEST(JsonCodecTest, NestingDepthIsLimited) {
  // The brackets are never closed, yet the expected error is about depth and not about the end of
  // the input. The limit therefore has to act on the way in, before the recursion uses up the
  // stack.
  std::string deep(100000, '[');
  Any a;
  Error err = Unmarshal(deep, &a);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), testing::HasSubstr("exceeded max depth"));

  std::string nodes;
  // Each repetition opens two containers, an object and a list, so 5000 of them reach a depth of
  // 10000. The same limit must hold on the typed path, not only for generic values.
  for (int i = 0; i < 5000; ++i) nodes += R"({"Kids":[)";
  Node n;
  err = Unmarshal(nodes, &n);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), testing::HasSubstr("exceeded max depth"));

  CodecOptions o;
  // The two texts below lie on either side of this limit: the first nests two lists deep, the
  // second four.
  o.max_depth = 3;
  JsonCodec shallow(o);
  std::vector<std::vector<int32_t>> ok;
  EXPECT_FALSE(shallow.Unmarshal("[[1],[2]]", &ok));
  std::vector<std::vector<std::vector<std::vector<int32_t>>>> too_deep;
  EXPECT_TRUE(shallow.Unmarshal("[[[[1]]]]", &too_deep));
}

TEST(JsonCodecTest, ErrorsAndTheirReportText) {
  Inner in;
  Error err = Unmarshal(R"({"Depth":"x"})", &in);
  // The position counts bytes from one: the quote that opens "x" is the tenth byte of the input.
  // The input is short enough for both context excerpts to show all of it.
  EXPECT_EQ(
      err.message(),
      R"(ReadInt32: expect number, but found ", error found in #10 byte of ...|{"Depth":"x"}|..., bigger context ...|{"Depth":"x"}|...)");

  // The object itself decodes; the error comes from the x after it, since Unmarshal accepts
  // nothing but white space behind the value.
  err = Unmarshal(R"({"Depth":1} x)", &in);
  EXPECT_THAT(err.message(), testing::StartsWith("Unmarshal: there are bytes left after unmarshal"));
  err = Unmarshal("", &in);
  EXPECT_THAT(err.message(), testing::StartsWith("ReadVal: unexpected end of JSON input"));
  // First error wins.
  err = Unmarshal(R"({"Depth":"x","name":5})", &in);
  EXPECT_THAT(err.message(), testing::StartsWith("ReadInt32:"));

  Instant t;
  // The seconds are missing, so the text ends where the layout wants the ':' before them. The
  // message quotes that empty rest.
  err = Unmarshal(R"("2024-03-05T07:08")", &t);
  EXPECT_THAT(
      err.message(),
      testing::StartsWith(
          R"(unmarshalerDecoder: parsing time "2024-03-05T07:08" as "2006-01-02T15:04:05Z07:00": cannot parse "" as ":")"));
  err = Unmarshal("42", &t);
  EXPECT_THAT(err.message(), testing::StartsWith("unmarshalerDecoder: Time.UnmarshalJSON: input is not a JSON string"));

  std::vector<uint8_t> bytes;
  // The '*' is outside the base64 alphabet. This message counts from zero, unlike the reader's
  // positions, so the third character is byte 2.
  err = Unmarshal(R"("YW*=")", &bytes);
  EXPECT_THAT(err.message(), testing::StartsWith("base64Codec: illegal base64 data at input byte 2"));

  std::map<int8_t, int32_t> small;
  // Keys are checked against the key type's range: 300 does not fit int8, which ends at 127.
  err = Unmarshal(R"({"300":1})", &small);
  EXPECT_THAT(err.message(), testing::StartsWith(R"(ReadMapCB: cannot unmarshal "300" into map key of type int8)"));

  // The first element can be written and the second cannot; the caller gets the error instead of a
  // partial list.
  ErrorOr<std::string> nan = DefaultCodec().Marshal(std::vector<double>{1, std::nan("")});
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().message(), "unsupported value: NaN");
  // RFC 3339 has room for four digits of the year, so 10000 is the first year past the end.
  ErrorOr<std::string> far = DefaultCodec().Marshal(UTC(10000, 1, 1));
  EXPECT_EQ(far.error().message(), "Time.MarshalJSON: year outside of range [0,9999]");
  ErrorOr<std::string> badkey = DefaultCodec().Marshal(std::map<bool, int32_t>{{true, 1}});
  EXPECT_EQ(badkey.error().message(), "unsupported type: map[bool]int32");
}

// Records every hook call for one type, answering only when told to.
class Recorder : public CodecExtension {
 public:
  // The log is borrowed, not owned, and has to live as long as the recorder can be called.
  Recorder(std::string name, std::vector<std::string>* log, const Type* watch)
      : name_(std::move(name)), log_(log), watch_(watch) {}
  EncoderPtr MakeEncoder(const Type* t) override {
    if (t == watch_) log_->push_back(name_ + ":MakeEncoder");
    // While no answer is set this returns null even for the watched type, which tells the codec to
    // ask the next extension.
    return t == watch_ ? answer_encoder : nullptr;
  }
  DecoderPtr MakeDecoder(const Type* t) override {
    if (t == watch_) log_->push_back(name_ + ":MakeDecoder");
    return nullptr;
  }
  EncoderPtr WrapEncoder(const Type* t, EncoderPtr e) override {
    if (t == watch_) log_->push_back(name_ + ":WrapEncoder");
    return e;
  }
  DecoderPtr WrapDecoder(const Type* t, DecoderPtr d) override {
    if (t == watch_) log_->push_back(name_ + ":WrapDecoder");
    return d;
  }
  void OnStruct(RecordBindings& b) override {
    if (b.type != watch_) return;
    log_->push_back(name_ + ":OnStruct");
    if (rename_b) {
      // Another tag for B: seen by the codec for its options.
      b.fields[1].field.tag = R"(json:",omitempty")";
      // Only the written name changes. The names accepted when decoding are left alone, so the
      // input member A still fits.
      b.fields[0].to_names = {"a"};
    }
  }
  EncoderPtr answer_encoder;
  bool rename_b = false;

 private:
  std::string name_;
  std::vector<std::string>* log_;
  const Type* watch_;
};

// Writes a fixed text whatever the value is. The text goes out raw, so it must already be valid
// JSON, with its own quotes if it is a string.
class ConstEncoder : public CodecEncoder {
 public:
  explicit ConstEncoder(std::string text) : text_(std::move(text)) {}
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void*, JsonWriter& w) const override { w.WriteRaw(text_); }

 private:
  std::string text_;
};

TEST(JsonCodecTest, ExtensionHooksRunInOrder) {
  // Static because the process-wide extension registered below keeps a pointer to it and stays
  // registered after this test has returned.
  static std::vector<std::string> log;
  const Type* hooked = TypeOf<Hooked>();
  RegisterExtension(std::make_shared<Recorder>("global", &log, hooked));
  auto first = std::make_shared<Recorder>("first", &log, hooked);
  auto second = std::make_shared<Recorder>("second", &log, hooked);
  first->rename_b = true;
  CodecOptions o;
  o.extensions = {first, second};
  JsonCodec codec(o);

  Hooked h{0, ""};
  EXPECT_EQ(MustMarshal(h, codec), R"({"a":0})");  // B is now omit-empty
  // Nobody answers, so all three are asked; then the record is described, and last the finished
  // encoder is wrapped. No decoder hook appears, because each direction is built only when it is
  // first needed.
  EXPECT_THAT(log, testing::ElementsAre("global:MakeEncoder", "first:MakeEncoder", "second:MakeEncoder",
                                        "global:OnStruct", "first:OnStruct", "second:OnStruct", "global:WrapEncoder",
                                        "first:WrapEncoder", "second:WrapEncoder"));
  // Built once: no more hook calls.
  log.clear();
  MustMarshal(Hooked{1, "b"}, codec);
  EXPECT_TRUE(log.empty());
  Hooked back;
  ASSERT_FALSE(codec.Unmarshal(R"({"A":3})", &back));
  // The decoder is built separately from the encoder and describes the record again, so OnStruct
  // runs a second time.
  EXPECT_THAT(log, testing::ElementsAre("global:MakeDecoder", "first:MakeDecoder", "second:MakeDecoder",
                                        "global:OnStruct", "first:OnStruct", "second:OnStruct", "global:WrapDecoder",
                                        "first:WrapDecoder", "second:WrapDecoder"));

  // The first answer wins: later extensions are not asked.
  log.clear();
  auto answering = std::make_shared<Recorder>("answering", &log, hooked);
  answering->answer_encoder = std::make_shared<ConstEncoder>("\"custom\"");
  CodecOptions o2;
  o2.extensions = {answering, second};
  JsonCodec codec2(o2);
  EXPECT_EQ(MustMarshal(Hooked{}, codec2), R"("custom")");
  // There is no OnStruct entry: the answer takes the place of the record encoder, so the record is
  // never described. Wrapping still reaches every extension, including `second`, which was not
  // asked for an encoder.
  EXPECT_THAT(log, testing::ElementsAre("global:MakeEncoder", "answering:MakeEncoder", "global:WrapEncoder",
                                        "answering:WrapEncoder", "second:WrapEncoder"));
}

// Adds a different prefix in each direction, so the result shows which method ran. It is not meant
// to round-trip.
class LabelCodec : public CodecEncoder, public CodecDecoder {
 public:
  bool IsEmpty(const void* v) const override { return static_cast<const Label*>(v)->Text.empty(); }
  void Encode(const void* v, JsonWriter& w) const override {
    w.WriteString("label:" + static_cast<const Label*>(v)->Text);
  }
  void Decode(void* v, JsonReader& r) const override {
    static_cast<Label*>(v)->Text = "from:" + std::string(r.ReadString());
  }
};

TEST(JsonCodecTest, NamedTypeRegistrationServesReferences) {
  auto codec = std::make_shared<LabelCodec>();
  RegisterTypeEncoder(TypeOf<Label>(), codec);
  RegisterTypeDecoder(TypeOf<Label>(), codec);
  // Built after the registrations, because a codec that had already met Label would go on using
  // its earlier encoder and decoder.
  JsonCodec fresh{CodecOptions{}};
  Labelled l;
  l.Main.Emplace(Label{"m"});
  l.Direct.Text = "d";
  // The null comes from the handling of references. LabelCodec is not called for a missing one, or
  // its prefix would show.
  EXPECT_EQ(MustMarshal(l, fresh), R"({"Main":"label:m","Direct":"label:d","Missing":null})");
  Labelled back;
  ASSERT_FALSE(fresh.Unmarshal(R"({"Main":"x","Direct":"y","Missing":null})", &back));
  ASSERT_TRUE(back.Main);
  EXPECT_EQ(back.Main->Text, "from:x");
  EXPECT_EQ(back.Direct.Text, "from:y");
  EXPECT_FALSE(back.Missing);
}

TEST(JsonCodecTest, TextAndJsonFormCapabilities) {
  // Both forms are static because the type keeps hold of them through the capability, and the type
  // outlives this test.
  static const TextForm code_form{[](const void* v, std::string* out) -> Error {
                                    *out = "C" + std::to_string(static_cast<const Code*>(v)->value);
                                    return {};
                                  },
                                  [](void* v, std::string_view text) -> Error {
                                    // The shortest text accepted has two characters, such as C9;
                                    // the "X" tried at the end is refused here.
                                    if (text.size() < 2 || text[0] != 'C') return Error::New("bad code");
                                    static_cast<Code*>(v)->value = std::stoi(std::string(text.substr(1)));
                                    return {};
                                  }};
  // Only writing is covered. With the second function null, decoding a Secret falls back to its
  // record fields.
  static const JsonForm secret_form{
      [](const void*, std::string*) -> Error { return Error::New("secrets are never written"); }, nullptr};
  TypeOf<Code>()->SetCapability(&kTextFormCapability, &code_form);
  TypeOf<Secret>()->SetCapability(&kJsonFormCapability, &secret_form);
  JsonCodec fresh{CodecOptions{}};

  WithCodes w;
  w.C.value = 7;
  w.ByCode[Code{3}] = 1;
  // One failing field fails the whole record, so the two Code fields are checked separately below.
  ErrorOr<std::string> out = fresh.Marshal(w);
  EXPECT_EQ(out.error().message(), "secrets are never written");
  EXPECT_EQ(MustMarshal(w.C, fresh), R"("C7")");
  EXPECT_EQ(MustMarshal(w.ByCode, fresh), R"({"C3":1})");

  WithCodes back;
  ASSERT_FALSE(fresh.Unmarshal(R"({"C":"C9","ByCode":{"C4":2},"S":{"value":1}})", &back));
  EXPECT_EQ(back.C.value, 9);
  EXPECT_EQ(back.ByCode.at(Code{4}), 2);
  EXPECT_EQ(back.S.value, 0);  // unexported member, no unmarshal hook: untouched
  Error err = fresh.Unmarshal(R"({"C":"X"})", &back);
  EXPECT_THAT(err.message(), testing::StartsWith("textUnmarshalerDecoder: bad code"));
}

TEST(JsonCodecTest, PoolsAndCodecLinks) {
  CodecOptions o;
  JsonCodec codec(o);
  JsonReader* r = codec.BorrowReader(R"({"name":"p","Depth":5})");
  EXPECT_EQ(r->codec(), &codec);
  Inner in;
  ReadValue(*r, ValueRef::Of(in));
  EXPECT_FALSE(r->failed());
  EXPECT_EQ(in.Depth, 5);
  codec.ReturnReader(r);
  // Borrowing again must give back the same object with nothing left of its earlier use.
  JsonReader* again = codec.BorrowReader("1");
  EXPECT_EQ(again, r);  // reused
  EXPECT_FALSE(again->error());
  codec.ReturnReader(again);

  // A writer or reader of nobody's lends the codec in use to nested values.
  class Probe : public CodecEncoder, public CodecDecoder {
   public:
    bool IsEmpty(const void*) const override { return false; }
    void Encode(const void*, JsonWriter& w) const override {
      seen = w.codec();
      w.WriteNull();
    }
    void Decode(void*, JsonReader& r) const override {
      seen = r.codec();
      r.Skip();
    }
    // Mutable because Encode and Decode are const. Encoders normally keep no state, since threads
    // share them; this one is used by a single thread.
    mutable const JsonCodec* seen = nullptr;
  };
  auto probe = std::make_shared<Probe>();
  class ProbeExtension : public CodecExtension {
   public:
    explicit ProbeExtension(std::shared_ptr<Probe> p) : p_(std::move(p)) {}
    // An extension is asked before the named-type registrations, so the probe is used even if
    // LabelCodec has already been registered for Label by another test.
    EncoderPtr MakeEncoder(const Type* t) override { return t == TypeOf<Label>() ? p_ : nullptr; }
    DecoderPtr MakeDecoder(const Type* t) override { return t == TypeOf<Label>() ? p_ : nullptr; }
    std::shared_ptr<Probe> p_;
  };
  CodecOptions po;
  po.extensions = {std::make_shared<ProbeExtension>(probe)};
  JsonCodec probing(po);
  JsonWriter own_writer;
  // The writer belongs to no codec. It must report `probing` while the value is being written and
  // have no codec again afterwards.
  probing.Encode(ConstValueRef::Of(Label{}), own_writer);
  EXPECT_EQ(probe->seen, &probing);
  EXPECT_EQ(own_writer.codec(), nullptr);
  JsonReader own_reader("1");
  Label l;
  probing.Decode(own_reader, ValueRef::Of(l));
  EXPECT_EQ(probe->seen, &probing);
  EXPECT_EQ(own_reader.codec(), nullptr);

  JsonWriter* w = codec.BorrowWriter();
  EXPECT_EQ(w->codec(), &codec);
  WriteValue(*w, ConstValueRef::Of(in));
  // The text is checked before the writer is returned, because the pool may then lend it to
  // someone else.
  EXPECT_EQ(w->buffer(), R"({"name":"p","Depth":5})");
  codec.ReturnWriter(w);
}

TEST(JsonCodecTest, ConcurrentFirstUseBuildsOnce) {
  JsonCodec codec{CodecOptions{}};
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<std::string> outs(6);
  for (int i = 0; i < 6; ++i) {
    // `i` is captured by value because the loop goes on changing it while the threads run. The
    // codec is shared and still empty, so the first rounds compete to build the codecs of Node, a
    // type that refers to itself.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 50; ++k) {
        Node n{"n" + std::to_string(i), {}};
        n.Kids.push_back(Ref<Node>(Node{"k", {}}));
        ErrorOr<std::string> s = codec.Marshal(n);
        Node back;
        Error err = codec.Unmarshal(*s, &back);
        if (err || back.Kids.size() != 1)
          outs[i] = "bad";
        else
          outs[i] = *s;
      }
    });
  }
  // Joining comes before the results are read, and it also keeps the codec alive until the last
  // thread is done with it.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(outs[i], R"({"Name":"n)" + std::to_string(i) + R"(","Kids":[{"Name":"k"}]})");
  }
}

}  // namespace
}  // namespace sorvik::json
