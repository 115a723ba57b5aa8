/*
 * Checks the field registry, the ordered identifier sets, and the identifiers derived from tags
 * and types. The records declared first are inputs for the type walk, shaped to exercise its rules
 * on tags, containers, embedding and self-reference. Tests that use the registry run on a fixture
 * that completes start-up first; the plain set operations do without it. The registry is shared by
 * the whole process and offers no way to remove a field, so a successful registration in one test
 * is visible to those that run after it.
 */
#include "logmodel/sorviklog/fields.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logmodel/sorviklog/result.h"
#include "logmodel/sorviklog/testutil.h"

namespace sorvik::sorviklog {

// Records for the field-set tests. Namespace scope, as descriptions need.
namespace fieldsets {

// Walked in order, this gives 9, 8, 7, 11, 12 from aws_arn, nothing new from Mail because 11 is
// present, nothing from Unknown and Broken, then 1 and 2 from Both. Repeats adds nothing, as its
// known scanners name members already there.
struct Tagged {
  std::string ARN;
  std::string Mail;
  std::string Unknown;
  std::string Broken;
  std::string Both;
  std::string Repeats;
};
SORVIK_RECORD(Tagged, "fieldsets", (ARN, R"(json:"arn" sorvik:"aws_arn")"),
              (Mail, R"(json:"s_any_emails" sorvik:"ip")"), (Unknown, R"(sorvik:"no_such_scanner")"),
              (Broken, R"(json:arn sorvik:"ip")"), (Both, R"(sorvik:" ip , domain ")"),
              (Repeats, R"(sorvik:"ip,no_such,hostname,ip")"));

struct Leaf {
  std::string Addr;
};
SORVIK_RECORD(Leaf, "fieldsets", (Addr, R"(sorvik:"ip")"));

// Items has no tag, so the expected 1 can only come from walking into the element type. InMap and
// InRef work the same way.
struct InList {
  std::vector<Leaf> Items;
};
SORVIK_RECORD(InList, "fieldsets", (Items));
struct InMap {
  std::map<std::string, Leaf> ByName;
};
SORVIK_RECORD(InMap, "fieldsets", (ByName));
struct InRef {
  Ref<Leaf> Item;
};
SORVIK_RECORD(InRef, "fieldsets", (Item));
// The walk unwraps references, lists and maps but not fixed arrays, so the ip tag inside Leaf must
// not show up here.
struct InArray {
  std::array<Leaf, 2> Pair;
};
SORVIK_RECORD(InArray, "fieldsets", (Pair));

// A field named like a standard field counts as it, whatever its tag/type.
struct Named {
  int SorvikEventTime = 0;
  std::string Host;
};
SORVIK_RECORD(Named, "fieldsets", (SorvikEventTime, R"(sorvik:"ip")"), (Host, R"(sorvik:"domain")"));

// Embedded records lift their fields in place.
struct Outer {
  std::string First;
  // Flattening puts Leaf's Addr between First and Last, so the walk yields 3, 1, 4 and not 3, 4,
  // 1.
  fieldsets::Leaf Leaf;
  std::string Last;
};
SORVIK_RECORD(Outer, "fieldsets", (First, R"(sorvik:"md5")"), (Leaf, "", kEmbedded), (Last, R"(sorvik:"sha1")"));

// Types that contain themselves.
struct Node {
  std::string Addr;
  // Next, Children and ByName lead back to Node through a reference, a list and a map, so each
  // kind of wrapper is unwrapped before the visited check stops the walk.
  Ref<Node> Next;
  std::vector<Node> Children;
  std::map<std::string, Node> ByName;
};
SORVIK_RECORD(Node, "fieldsets", (Addr, R"(sorvik:"ip")"), (Next), (Children), (ByName));

struct Pong;
// A cycle through two records. From Ping the walk adds 11 and 12, enters Pong, finds Ping already
// visited behind Back and adds 3. From Pong it enters Ping first, so both starts give 11, 12, 3.
struct Ping {
  std::string Mail;
  Ref<Pong> Other;
};
struct Pong {
  std::vector<Ping> Back;
  std::string Hash;
};
SORVIK_RECORD(Ping, "fieldsets", (Mail, R"(sorvik:"email")"), (Other));
SORVIK_RECORD(Pong, "fieldsets", (Back), (Hash, R"(sorvik:"md5")"));

}  // namespace fieldsets

namespace {

using ::testing::ElementsAre;

class FieldsTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test started on its own also finds the registry
  // filled.
  void SetUp() override { testing::EnsureInit(); }
};

// Keeps the set's order, so the comparisons below check sequence as well as membership.
std::vector<int64_t> Ids(const FieldSet& set) {
  std::vector<int64_t> out;
  for (FieldID id : set) out.push_back(id.value());
  return out;
}

TEST_F(FieldsTest, TextForms) {
  const struct {
    int64_t id;
    const char* text;
  } cases[] = {
      {-1, "s_event_time"},
      {-8, "s_schema_version"},
      {1, "s_any_ip_addresses"},
      {15, "s_any_serial_numbers"},
      {0, "NONE"},
      {99, "NOT_REGISTERED_FIELD_99"},
      {-99, "NOT_REGISTERED_FIELD_-99"},
  };
  // -8 and 15 are read from the direct array, slots 0 and 23. 99 and -99 work out to slots 107 and
  // -91, outside its 72, so they go through the hash map and find nothing.
  for (const auto& c : cases) EXPECT_EQ(FieldID(c.id).String(), c.text) << c.id;
  EXPECT_EQ(fmt::format("{}", kFieldEmail), "s_any_emails");
  EXPECT_TRUE(FieldID(0).IsCore());
  EXPECT_TRUE(FieldID(-8).IsCore());
  EXPECT_FALSE(FieldID(1).IsCore());
}

TEST_F(FieldsTest, NameTableHoldsRecordNamesAndJSONKeys) {
  const struct {
    const char* name;
    int64_t id;
  } cases[] = {
      {"SorvikAnyEmails", 11}, {"s_any_emails", 11},     {"SorvikEventTime", -1}, {"s_event_time", -1},
      {"SorvikEvent", 0},      {"SorvikSourceFile", -7}, {"s_source_file", -7},   {"SorvikAnyMD5Hashes", 3},
  };
  for (const auto& c : cases) {
    std::optional<FieldID> id = LookupFieldName(c.name);
    // A fatal check, because the next line dereferences id.
    ASSERT_TRUE(id.has_value()) << c.name;
    EXPECT_EQ(id->value(), c.id) << c.name;
  }
  EXPECT_FALSE(LookupFieldName("s_any_nothing").has_value());
  // The event is a name only: no declaration, no JSON key.
  EXPECT_EQ(FieldDeclaration(0), nullptr);
  EXPECT_EQ(FieldNameJSON(0), "");
}

TEST_F(FieldsTest, StandardFieldDeclarationsComeFromCoreFields) {
  const RecordField* decl = FieldDeclaration(kFieldSourceFile);
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->name, "SorvikSourceFile");
  EXPECT_EQ(decl->type, TypeOf<Ref<SourceFile>>());
  EXPECT_EQ(FieldNameJSON(kFieldSchemaVersion), "s_schema_version");
}

TEST_F(FieldsTest, IndicatorDeclarations) {
  const RecordField* decl = FieldDeclaration(kFieldEmail);
  ASSERT_NE(decl, nullptr);
  EXPECT_EQ(decl->name, "SorvikAnyEmails");
  EXPECT_EQ(decl->type, TypeOf<std::vector<std::string>>());
  EXPECT_FALSE(decl->embedded);
  EXPECT_EQ(decl->tag,
            "json:\"s_any_emails,omitempty\" description:\"Sorvik added field with collection of "
            "email addresses associated with the row\"");
  // MD5 and SHA256 carry each other's description texts, exactly.
  EXPECT_EQ(FieldDeclaration(kFieldMD5Hash)->tag,
            "json:\"s_any_md5_hashes,omitempty\" description:\"Sorvik added field with collection "
            "of SHA256 hashes of any algorithm associated with the row\"");
  EXPECT_EQ(FieldDeclaration(kFieldSHA256Hash)->tag,
            "json:\"s_any_sha256_hashes,omitempty\" description:\"Sorvik added field with "
            "collection of MD5 hashes associated with the row\"");
}

TEST_F(FieldsTest, RegisterIndicatorRejectsAndLeavesRegistryUnchanged) {
  const struct {
    int64_t id;
    const char* name;
    const char* name_json;
    const char* message;
  } cases[] = {
      {0, "SorvikAnyNew", "s_any_new", "invalid field id"},
      {-3, "SorvikAnyNew", "s_any_new", "invalid field id"},
      {16, "AnyNew", "s_any_new", R"(invalid field name "AnyNew")"},
      {16, "SorvikAnyNew", "any_new", R"(invalid field name JSON "any_new")"},
      {1, "SorvikAnyNew", "s_any_new", "duplicate field id 1"},
      {16, "SorvikAnyEmails", "s_any_new", R"(duplicate field name "SorvikAnyEmails")"},
      {16, "SorvikAnyNew", "s_any_emails", R"(duplicate JSON field name "s_any_emails")"},
      // The id check comes before the name checks.
      {0, "Bad", "bad", "invalid field id"},
  };
  // Apart from the last, each case breaks a single rule, so its message can only come from the
  // check it is meant for.
  for (const auto& c : cases) {
    Error err = RegisterIndicator(c.id, c.name, c.name_json, "d");
    ASSERT_TRUE(err) << c.message;
    EXPECT_EQ(err.message(), c.message);
  }
  // 16 is one past the last indicator of start-up, so it is found here only if a refused call
  // above stored something.
  EXPECT_EQ(FieldDeclaration(16), nullptr);
  EXPECT_FALSE(LookupFieldName("SorvikAnyNew").has_value());
  EXPECT_FALSE(LookupFieldName("s_any_new").has_value());
  EXPECT_EQ(FieldNameJSON(16), "");
  // %q escapes what it quotes.
  EXPECT_EQ(RegisterIndicator(16, "Bad\"\n", "s_x", "d").message(), R"(invalid field name "Bad\"\n")");
}

TEST_F(FieldsTest, MustRegisterIndicatorStopsTheProgram) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The text
  // is matched against what the child writes to standard error.
  EXPECT_EXIT(MustRegisterIndicator(1, "SorvikAnyIPAddresses", "s_any_ip_addresses", "d"), ::testing::ExitedWithCode(2),
              "duplicate field id 1");
}

TEST_F(FieldsTest, AllIndicatorsAndLaterRegistration) {
  // The list is exact only while 42 is unregistered. Nothing removes 42 afterwards, so this line
  // has to stay ahead of the registration, and tests that run later in the process see sixteen
  // indicators.
  EXPECT_THAT(Ids(AllIndicators()), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  // A later registration joins every table.
  ASSERT_FALSE(RegisterIndicator(42, "SorvikAnyWidgets", "s_any_widgets", "widgets"));
  EXPECT_EQ(FieldID(42).String(), "s_any_widgets");
  EXPECT_EQ(LookupFieldName("SorvikAnyWidgets"), FieldID(42));
  EXPECT_EQ(LookupFieldName("s_any_widgets"), FieldID(42));
  EXPECT_EQ(Ids(AllIndicators()).back(), 42);
  // Name and key are both unused, which leaves the identifier as the only reason to refuse.
  EXPECT_EQ(RegisterIndicator(42, "SorvikAnyOther", "s_any_other", "").message(), "duplicate field id 42");
}

// Needs no fixture: a FieldSet only compares numbers and does not ask whether they are registered.
TEST(FieldSetTest, Operations) {
  FieldSet set{3, 1};
  set.Add(1);
  EXPECT_THAT(Ids(set), ElementsAre(3, 1));
  set.Add(2);
  EXPECT_THAT(Ids(set), ElementsAre(3, 1, 2));

  FieldSet ext{1, 2};
  ext.Extend({2, 5, 5});
  EXPECT_THAT(Ids(ext), ElementsAre(1, 2, 5));

  // 3 appears twice and keeps its first position. 0 counts as core, so Indicators drops it along
  // with -1.
  FieldSet mixed{-1, 3, 0, 3, 2};
  EXPECT_THAT(Ids(mixed), ElementsAre(-1, 3, 0, 2));
  EXPECT_THAT(Ids(mixed.Indicators()), ElementsAre(3, 2));
  EXPECT_THAT(Ids(mixed), ElementsAre(-1, 3, 0, 2));  // unchanged

  EXPECT_EQ(mixed.IndexOf(0), 2);
  EXPECT_EQ(mixed.IndexOf(7), -1);
  EXPECT_TRUE(mixed.Contains(-1));
  EXPECT_FALSE(mixed.Contains(7));

  mixed.Sort();
  EXPECT_THAT(Ids(mixed), ElementsAre(-1, 0, 2, 3));
  EXPECT_TRUE(FieldSet().Indicators().empty());
}

TEST_F(FieldsTest, FieldSetFromTag) {
  const struct {
    const char* tag;
    std::vector<int64_t> want;
  } cases[] = {
      {R"(sorvik:"aws_arn")", {9, 8, 7, 11, 12}},
      {R"(json:"x" sorvik:"ip, domain")", {1, 2}},
      {R"(sorvik:" hostname ,net_addr")", {2, 1}},
      {R"(sorvik:"url,ip,email,username")", {2, 1, 11, 12}},
      {R"(json:"s_any_emails" sorvik:"ip")", {11}},
      {R"(json:"SorvikEventTime,omitempty")", {-1}},
      {R"(json:"s_event_time")", {-1}},
      {R"(sorvik:"nothing")", {}},
      {R"(sorvik:",")", {}},
      {R"(json:arn sorvik:"ip")", {}},  // does not parse
      {R"(json:"a")", {}},
      {"", {}},
  };
  // Comparing vectors makes order part of the check: the result follows the tag, so "ip, domain"
  // must give 1, 2 and not 2, 1.
  for (const auto& c : cases) EXPECT_EQ(Ids(FieldSetFromTag(c.tag)), c.want) << c.tag;
}

TEST_F(FieldsTest, FieldSetFromType) {
  const struct {
    const Type* type;
    std::vector<int64_t> want;
  } cases[] = {
      {TypeOf<CoreFields>(), {-1, -2, -3, -4, -5, -6, -7, -8}},
      {TypeOf<Result>(), {-1, -2, -3, -4, -5, -6, -7, -8}},
      // aws_arn's fields; the json name wins over the scanner; unknown
      // scanners and unparsable tags give nothing; repeats are dropped.
      {TypeOf<fieldsets::Tagged>(), {9, 8, 7, 11, 12, 1, 2}},
      {TypeOf<fieldsets::InList>(), {1}},
      {TypeOf<fieldsets::InMap>(), {1}},
      {TypeOf<fieldsets::InRef>(), {1}},
      {TypeOf<Ref<fieldsets::InRef>>(), {1}},
      {TypeOf<std::vector<fieldsets::Leaf>>(), {1}},
      {TypeOf<fieldsets::InArray>(), {}},
      {TypeOf<fieldsets::Named>(), {-1, 2}},
      {TypeOf<fieldsets::Outer>(), {3, 1, 4}},
      {TypeOf<std::string>(), {}},
      // Self-containing types finish.
      {TypeOf<fieldsets::Node>(), {1}},
      {TypeOf<fieldsets::Ping>(), {11, 12, 3}},
      {TypeOf<fieldsets::Pong>(), {11, 12, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(Ids(FieldSetFromType(c.type)), c.want) << c.type->String();
}

}  // namespace
}  // namespace sorvik::sorviklog
