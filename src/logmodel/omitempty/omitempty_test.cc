/*
 * Tests the tag rewrite in two layers: InjectTag directly on tag strings, then OmitEmptyExt inside
 * a JsonCodec that marshals small records. The records in otest exist for their tags, one shape
 * per case, and share a single codec built on first use. Declarations that must stop the program
 * run as death tests, which expect the abort and its message in a child process.
 */
#include "logmodel/omitempty/omitempty.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace otest {

struct Inner {
  std::string City;
  int64_t Zip = 0;
};
// City has no tag and is written under its field name, while Zip is written as "zip"; the expected
// texts below rely on both spellings.
SORVIK_RECORD(Inner, "otest", (City), (Zip, R"(json:"zip")"));

struct Plain {
  std::string Name;
  int64_t Count = 0;
  bool Flag = false;
  std::vector<std::string> List;
  sorvik::Ref<Inner> Ref;
  std::string Described;
  std::string Broken;
  std::string Renamed;
  std::string Skipped;
  Inner Nested;
};
// Described has a tag without a json entry, so one is appended. Broken lacks the quotes around its
// value, so its tag does not parse and comes back unchanged. Skipped is tagged exactly "-" and
// gets no binding at all.
SORVIK_RECORD(Plain, "otest", (Name), (Count), (Flag), (List), (Ref),
              (Described, R"(description:"only a description")"), (Broken, R"(json:broken)"),
              (Renamed, R"(json:"renamed,string")"), (Skipped, R"(json:"-")"), (Nested));

struct Embedding {
  ::otest::Inner Inner;
  std::string Own;
};
// The empty tag gives the embedded record no JSON name, so its City and Zip are lifted into
// Embedding.
SORVIK_RECORD(Embedding, "otest", (Inner, "", sorvik::kEmbedded), (Own));

struct NamedEmbedding {
  ::otest::Inner Inner;
};
// The JSON name prevents lifting, so the embedded field itself reaches OnStruct.
SORVIK_RECORD(NamedEmbedding, "otest", (Inner, R"(json:"inner")", sorvik::kEmbedded));

struct Hyphen {
  std::string Dash;
};
// The comma matters: "-," names the member "-" and keeps the binding, where a plain "-" would drop
// the field.
SORVIK_RECORD(Hyphen, "otest", (Dash, R"(json:"-,")"));

}  // namespace otest

namespace sorvik::omitempty {
namespace {

TEST(InjectTagTest, AddsOmitemptyToTheKeysEntries) {
  struct Case {
    const char* tag;
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {"", "json", R"(json:",omitempty")"},
      {"   ", "json", R"(json:",omitempty")"},
      {R"(description:"The name")", "json", R"(description:"The name" json:",omitempty")"},
      {R"(json:"name")", "json", R"(json:"name,omitempty")"},
      {R"(json:"name,string")", "json", R"(json:"name,string,omitempty")"},
      {R"(json:"name,omitempty")", "json", R"(json:"name,omitempty")"},
      {R"(json:",omitempty,string")", "json", R"(json:",omitempty,string")"},
      {R"(json:"a" validate:"required" json:"b,x")", "json",
       R"(json:"a,omitempty" validate:"required" json:"b,x,omitempty")"},
      {R"(json:"a"   description:"d")", "json", R"(json:"a,omitempty" description:"d")"},
      // Another key leaves json alone.
      {R"(json:"a")", "yaml", R"(json:"a" yaml:",omitempty")"},
      // An empty key adds nothing but still renders the tag anew.
      {R"(json:"a"   x:"y")", "", R"(json:"a" x:"y")"},
      // Tags that do not parse pass unchanged.
      {R"(json:name)", "json", R"(json:name)"},
      {R"(json:"name" validate:required)", "json", R"(json:"name" validate:required)"},
      // Escapes survive the rewrite.
      {R"(description:"say \"hi\"" json:"n")", "json", R"(description:"say \"hi\"" json:"n,omitempty")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InjectTag(c.tag, c.key), c.want) << c.tag << " / " << c.key;
  }
}

TEST(InjectTagDeathTest, HyphenNameStopsTheProgram) {
  EXPECT_DEATH(InjectTag(R"(json:"-,")", "json"), "JSON-omittted field in struct descriptor");
  // The name is checked before the options, so an omitempty that is already present does not avoid
  // the stop.
  EXPECT_DEATH(InjectTag(R"(x:"y" json:"-,omitempty")", "json"), "JSON-omittted field in struct descriptor");
}

json::JsonCodec& OmitEmptyCodec() {
  // Built once and never deleted, so the returned reference stays valid for all tests.
  static json::JsonCodec* codec = [] {
    json::CodecOptions options;
    options.extensions.push_back(New("json"));
    return new json::JsonCodec(options);
  }();
  return *codec;
}

TEST(OmitEmptyExtTest, EmptyFieldsLeaveNoMember) {
  otest::Plain empty;
  auto out = OmitEmptyCodec().Marshal(empty);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // A record is never empty; the field whose tag does not parse is not
  // made omit-empty.
  EXPECT_EQ(*out, R"({"Broken":"","Nested":{}})");

  otest::Plain full;
  full.Name = "n";
  full.Count = 2;
  full.Flag = true;
  full.List = {"a"};
  // Emplace creates the Inner that Ref holds. Its Zip stays 0, so the extension's effect shows
  // inside the referenced record too: "Ref" has no "zip".
  full.Ref.Emplace().City = "c";
  full.Described = "d";
  full.Broken = "b";
  full.Renamed = "r";
  full.Skipped = "s";
  full.Nested.Zip = 7;
  out = OmitEmptyCodec().Marshal(full);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The string option of Renamed survives the added omitempty: r is written as a JSON string that
  // itself holds the quoted text "r".
  EXPECT_EQ(*out, R"({"Name":"n","Count":2,"Flag":true,"List":["a"],"Ref":{"City":"c"},)"
                  R"("Described":"d","Broken":"b","renamed":"\"r\"","Nested":{"zip":7}})");

  // Decoding is untouched.
  otest::Plain back;
  ASSERT_TRUE(OmitEmptyCodec().Unmarshal(*out, &back).ok());
  EXPECT_EQ(back.Renamed, "r");
  EXPECT_EQ(back.Ref->City, "c");
  EXPECT_EQ(back.Skipped, "");
}

TEST(OmitEmptyExtTest, LiftedEmbeddedFieldsAreMadeOmitEmpty) {
  otest::Embedding e;
  auto out = OmitEmptyCodec().Marshal(e);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, "{}");
  // City stays empty, so only the lifted Zip may appear, directly in the outer object.
  e.Inner.Zip = 5;
  out = OmitEmptyCodec().Marshal(e);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, R"({"zip":5})");
}

TEST(OmitEmptyExtDeathTest, DeclarationErrorsStopTheProgram) {
  EXPECT_DEATH(OmitEmptyCodec().Marshal(otest::NamedEmbedding{}).ok(), "Anonymous field in struct descriptor");
  EXPECT_DEATH(OmitEmptyCodec().Marshal(otest::Hyphen{}).ok(), "JSON-omittted field in struct descriptor");
}

}  // namespace
}  // namespace sorvik::omitempty
