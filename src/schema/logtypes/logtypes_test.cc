/*
 * Tests the log-type registry from single descriptions up to groups and the stopping forms. Small
 * fixture records each pass or fail one particular schema check, and the helpers make definitions
 * that are valid except for what a test changes. Most tests compare exact error messages, so they
 * also fix the order in which the checks run. The JSON tests go further and parse a line through
 * the parser that a built entry hands out. The suite needs the event-model start-up steps to have
 * run first.
 */
#include "schema/logtypes/logtypes.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logmodel/null/null.h"
#include "logmodel/sorviklog/result.h"
#include "schema/logtypes/testinit.h"

namespace sorvik::logtypes {

// Records in a namespace of their own, as a log type's package would have.
namespace fixtures {

// The smallest record here that passes every schema check: the embedded CoreFields supply the
// standard fields and Message adds a column of its own.
struct WithCore {
  sorviklog::CoreFields CoreFields;
  std::string Message;
};
SORVIK_RECORD(WithCore, "fixtures", (CoreFields, "", kEmbedded), (Message, R"(json:"message")"));

// A proper record with a column but no standard fields, so it fails at the core field check before
// Glue inference is tried.
struct NoCore {
  std::string Message;
};
SORVIK_RECORD(NoCore, "fixtures", (Message, R"(json:"message")"));

// Every standard field, but none of them a column.
struct HiddenCore {
  Instant SorvikEventTime;
  Instant SorvikParseTime;
  std::string SorvikLogType;
  std::string SorvikRowID;
  std::string SorvikSourceID;
  std::string SorvikSourceLabel;
  Ref<sorviklog::SourceFile> SorvikSourceFile;
  Int SorvikSchemaVersion = 0;
};
// The "-" tags keep the fields out of the columns, yet the standard-field check still finds them.
// The record thus passes the first check and reaches the "empty columns" error of the second.
SORVIK_RECORD(HiddenCore, "fixtures", (SorvikEventTime, R"(json:"-")"), (SorvikParseTime, R"(json:"-")"),
              (SorvikLogType, R"(json:"-")"), (SorvikRowID, R"(json:"-")"), (SorvikSourceID, R"(json:"-")"),
              (SorvikSourceLabel, R"(json:"-")"), (SorvikSourceFile, R"(json:"-")"),
              (SorvikSchemaVersion, R"(json:"-")"));

// Two members whose column names collide.
struct Colliding {
  sorviklog::CoreFields CoreFields;
  std::string A;
  std::string B;
};
// The two JSON names differ only in case, which is enough for Glue inference to report a
// collision.
SORVIK_RECORD(Colliding, "fixtures", (CoreFields, "", kEmbedded), (A, R"(json:"name")"), (B, R"(json:"Name")"));

// Has no standard fields on purpose: building the event schema adds them, unlike a Config, whose
// schema must already carry them.
struct Event {
  null::String Message;
  std::string Host;
};
// The "required" rule lets a test see default validation reject a line, and the "hostname" tag
// makes the built schema gain an indicator field for domain names.
SORVIK_RECORD(Event, "fixtures", (Message, R"(json:"message" validate:"required")"),
              (Host, R"(json:"host" sorvik:"hostname")"));

}  // namespace fixtures

namespace {

class LogTypesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::InitEventModel(); }

  // Config only asks that a factory be present, so the factory's log type stays unset; no test
  // parses through it.
  static std::shared_ptr<const rows::LogParserFactory> Factory() {
    auto f = std::make_shared<rows::JSONParserFactory>();
    f->NewEvent = [] { return Any::Of(fixtures::WithCore{}); };
    return f;
  }

  // Everything but the name and schema is valid, so an error can come only from those two or from
  // what the test changes afterwards.
  static Config ConfigOf(std::string name, Any schema) {
    Config c;
    c.Name = std::move(name);
    c.Description = "test";
    c.ReferenceURL = "-";
    c.Schema = std::move(schema);
    c.NewParser = Factory();
    return c;
  }

  static ConfigJSON EventConfig(std::string name) {
    ConfigJSON c;
    c.Name = std::move(name);
    c.Description = "Events for tests";
    c.ReferenceURL = "https://docs.example.com/events";
    c.NewEvent = [] { return Any::Of(fixtures::Event{}); };
    return c;
  }
};

TEST_F(LogTypesTest, DescValidate) {
  struct Case {
    Desc desc;
    std::string want;  // empty: valid
  };
  const Case cases[] = {
      {{"", "d", "-"}, "missing entry log type"},
      {{"A.B", "", "-"}, R"(missing description for log type "A.B")"},
      {{"A.B", "d", ""}, R"(missing reference URL for log type "A.B")"},
      {{"A.B", "d", "-"}, ""},
      {{"A.B", "d", "https://docs.example.com/a"}, ""},
      {{"A.B", "d", "HTTP://docs.example.com/a"}, ""},
      {{"A.B", "d", "ftp://docs.example.com/a"}, R"(invalid reference URL scheme "ftp" for log type "A.B")"},
      {{"A.B", "d", "docs.example.com/a"}, R"(invalid reference URL scheme "" for log type "A.B")"},
  };
  for (const Case& c : cases) {
    Error err = c.desc.Validate();
    // The message of an empty Error is the empty string, so valid and failing rows share this one
    // comparison. The upper-case "HTTP" row passes because the scheme is compared after parsing,
    // which lowers its case.
    EXPECT_EQ(err.message(), c.want) << c.desc.ReferenceURL;
  }
}

TEST_F(LogTypesTest, DescValidateWrapsURLParserError) {
  // The space in the host and the control character make the parser itself fail, rather than the
  // scheme check after it.
  Desc d{"A.B", "d", "http://exa mple.com/\x7f"};
  Error err = d.Validate();
  ASSERT_TRUE(err);
  EXPECT_THAT(err.message(), ::testing::StartsWith(R"(invalid reference URL for log type "A.B": parse )"));
  // Wrapping puts the log type's name in front but keeps the parser's own error reachable as the
  // cause.
  EXPECT_FALSE(err.cause().message().empty());
}

TEST_F(LogTypesTest, DescFill) {
  Desc d{"Data.Audit", "", ""};
  d.Fill();
  EXPECT_EQ(d.Description, "Data.Audit log type");
  EXPECT_EQ(d.ReferenceURL, "-");
  // Fields that already have a value must come through Fill unchanged.
  Desc set{"X", "kept", "https://example.com"};
  set.Fill();
  EXPECT_EQ(set.Description, "kept");
  EXPECT_EQ(set.ReferenceURL, "https://example.com");
}

TEST_F(LogTypesTest, ConfigSchemaChecks) {
  using Deep = Ref<Ref<fixtures::WithCore>>;
  Deep deep;
  // Sets the outer reference and then the inner one, so that the walk through both ends at a real
  // record.
  deep.Emplace().Emplace();
  struct Case {
    std::string label;
    Any schema;
    std::string want;
  };
  // The two unset pointer rows stop at different depths, the first reference and the second, but
  // both messages name the full type given, with one star and two. The text row never enters the
  // reference loop and fails on its kind alone.
  const Case cases[] = {
      {"record", Any::Of(fixtures::WithCore{}), ""},
      {"pointer to pointer", Any::Of(deep), ""},
      {"absent", Any(), R"(nil schema for log type "T")"},
      {"text", Any::Of(std::string("x")), "schema is not a struct string"},
      {"unset pointer", Any::Of(Ref<fixtures::WithCore>()), "schema is not a struct *fixtures.WithCore"},
      {"unset inner pointer", Any::Of(Deep(Ref<fixtures::WithCore>())), "schema is not a struct **fixtures.WithCore"},
      {"no standard fields", Any::Of(fixtures::NoCore{}), R"(missing "s_event_time" core field)"},
      {"no columns", Any::Of(fixtures::HiddenCore{}), R"(failed to infer Glue columns for "T": empty columns)"},
  };
  for (const Case& c : cases) {
    Config cfg = ConfigOf("T", c.schema);
    EXPECT_EQ(cfg.Validate().message(), c.want) << c.label;
    // BuildEntry must agree with Validate on each row, since no entry may come from a schema that
    // fails.
    ErrorOr<EntryPtr> e = cfg.BuildEntry();
    EXPECT_EQ(e.ok(), c.want.empty()) << c.label;
  }
}

TEST_F(LogTypesTest, GlueInferenceErrorIsWrapped) {
  Config cfg = ConfigOf("T", Any::Of(fixtures::Colliding{}));
  Error err = cfg.Validate();
  ASSERT_TRUE(err);
  // Only the start of the message and one word are compared, which leaves the rest of the
  // inference error's wording free to change.
  EXPECT_THAT(err.message(), ::testing::StartsWith(R"(failed to infer Glue columns for "T": schema error)"));
  EXPECT_THAT(err.message(), ::testing::HasSubstr("collision"));
}

TEST_F(LogTypesTest, ConfigValidateOrder) {
  EXPECT_EQ(ValidateConfig(nullptr).message(), "nil log event type c");
  // Both the name and the schema are bad here, so the message tells which check runs first.
  Config c = ConfigOf("", Any());
  EXPECT_EQ(c.Validate().message(), "missing entry log type");  // the description before the schema
  c = ConfigOf("T", Any::Of(fixtures::WithCore{}));
  // With the texts and the schema valid, the last check is the only one left to fail.
  c.NewParser = nullptr;
  EXPECT_EQ(c.Validate().message(), "nil parser factory");
}

TEST_F(LogTypesTest, ConfigJSONBuildsParsingEntry) {
  ConfigJSON c = EventConfig("Test.Events");
  ErrorOr<EntryPtr> e = c.BuildEntry();
  ASSERT_TRUE(e.ok()) << e.error().message();
  const Entry& entry = **e;
  EXPECT_EQ(entry.Name(), "Test.Events");
  EXPECT_EQ(entry.String(), "Test.Events");
  EXPECT_EQ(entry.Describe().ReferenceURL, "https://docs.example.com/events");
  // The schema is the event extended with the standard fields and the
  // indicator of its tag.
  const Type* schema = entry.Schema().type();
  ASSERT_NE(schema, nullptr);
  EXPECT_NE(schema->FieldByName("Message"), nullptr);
  EXPECT_NE(schema->FieldByName("SorvikRowID"), nullptr);
  EXPECT_NE(schema->FieldByName("SorvikAnyDomainNames"), nullptr);

  auto parser = entry.NewParser(Any());
  ASSERT_TRUE(parser.ok());
  // Follows the whole path: the entry's factory makes a parser, which decodes the line into an
  // Event and returns one row.
  auto rows = (*parser)->ParseLog(R"({"message":"hi","host":"example.com"})");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  // The definition gives its name to both the entry and the parser factory; this checks the
  // factory's side.
  EXPECT_EQ((*rows)[0].CoreFields.SorvikLogType, "Test.Events");
  // The default validation applies: message is required.
  auto bad = (*parser)->ParseLog(R"({"host":"example.com"})");
  EXPECT_FALSE(bad.ok());
}

TEST_F(LogTypesTest, ConfigJSONErrors) {
  ConfigJSON c = EventConfig("Test.Events");
  // Assigning nullptr empties the std::function, the state BuildEntry tests before calling it.
  c.NewEvent = nullptr;
  EXPECT_EQ(c.BuildEntry().error().message(), "nil event factory");
  // No defaults are filled in for a JSON log type.
  c = EventConfig("Test.Events");
  // The error comes from the Config that BuildEntry makes at its end, so it also shows that the
  // description was passed on without a default.
  c.Description.clear();
  EXPECT_EQ(c.BuildEntry().error().message(), R"(missing description for log type "Test.Events")");
}

TEST_F(LogTypesTest, ExtraIndicatorsIgnoreRepeatsAndStandardFields) {
  ConfigJSON plain = EventConfig("A");
  plain.ExtraIndicators = {sorviklog::kFieldIPAddress, sorviklog::kFieldEmail};
  ConfigJSON noisy = EventConfig("A");
  // Compared with the plain list this adds two standard fields, the row ID and event time, and
  // repeats the IP address. None of the three may change the schema.
  noisy.ExtraIndicators = {sorviklog::kFieldRowID, sorviklog::kFieldIPAddress, sorviklog::kFieldIPAddress,
                           sorviklog::kFieldEventTime, sorviklog::kFieldEmail};
  auto a = plain.BuildEntry();
  auto b = noisy.BuildEntry();
  ASSERT_TRUE(a.ok() && b.ok());
  // Lists each field's name and tag in declaration order, so a difference in order or tags fails
  // the comparison as well as an extra field.
  auto names = [](const Type* t) {
    std::vector<std::string> out;
    for (const RecordField& f : t->Fields()) out.push_back(f.name + " " + f.tag);
    return out;
  };
  EXPECT_EQ(names((*a)->Schema().type()), names((*b)->Schema().type()));
  // Guards against a false match: the two schemas would also be equal if the extra indicators were
  // dropped from both.
  EXPECT_NE((*a)->Schema().type()->FieldByName("SorvikAnyEmails"), nullptr);
}

TEST_F(LogTypesTest, Groups) {
  ConfigJSON a = EventConfig("A.Events");
  ConfigJSON b = EventConfig("B.Events");
  ErrorOr<GroupPtr> g = BuildGroup("test", {&a, &b});
  ASSERT_TRUE(g.ok()) << g.error().message();
  EXPECT_EQ((*g)->Name(), "test");
  EXPECT_EQ((*g)->Entries().size(), 2u);
  ASSERT_NE((*g)->Find("A.Events"), nullptr);
  EXPECT_EQ((*g)->Find("A.Events")->Name(), "A.Events");
  // Names are matched exactly, so a different case finds nothing.
  EXPECT_EQ((*g)->Find("a.events"), nullptr);
  EXPECT_EQ((*g)->Find("C.Events"), nullptr);

  // An entry is a group of one and builds to itself.
  EntryPtr e = (*g)->Find("B.Events");
  EXPECT_EQ(e->Find("B.Events"), e);
  EXPECT_EQ(e->Find("b.events"), nullptr);
  ASSERT_EQ(e->Entries().size(), 1u);
  EXPECT_EQ(*e->BuildEntry(), e);

  // Mixes definitions with a finished entry, since both are builders. The first two succeed as
  // A.Events and B.Events, and the third repeats the first one's name.
  ErrorOr<GroupPtr> dup = BuildGroup("test", {&a, e.get(), &a});
  EXPECT_EQ(dup.error().message(), R"(duplicate log entry "A.Events")");

  ConfigJSON broken = EventConfig("Broken");
  broken.ReferenceURL = "ftp://example.com";
  // The first builder succeeds, but the second one's error is returned in place of a smaller
  // group.
  ErrorOr<GroupPtr> failed = BuildGroup("test", {&a, &broken});
  EXPECT_EQ(failed.error().message(), R"(invalid reference URL scheme "ftp" for log type "Broken")");
}

// Each kept pointer gets its own builder's entry, the very one the group
// holds; a failure keeps nothing, so a package's getters stay null.
TEST_F(LogTypesTest, KeptGroups) {
  ConfigJSON a = EventConfig("A.Events");
  ConfigJSON b = EventConfig("B.Events");
  EntryPtr kept_a, kept_b;
  GroupPtr group;
  // The list gives b before a, so a mix-up between list order and the order of names or
  // declarations would swap the two kept entries.
  ASSERT_FALSE(BuildKeptGroup("test", {{&b, &kept_b}, {&a, &kept_a}}, &group));
  ASSERT_NE(group, nullptr);
  // Compares pointers, not names: the kept entry and the group's entry must be one object.
  EXPECT_EQ(kept_a, group->Find("A.Events"));
  EXPECT_EQ(kept_b, group->Find("B.Events"));
  ASSERT_NE(kept_a, nullptr);
  EXPECT_EQ(kept_a->Name(), "A.Events");

  EntryPtr kept_again, kept_dup;
  GroupPtr dup;
  // The first builder has already made its entry when the second fails as a duplicate. That
  // kept_again is still null shows that nothing is stored until the whole group is built.
  Error err = BuildKeptGroup("test", {{&a, &kept_again}, {&a, &kept_dup}}, &dup);
  EXPECT_EQ(err.message(), R"(duplicate log entry "A.Events")");
  EXPECT_EQ(kept_again, nullptr);
  EXPECT_EQ(dup, nullptr);
}

TEST_F(LogTypesTest, MustStopsOnError) {
  ConfigJSON broken = EventConfig("");
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and it
  // matches the text against the child's standard error.
  EXPECT_EXIT(MustBuild(broken), ::testing::ExitedWithCode(2), "missing entry log type");
  // The error alone must stop the process; the null group plays no part in it.
  EXPECT_EXIT(Must(nullptr, Error::New("boom")), ::testing::ExitedWithCode(2), "boom");
}

}  // namespace
}  // namespace sorvik::logtypes
