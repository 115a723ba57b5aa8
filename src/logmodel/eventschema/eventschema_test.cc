/*
 * Tests the schema builder and its helpers on small record types registered here. The records are
 * shaped to hit particular rules: a tagged indicator, a clash with a standard field, a shared JSON
 * name, names that are not public, and embedding. Expected columns are put together as the event's
 * own names, then kCore, then the indicators, so their order is checked along with their presence.
 * The name helpers are also called directly, and the ASCII shortcut is compared with ICU.
 */
#include "logmodel/eventschema/eventschema.h"
#include "logmodel/eventschema/eventschema_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "logmodel/sorviklog/sorviklog.h"
#include "logmodel/sorviklog/testutil.h"

namespace sorvik::eventschema {

using sorviklog::FieldDeclaration;
using sorviklog::FieldSetFromType;
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct Plain {
  std::string A;
  std::string B;
};
SORVIK_RECORD(Plain, "schematest", (A), (B));

// The sorvik tag on Arn alone brings in the five indicator columns that FieldOrderAndIndicators
// expects, since that test passes no identifiers for this type.
struct WithARN {
  std::string Name;
  std::string Arn;
};
SORVIK_RECORD(WithARN, "schematest", (Name), (Arn, R"(json:"arn" sorvik:"aws_arn")"));

// Repeats the name of a standard field. The capitals inside SorvikRowID make it not public, so the
// JSON-name walk skips it and the first loop of checkDistinctNames has to find the clash.
struct ClashRowID {
  std::string SorvikRowID;
};
SORVIK_RECORD(ClashRowID, "schematest", (SorvikRowID));

// The field names differ, so checkDistinctNames passes. checkDistinctNamesJSON then stores "x" for
// Name, meets it again at Label and reports the field's name, not "x".
struct ClashJSON {
  std::string Name;
  std::string Label;
};
SORVIK_RECORD(ClashJSON, "schematest", (Name, R"(json:"x")"), (Label, R"(json:"x")"));

// The same clash under names that are not public: both resolve to an empty JSON name whatever
// their tags say, and neither is embedded, so the walk passes over them.
struct NotPublicClash {
  std::string EventTime;
  std::string EventStamp;
};
SORVIK_RECORD(NotPublicClash, "schematest", (EventTime, R"(json:"t")"), (EventStamp, R"(json:"t")"));

struct Inner {
  std::string Region;
};
SORVIK_RECORD(Inner, "schematest", (Region));

// Embedded under a name that is not public: walked into, so its Region
// clashes with the outer one.
struct InnerData : Inner {};
SORVIK_DEFINED_TYPE(InnerData, "schematest", Inner);
// The top-level names InnerData and Region differ, so only the walk finds the clash: it enters
// InnerData, visits its Region, then fails at the outer one.
struct EmbedsInnerData {
  eventschema::InnerData InnerData;
  std::string Region;
};
SORVIK_RECORD(EmbedsInnerData, "schematest", (InnerData, "", kEmbedded), (Region));

class EventSchemaTest : public ::testing::Test {
 protected:
  // Building a schema reads the field registry, so start-up must have run before the first test.
  static void SetUpTestSuite() { sorviklog::testing::EnsureInit(); }
};

std::vector<std::string> Names(const Type* t) {
  std::vector<std::string> out;
  for (const RecordField& f : t->Fields()) out.push_back(f.name);
  return out;
}

// Listed in column order, because the matchers compare position by position.
const std::vector<std::string> kCore = {"SorvikEventTime",  "SorvikParseTime",    "SorvikLogType",
                                        "SorvikRowID",      "SorvikSourceID",     "SorvikSourceLabel",
                                        "SorvikSourceFile", "SorvikSchemaVersion"};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(EventSchemaTest, FieldOrderAndIndicators) {
  auto plain = BuildEventTypeSchema(TypeOf<Plain>());
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  EXPECT_THAT(Names(*plain), ElementsAreArray(Concat({"A", "B"}, kCore)));

  // Extra indicators: sorted, repeats and non-indicators left out, and an
  // identifier never registered adds nothing.
  auto extra = BuildEventTypeSchema(TypeOf<Plain>(), {7, 3, 7, 0, -2, 99});
  ASSERT_TRUE(extra.ok()) << extra.error().message();
  // Of 7, 3, 7, 0, -2 and 99 only 3 and 7 remain. Ascending order puts SorvikAnyMD5Hashes, the
  // field of 3, ahead of that of 7, although 7 was passed first.
  EXPECT_THAT(Names(*extra),
              ElementsAreArray(Concat(Concat({"A", "B"}, kCore), {"SorvikAnyMD5Hashes", "SorvikAnyAWSAccountIDs"})));

  auto arn = BuildEventTypeSchema(TypeOf<WithARN>());
  ASSERT_TRUE(arn.ok()) << arn.error().message();
  EXPECT_THAT(Names(*arn), ElementsAreArray(Concat(Concat({"Name", "Arn"}, kCore),
                                                   {"SorvikAnyAWSAccountIDs", "SorvikAnyAWSInstanceIDs",
                                                    "SorvikAnyAWSARNs", "SorvikAnyEmails", "SorvikAnyUsernames"})));

  // Fields keep their declarations and take positions in the new record.
  const Type* t = *arn;
  EXPECT_EQ(t->Fields()[1].tag, R"(json:"arn" sorvik:"aws_arn")");
  // The event's two fields take positions 0 and 1 and the standard ones 2 to 9, so 9 is
  // SorvikSchemaVersion. Its index must be its place in the new record.
  EXPECT_EQ(t->Fields()[9].type, TypeOf<Int>());
  EXPECT_EQ(t->Fields()[9].index, 9);
  // Indicators start at 10, which puts SorvikAnyEmails, the fourth of them, at 13. Its identifier
  // is 11.
  const RecordField& emails = t->Fields()[13];
  EXPECT_EQ(emails.type, TypeOf<std::vector<std::string>>());
  EXPECT_EQ(emails.tag, FieldDeclaration(11)->tag);
}

TEST_F(EventSchemaTest, ReferencesAndInvalidTypes) {
  auto through_ref = BuildEventTypeSchema(TypeOf<Ref<Ref<Plain>>>());
  ASSERT_TRUE(through_ref.ok());
  // Two fields of Plain and eight standard ones, found beneath both references.
  EXPECT_EQ(Names(*through_ref).size(), 10u);

  // Ref<int32_t> shows that the kind is tested once the references are removed: having one does
  // not make a type valid.
  for (const Type* bad :
       {TypeOf<std::string>(), TypeOf<int32_t>(), TypeOf<Ref<int32_t>>(), static_cast<const Type*>(nullptr)}) {
    auto r = BuildEventTypeSchema(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid value type");
  }
  auto empty = BuildEventSchema(Any());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "invalid value type");
}

TEST_F(EventSchemaTest, BuildEventSchemaMakesAnEmptyRecordWithTheCoreFields) {
  auto schema = BuildEventSchema(Any::Of(Plain{"x", "y"}), {1});
  ASSERT_TRUE(schema.ok()) << schema.error().message();
  const Type* t = schema->type();
  ASSERT_EQ(t->kind(), Kind::kRecord);
  // Two fields of Plain, eight standard ones and one for identifier 1.
  ASSERT_EQ(t->Fields().size(), 11u);
  // The event supplies only its type; the "x" held in its A is not carried over.
  EXPECT_EQ(*static_cast<const std::string*>(t->Fields()[0].In(schema->get())), "");
  // The standard fields are usable: the new record has the same field sets.
  EXPECT_THAT(FieldSetFromType(t).ids(), ElementsAre(-1, -2, -3, -4, -5, -6, -7, -8, 1));
}

TEST_F(EventSchemaTest, DuplicateNames) {
  struct Case {
    const Type* type;
    const char* error;  // empty: passes
  };
  const Case cases[] = {
      {TypeOf<ClashRowID>(), R"(duplicate field name "SorvikRowID")"},
      {TypeOf<ClashJSON>(), R"(duplicate field name "Label")"},
      {TypeOf<NotPublicClash>(), ""},
      {TypeOf<EmbedsInnerData>(), R"(duplicate field name "Region")"},
  };
  for (const Case& c : cases) {
    auto r = BuildEventTypeSchema(c.type);
    if (c.error[0] == '\0') {
      EXPECT_TRUE(r.ok()) << c.type->String() << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r.ok()) << c.type->String();
      EXPECT_EQ(r.error().message(), c.error) << c.type->String();
    }
  }
}

TEST_F(EventSchemaTest, EmbeddedPublicNameIsOneField) {
  // Built by hand: an embedded record under the public name Inner is visited
  // as one field and not walked into, so its Region does not clash.
  const Type* t =
      MakeRecordType("EmbedsInner", "schematest",
                     {MakeField("Inner", TypeOf<Inner>(), "", true), MakeField("Region", TypeOf<std::string>())});
  auto r = BuildEventTypeSchema(t);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE((*r)->Fields()[0].embedded);

  std::vector<std::string> visited;
  // An Error that holds nothing converts to false, so this asserts that the walk reached its end.
  ASSERT_FALSE(visitStructFieldsJSON(t, [&](const RecordField& f) {
    visited.push_back(resolveFieldNameJSON(f));
    return Error();
  }));
  EXPECT_THAT(visited, ElementsAre("Inner", "Region"));
}

TEST_F(EventSchemaTest, PublicNamesAndJSONNames) {
  for (const char* name : {"Name", "Region", "Src_ip", "A", "X1", "Émile"}) {
    EXPECT_TRUE(isPublicFieldName(name)) << "[" << name << "]";
  }
  // "_x" does not start with a letter and "ÉMile" is not ASCII, so these two are decided by ICU
  // and the others by the shortcut.
  for (const char* name : {"EventTime", "ID", "SorvikEventTime", "name", "_x", "ÉMile"}) {
    EXPECT_FALSE(isPublicFieldName(name)) << "[" << name << "]";
  }
  // The ASCII shortcut agrees with ICU's title casing.
  for (const char* name :
       {"Name", "Src_ip", "X1", "A", "a", "EventTime", "ID", "name", "N_A", "Z9z", "Ab_Cd", "Q_", "ip_Addr"}) {
    // Every name in this list is ASCII and starts with a letter, so isPublicFieldName answers
    // without ICU and the comparison is between two separate computations.
    icu::UnicodeString original = icu::UnicodeString::fromUTF8(name);
    icu::UnicodeString titled = original;
    titled.toTitle(nullptr, icu::Locale::getRoot());
    EXPECT_EQ(isPublicFieldName(name), titled == original) << "[" << name << "]";
  }
  EXPECT_EQ(resolveFieldNameJSON(MakeField("Name", TypeOf<std::string>(), R"(json:"n,omitempty")")), "n");
  EXPECT_EQ(resolveFieldNameJSON(MakeField("Name", TypeOf<std::string>(), R"(json:"-")")), "");
  EXPECT_EQ(resolveFieldNameJSON(MakeField("Name", TypeOf<std::string>(), R"(json:",omitempty")")), "Name");
  // A tag that does not parse is no error: the field falls back to its own name.
  EXPECT_EQ(resolveFieldNameJSON(MakeField("Name", TypeOf<std::string>(), R"(json:bad)")), "Name");
  // The name is tested before the tag is read, so "t" cannot make EventTime visible.
  EXPECT_EQ(resolveFieldNameJSON(MakeField("EventTime", TypeOf<std::string>(), R"(json:"t")")), "");
}

}  // namespace
}  // namespace sorvik::eventschema
