/*
 * Checks flattening, JSON naming and the required rule against small records and tag tables. The
 * records in stest are described with SORVIK_RECORD and nest three deep, so one Flatten call meets
 * embedding by value, embedding through a reference and an embedded non-record. The tag tests need
 * no record: they build single fields with MakeField and vary only the tag.
 */
#include "logmodel/structfields/structfields.h"

#include <gtest/gtest.h>

namespace stest {

struct Base {
  std::string BaseName;
  // Registered like BaseName but expected to be missing from the flattened names: the unexported
  // case inside an embedded record.
  std::string hidden;
};
SORVIK_RECORD(Base, "stest", (BaseName), (hidden));

struct Deep {
  ::stest::Base Base;
  int64_t DeepCount = 0;
};
SORVIK_RECORD(Deep, "stest", (Base, "", sorvik::kEmbedded), (DeepCount));

struct Outer {
  std::string First;
  sorvik::Ref<::stest::Deep> Deep;
  std::string secret;
  int64_t Embedded = 0;  // embedded but not a record: contributes nothing
  std::string Last;
};
SORVIK_RECORD(Outer, "stest", (First), (Deep, R"(json:"deep")", sorvik::kEmbedded), (secret),
              (Embedded, "", sorvik::kEmbedded), (Last));

// Embeds itself through a reference.
struct Loop {
  std::string Name;
  // The reference leads back to the type being flattened, so only the check for types already open
  // ends the walk.
  sorvik::Ref<::stest::Loop> Loop;
};
SORVIK_RECORD(Loop, "stest", (Name), (Loop, "", sorvik::kEmbedded));

}  // namespace stest

namespace sorvik::structfields {
namespace {

std::vector<std::string> Names(const std::vector<RecordField>& fields) {
  std::vector<std::string> names;
  for (const RecordField& f : fields) names.push_back(f.name);
  return names;
}

TEST(FlattenTest, LiftsEmbeddedRecordsInPlace) {
  using Names_ = std::vector<std::string>;
  // Deep is replaced where it stands by BaseName, from its own embedded Base, and DeepCount; its
  // json tag does not stop that.
  EXPECT_EQ(Names(Flatten(TypeOf<stest::Outer>())), (Names_{"First", "BaseName", "DeepCount", "Last"}));
  // References are followed, at the top too.
  EXPECT_EQ(Names(Flatten(TypeOf<Ref<stest::Deep>>())), (Names_{"BaseName", "DeepCount"}));
  EXPECT_TRUE(Flatten(TypeOf<std::string>()).empty());
  EXPECT_TRUE(Flatten(TypeOf<Ref<int64_t>>()).empty());
  // A cycle of embedding stops instead of recursing forever.
  EXPECT_EQ(Names(Flatten(TypeOf<stest::Loop>())), (Names_{"Name"}));
  // Fields keep their declaring record's layout.
  auto fields = Flatten(TypeOf<stest::Deep>());
  EXPECT_EQ(fields[0].type, TypeOf<std::string>());
  // DeepCount comes after Base in Deep, so its index there is 1.
  EXPECT_EQ(fields[1].index, 1);
}

TEST(FieldNameJSONTest, NamesFromTagOrField) {
  struct Case {
    const char* tag;
    const char* want;  // nullptr: a parse error
  };
  // The value "-," splits into the name "-" and one empty option, so it gives the same empty name
  // as "-". The last case fails although its json entry is well formed, because the whole tag is
  // parsed before the entry is looked for.
  const Case cases[] = {
      {"", "Field"},
      {R"(description:"x")", "Field"},
      {R"(json:"name")", "name"},
      {R"(json:"name,omitempty")", "name"},
      {R"(json:"-")", ""},
      {R"(json:"-,")", ""},
      {R"(json:",omitempty")", ""},
      {R"(json:"")", ""},
      {R"(json:"first" json:"second")", "first"},
      {R"(json:"caf\u00e9")", "caf\xc3\xa9"},
      {R"(json:name)", nullptr},
      {R"(json:"ok" x)", nullptr},
  };
  for (const Case& c : cases) {
    RecordField f = MakeField("Field", TypeOf<std::string>(), c.tag);
    auto name = FieldNameJSON(f);
    if (c.want == nullptr) {
      EXPECT_FALSE(name.ok()) << c.tag;
      // Finding the text at position 0 makes this a prefix test; the word after it differs,
      // "value" for the first bad tag and "pair" for the second.
      EXPECT_EQ(name.error().message().rfind("bad syntax for struct tag", 0), 0u) << c.tag;
    } else {
      ASSERT_TRUE(name.ok()) << c.tag;
      EXPECT_EQ(*name, c.want) << c.tag;
    }
  }
}

TEST(IsRequiredTest, ValidatePresenceWithoutOmitempty) {
  struct Case {
    const char* tag;
    bool want;
  };
  // An empty validate value still counts as required: what matters is that the entry exists and
  // does not mention omitempty.
  const Case cases[] = {
      {R"(validate:"required")", true},
      {R"(validate:"")", true},
      {R"(validate:"oneof=a b")", true},
      {R"(json:"x" validate:"required,min=1")", true},
      {R"(validate:"omitempty,min=1")", false},
      {R"(validate:"min=1,omitempty")", false},
      {"", false},
      {R"(json:"x")", false},
      // The lenient lookup gives up at a malformed entry before it.
      {R"(json:x validate:"required")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRequired(MakeField("F", TypeOf<int64_t>(), c.tag)), c.want) << c.tag;
  }
}

}  // namespace
}  // namespace sorvik::structfields
