/*
 * Checks how record types turn into Glue columns, and how those columns are written and read back
 * as JSON and YAML. The small records declared first are the inputs: one covers the supported
 * kinds, others each provoke an error or a naming rule. Their field order, tags and nesting are
 * part of the expected results, so a change there must be matched in the tests. The mapping
 * registry is shared by the whole process and is filled by a global environment before the first
 * test runs; a mapping added inside a test stays for those that follow.
 */
#include "schema/glueschema/glueschema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/instant/instant.h"
#include "core/json/json.h"
#include "logmodel/null/null.h"

namespace gtest_glue {

namespace null = sorvik::null;
using sorvik::Instant;
using sorvik::Ref;

// Reached by value, by reference and as a list element below; the first two must give the same
// struct<a:string,b:bigint>, the last an array of it.
struct Inner {
  std::string A;
  int64_t B = 0;
};
SORVIK_RECORD(Inner, "gtest_glue", (A, R"(json:"a")"), (B, R"(json:"b")"));

struct Base {
  std::string BaseField;
};
SORVIK_RECORD(Base, "gtest_glue", (BaseField, R"(json:"base_field" description:"From the base")"));

// Columns come out in declaration order, with the embedded record's column first, and the test
// compares the whole list. A field added here needs its expected column at the same position.
struct Everything {
  ::gtest_glue::Base Base;
  bool Bool = false;
  int8_t I8 = 0;
  int16_t I16 = 0;
  int32_t I32 = 0;
  int64_t I64 = 0;
  sorvik::Int I = 0;
  // Unsigned types go to the next wider signed Glue type, because the signed one of equal size is
  // too small: a uint8_t reaches 255 but a tinyint stops at 127, so the result is smallint. The
  // 64-bit ones stay at bigint.
  uint8_t U8 = 0;
  uint16_t U16 = 0;
  uint32_t U32 = 0;
  uint64_t U64 = 0;
  sorvik::Uint U = 0;
  float F32 = 0;
  double F64 = 0;
  std::string Str;
  std::vector<std::string> List;
  std::map<std::string, std::vector<std::string>> Map;
  ::gtest_glue::Inner Rec;
  Ref<::gtest_glue::Inner> RecRef;
  std::vector<::gtest_glue::Inner> Recs;
  Ref<int64_t> IntRef;
  Instant Time;
  Ref<Instant> TimeRef;
  // Bytes get no special treatment as text or binary: this is a list of uint8_t like any other
  // list, hence array<smallint>.
  std::vector<uint8_t> Bytes;
  null::String NString;
  null::NonEmpty NNonEmpty;
  null::Bool NBool;
  null::Int8 NInt8;
  null::Int16 NInt16;
  null::Int32 NInt32;
  null::Int64 NInt64;
  null::Uint8 NUint8;
  null::Uint16 NUint16;
  null::Uint32 NUint32;
  null::Uint64 NUint64;
  null::Float32 NFloat32;
  null::Float64 NFloat64;
  // This field and the next two must give no column, each for its own reason: not exported, the
  // JSON name "-", and a json tag whose name part is empty.
  std::string hidden;
  std::string Skipped;
  std::string Unnamed;
};
// The tags carry the edge cases. "required" in validate sets the required flag, while
// "omitempty,min=1" on I64 does not. The description of Str has outer spaces to be trimmed,
// escaped quotes to be decoded, and angle brackets that JSON output has to escape.
SORVIK_RECORD(Everything, "gtest_glue", (Base, "", sorvik::kEmbedded), (Bool, R"(json:"bool" validate:"required")"),
              (I8, R"(json:"i8")"), (I16, R"(json:"i16")"), (I32, R"(json:"i32")"),
              (I64, R"(json:"i64" validate:"omitempty,min=1")"), (I, R"(json:"i")"), (U8, R"(json:"u8")"),
              (U16, R"(json:"u16")"), (U32, R"(json:"u32")"), (U64, R"(json:"u64")"), (U, R"(json:"u")"),
              (F32, R"(json:"f32")"), (F64, R"(json:"f64")"),
              (Str, R"(json:"str" description:"  A <text> \"quoted\"  ")"), (List, R"(json:"list")"),
              (Map, R"(json:"map")"), (Rec, R"(json:"rec")"), (RecRef, R"(json:"rec_ref")"), (Recs, R"(json:"recs")"),
              (IntRef, R"(json:"int_ref")"), (Time, R"(json:"time" validate:"required" description:"Event time")"),
              (TimeRef, R"(json:"time_ref")"), (Bytes, R"(json:"bytes")"), (NString, R"(json:"n_string")"),
              (NNonEmpty, R"(json:"n_non_empty")"), (NBool, R"(json:"n_bool")"), (NInt8, R"(json:"n_int8")"),
              (NInt16, R"(json:"n_int16")"), (NInt32, R"(json:"n_int32")"), (NInt64, R"(json:"n_int64")"),
              (NUint8, R"(json:"n_uint8")"), (NUint16, R"(json:"n_uint16")"), (NUint32, R"(json:"n_uint32")"),
              (NUint64, R"(json:"n_uint64")"), (NFloat32, R"(json:"n_float32")"), (NFloat64, R"(json:"n_float64")"),
              (hidden), (Skipped, R"(json:"-")"), (Unnamed, R"(json:",omitempty")"));

struct Example {
  std::string Name;
  int64_t Count = 0;
};
// Count has no json tag at all, so its column takes the field name with its capital letter kept.
// That differs from a json tag with an empty name, which drops the field.
SORVIK_RECORD(Example, "gtest_glue", (Name, R"(json:"name" description:"The name")"),
              (Count, R"(validate:"required")"));

struct Tagged {
  std::vector<std::string> Tags;
};
SORVIK_RECORD(Tagged, "gtest_glue", (Tags, R"(json:"tags")"));

// Puts the unsupported map key one level down, inside a list, so that the error path has to read
// "Items[]" and not just "Items".
struct WithBadMapDeep {
  std::vector<std::map<int64_t, std::string>> Items;
};
SORVIK_RECORD(WithBadMapDeep, "gtest_glue", (Items));

// "ip" and "IP" differ only in case and count as the same column name. The "a" inside Nested does
// not clash with the outer "a", because names are compared within one struct level only.
struct Collide {
  std::string Lower;
  std::string Upper;
  ::gtest_glue::Inner Nested;  // has "a" and "b"; they collide with nothing here
  std::string A;
};
SORVIK_RECORD(Collide, "gtest_glue", (Lower, R"(json:"ip")"), (Upper, R"(json:"IP")"), (Nested, R"(json:"nested")"),
              (A, R"(json:"a")"));

// Refers to itself through Next. Inference has to stop with an error at that field, since a Glue
// struct type is written out in full and would never end.
struct Node {
  std::string Name;
  Ref<::gtest_glue::Node> Next;
};
SORVIK_RECORD(Node, "gtest_glue", (Name), (Next));

struct Unicode {
  std::string Cafe;
  std::string At;
  std::string Bad;
};
SORVIK_RECORD(Unicode, "gtest_glue", (Cafe, R"(json:"caf\u00e9")"), (At, R"(json:"user@host")"),
              (Bad,
               "json:\"a\xff"
               "b\""));

struct TaggedBad {
  std::vector<std::array<int8_t, 1>> Tags;
};
SORVIK_RECORD(TaggedBad, "gtest_glue", (Tags));

// Nests one failing list inside another, which shows how path parts are joined: "Items[]" followed
// directly by "Tags[]", with no dot between them.
struct Outer {
  std::vector<::gtest_glue::TaggedBad> Items;
};
SORVIK_RECORD(Outer, "gtest_glue", (Items));

struct Levels {
  std::string A;
  ::gtest_glue::Inner In;
};
SORVIK_RECORD(Levels, "gtest_glue", (A, R"(json:"a")"), (In, R"(json:"in")"));

// The Any field cannot be inferred, so this record is an error until it has a mapping of its own.
// The registry test relies on seeing both states.
struct Mapped {
  sorvik::Any X;
};
SORVIK_RECORD(Mapped, "gtest_glue", (X));

}  // namespace gtest_glue

namespace sorvik::glueschema {
namespace {

class GlueEnvironment : public testing::Environment {
 public:
  // The nullable types' mappings, as the program's start-up registers them.
  void SetUp() override {
    // An Error converts to true when it holds a failure, so ASSERT_FALSE means success here. Init
    // comes first because other packages' mappings are to be registered after it.
    ASSERT_FALSE(Init());
    for (const null::GlueTypeName& n : null::GlueTypeNames()) {
      ASSERT_FALSE(RegisterMapping(n.type, Type(std::string(n.glue_type))));
    }
  }
};
// The initialiser runs before main, early enough for the environment to be known when the tests
// start. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new GlueEnvironment);

// A one-field record made at run time.
const sorvik::Type* OneField(const sorvik::Type* type, std::string tag = "") {
  // Takes the raw tag text, so cases can pass malformed tags as well. The field is named "Field",
  // which is why the expected error paths start with that word.
  return MakeRecordType("One", "gtest_glue", {MakeField("Field", type, std::move(tag))});
}

// Success is turned into the text "no error", so a case that wrongly succeeds shows up as a plain
// string mismatch.
std::string ErrorOf(const sorvik::Type* type) {
  auto columns = InferColumns(type);
  return columns.ok() ? "no error" : columns.error().message();
}

TEST(GlueTypeTest, CompositeForms) {
  EXPECT_EQ(ArrayOf(Type("string")).text, "array<string>");
  EXPECT_EQ(MapOf(Type("string"), ArrayOf(Type("bigint"))).text, "map<string,array<bigint>>");
  EXPECT_EQ(StructOf({}).text, "struct<>");
  // The first column carries a comment and the required flag to prove that neither reaches the
  // struct expression.
  EXPECT_EQ(StructOf({{"a", Type("string"), "ignored", true}, {"b", Type("int"), "", false}}).text,
            "struct<a:string,b:int>");
}

TEST(InferColumnsTest, EveryKindAndTheNullableTypes) {
  auto columns = InferColumns(gtest_glue::Everything{});
  ASSERT_TRUE(columns.ok()) << columns.error().message();
  const std::vector<Column> want = {
      {"base_field", Type("string"), "From the base", false},
      {"bool", Type("boolean"), "", true},
      {"i8", Type("tinyint"), "", false},
      {"i16", Type("smallint"), "", false},
      {"i32", Type("int"), "", false},
      {"i64", Type("bigint"), "", false},
      {"i", Type("bigint"), "", false},
      {"u8", Type("smallint"), "", false},
      {"u16", Type("int"), "", false},
      {"u32", Type("bigint"), "", false},
      {"u64", Type("bigint"), "", false},
      {"u", Type("bigint"), "", false},
      {"f32", Type("float"), "", false},
      {"f64", Type("double"), "", false},
      {"str", Type("string"), "A <text> \"quoted\"", false},
      {"list", Type("array<string>"), "", false},
      {"map", Type("map<string,array<string>>"), "", false},
      {"rec", Type("struct<a:string,b:bigint>"), "", false},
      {"rec_ref", Type("struct<a:string,b:bigint>"), "", false},
      {"recs", Type("array<struct<a:string,b:bigint>>"), "", false},
      {"int_ref", Type("bigint"), "", false},
      {"time", Type("timestamp"), "Event time", true},
      {"time_ref", Type("timestamp"), "", false},
      {"bytes", Type("array<smallint>"), "", false},
      {"n_string", Type("string"), "", false},
      {"n_non_empty", Type("string"), "", false},
      {"n_bool", Type("boolean"), "", false},
      {"n_int8", Type("tinyint"), "", false},
      {"n_int16", Type("smallint"), "", false},
      {"n_int32", Type("int"), "", false},
      {"n_int64", Type("bigint"), "", false},
      {"n_uint8", Type("smallint"), "", false},
      {"n_uint16", Type("int"), "", false},
      {"n_uint32", Type("bigint"), "", false},
      {"n_uint64", Type("bigint"), "", false},
      {"n_float32", Type("float"), "", false},
      {"n_float64", Type("double"), "", false},
  };
  EXPECT_EQ(*columns, want);

  // The same list in JSON and YAML, and back.
  auto json = ColumnsToJSON(*columns);
  ASSERT_TRUE(json.ok()) << json.error().message();
  // The first three columns cover the optional keys: a comment without "required", "required"
  // without a comment, and neither of them.
  EXPECT_THAT(*json, testing::StartsWith(R"([{"name":"base_field","type":"string","comment":"From the base"},)"
                                         R"({"name":"bool","type":"boolean","required":true},)"
                                         R"({"name":"i8","type":"tinyint"},)"));
  EXPECT_THAT(*json, testing::HasSubstr(R"({"name":"str","type":"string","comment":"A \u003ctext\u003e \"quoted\""})"));
  EXPECT_THAT(*json, testing::HasSubstr(R"({"name":"map","type":"map\u003cstring,array\u003cstring\u003e\u003e"})"));
  EXPECT_THAT(*json, testing::EndsWith(R"({"name":"n_float64","type":"double"}])"));
  auto from_json = ColumnsFromJSON(*json);
  ASSERT_TRUE(from_json.ok()) << from_json.error().message();
  EXPECT_EQ(*from_json, want);

  std::string yaml = ColumnsToYAML(*columns);
  EXPECT_THAT(yaml, testing::StartsWith("- name: base_field\n"
                                        "  type: string\n"
                                        "  comment: From the base\n"
                                        "- name: bool\n"
                                        "  type: boolean\n"
                                        "  required: true\n"
                                        "- name: i8\n"
                                        "  type: tinyint\n"));
  EXPECT_THAT(yaml, testing::HasSubstr("- name: map\n  type: map<string,array<string>>\n"));
  EXPECT_THAT(yaml, testing::EndsWith("- name: n_float64\n  type: double"));
  auto from_yaml = ColumnsFromYAML(yaml);
  ASSERT_TRUE(from_yaml.ok()) << from_yaml.error().message();
  EXPECT_EQ(*from_yaml, want);
}

TEST(InferColumnsTest, NamesCommentsAndRequiredFlags) {
  auto columns = InferColumns(TypeOf<gtest_glue::Example>());
  ASSERT_TRUE(columns.ok());
  EXPECT_EQ(*columns,
            (std::vector<Column>{{"name", Type("string"), "The name", false}, {"Count", Type("bigint"), "", true}}));

  // Comments are trimmed and cut at 255 bytes, counting bytes.
  struct CommentCase {
    std::string description;
    std::string want;
  };
  // The limit is reached at 255 bytes, not passed: 254 stay whole, while 255 are cut to 252 plus
  // three dots, again 255 in total. The fourth text is 258 bytes long but only 254 once trimmed,
  // so trimming has to come before the length check. In the last, 251 letters and four bytes make
  // 255, and the 252 kept bytes end with the first half of a two-byte character.
  const CommentCase comments[] = {
      {std::string(254, 'x'), std::string(254, 'x')},
      {std::string(255, 'x'), std::string(252, 'x') + "..."},
      {std::string(400, 'x'), std::string(252, 'x') + "..."},
      {"  " + std::string(254, 'y') + " \t", std::string(254, 'y')},
      // A cut may fall inside a character.
      {
          std::string(251, 'z') + "\xc3\xa9\xc3\xa9",
          std::string(251, 'z') + "\xc3...",
      },
  };
  for (const CommentCase& c : comments) {
    auto cols = InferColumns(OneField(TypeOf<std::string>(), "description:\"" + c.description + "\""));
    ASSERT_TRUE(cols.ok());
    EXPECT_EQ((*cols)[0].Comment, c.want);
    EXPECT_LE((*cols)[0].Comment.size(), 255u);
  }

  // Names are normalised for Glue, whatever the characters.
  columns = InferColumns(TypeOf<gtest_glue::Unicode>());
  ASSERT_TRUE(columns.ok()) << columns.error().message();
  ASSERT_EQ(columns->size(), 3u);
  // Three different treatments: an accented letter loses its accent, "@" is spelled out as a word
  // between underscores, and a byte that is not valid UTF-8 becomes an underscore.
  EXPECT_EQ((*columns)[0].Name, "cafe");
  EXPECT_EQ((*columns)[1].Name, "user_at_sign_host");
  EXPECT_EQ((*columns)[2].Name, "a_b");
}

TEST(InferColumnsTest, Errors) {
  struct Case {
    const sorvik::Type* type;
    const char* want;
  };
  // The messages fix some details. A reference is followed before the kind is checked, so the text
  // names []int64 and not the reference. A bad map key is reported by its Glue type, bigint. Each
  // list element or map value adds "[]" to the path, and a collision at the top level has an empty
  // path.
  const Case cases[] = {
      {nullptr, "nil schema value"},
      {TypeOf<std::string>(), "non struct type string at \"\""},
      {TypeOf<Ref<std::vector<int64_t>>>(), "non struct type []int64 at \"\""},
      {OneField(TypeOf<std::map<int64_t, std::string>>()),
       "schema error at \"Field\": invalid map key type \"bigint\" (only \"string\" supported)"},
      {TypeOf<gtest_glue::WithBadMapDeep>(),
       "schema error at \"Items[]\": invalid map key type \"bigint\" (only \"string\" supported)"},
      {OneField(TypeOf<std::array<int32_t, 2>>()), "schema error at \"Field\": unsupported type [2]int32"},
      {OneField(TypeOf<Any>()), "schema error at \"Field\": unsupported type interface {}"},
      {OneField(TypeOf<std::vector<std::vector<Any>>>()),
       "schema error at \"Field[][]\": unsupported type interface {}"},
      {OneField(TypeOf<std::map<std::string, Any>>()), "schema error at \"Field[]\": unsupported type interface {}"},
      {OneField(TypeOf<std::string>(), "json:name"),
       "schema error at \"Field\": failed to infer column name: bad syntax for struct tag value"},
      {TypeOf<gtest_glue::Collide>(), "schema error at \"\": column name collision \"ip\": [ip IP]"},
      {TypeOf<gtest_glue::Node>(), "schema error at \"Next\": recursive type gtest_glue.Node"},
  };
  for (const Case& c : cases) {
    // The first case has a null type, so the failure text must not call String() on it.
    EXPECT_EQ(ErrorOf(c.type), c.want) << (c.type ? c.type->String() : "nil");
  }

  // The path of a nested field: a field Tags inside the elements of Items.
  EXPECT_EQ(ErrorOf(TypeOf<gtest_glue::Outer>()), "schema error at \"Items[]Tags[]\": unsupported type [1]int8");
}

TEST(InferColumnsTest, SkippedFieldsAndLevels) {
  // No column for "-", an empty JSON name, or unexported fields.
  auto columns = InferColumns(TypeOf<gtest_glue::Everything>());
  ASSERT_TRUE(columns.ok());
  // These are the declared field names: a column would carry one of them if inference fell back to
  // the field name instead of skipping the field.
  for (const Column& c : *columns) {
    EXPECT_NE(c.Name, "Skipped");
    EXPECT_NE(c.Name, "Unnamed");
    EXPECT_NE(c.Name, "hidden");
  }
  // The same names at different levels do not collide; a reference at the
  // top is followed.
  columns = InferColumns(TypeOf<Ref<gtest_glue::Levels>>());
  ASSERT_TRUE(columns.ok()) << columns.error().message();
  EXPECT_EQ((*columns)[1].Type.text, "struct<a:string,b:bigint>");
}

TEST(RuleColumnsTest, PredefinedLists) {
  ASSERT_EQ(RuleMatchColumns().size(), 10u);
  // The error list is the ten match columns in the same order plus one more at index 10, the error
  // text. The size checks are fatal because the lines below index into both lists.
  ASSERT_EQ(RuleErrorColumns().size(), 11u);
  EXPECT_EQ(RuleMatchColumns()[0], (Column{"s_rule_id", Type("string"), "Rule id", false}));
  EXPECT_EQ(RuleMatchColumns()[3].Type.text, "timestamp");
  EXPECT_EQ(RuleMatchColumns()[6].Type.text, "array<string>");
  EXPECT_EQ(RuleMatchColumns()[7], (Column{"s_rule_reports", Type("map<string,array<string>>"),
                                           "The reporting tags of the rule that generated this alert", false}));
  EXPECT_EQ(RuleMatchColumns()[9].Name, "s_rule_severity");
  for (size_t i = 0; i < RuleMatchColumns().size(); ++i) {
    EXPECT_EQ(RuleErrorColumns()[i], RuleMatchColumns()[i]);
  }
  EXPECT_EQ(RuleErrorColumns()[10], (Column{"s_rule_error", Type("string"), "The rule error", false}));
}

TEST(RegistryTest, MappingsComeFirstAndDuplicatesAreRefused) {
  EXPECT_EQ(MappingOf(TypeOf<Instant>())->text, "timestamp");
  // The message names the type already registered, "timestamp", not the refused "string".
  EXPECT_EQ(RegisterMapping(TypeOf<Instant>(), Type("string")).message(), "duplicate mapping \"timestamp\"");
  // A mapped record is never looked into.
  EXPECT_EQ(ErrorOf(TypeOf<gtest_glue::Mapped>()), "schema error at \"X\": unsupported type interface {}");
  // The failing inference above has to run before this line, since the mapping stays in the
  // registry afterwards. The mapping is then found for a list element too, not just for a field's
  // own type.
  ASSERT_TRUE(RegisterMapping(TypeOf<gtest_glue::Mapped>(), Type("string")).ok());
  auto columns = InferColumns(OneField(TypeOf<std::vector<gtest_glue::Mapped>>()));
  ASSERT_TRUE(columns.ok()) << columns.error().message();
  EXPECT_EQ((*columns)[0].Type.text, "array<string>");
}

TEST(ColumnFormsTest, ReadingBadInput) {
  EXPECT_FALSE(ColumnsFromJSON(R"([{"name":1}])").ok());
  EXPECT_FALSE(ColumnsFromJSON("{").ok());
  // Well-formed YAML of the wrong shape, a list where a column's keys should be, whereas the next
  // input does not parse at all. Both must come back as errors, not as exceptions from the YAML
  // library.
  EXPECT_FALSE(ColumnsFromYAML("- [a, b]").ok());
  EXPECT_FALSE(ColumnsFromYAML("name: [").ok());
  auto empty = ColumnsFromYAML("");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // An empty list is written as "[]", not as null.
  EXPECT_EQ(*ColumnsToJSON({}), "[]");
}

}  // namespace
}  // namespace sorvik::glueschema
