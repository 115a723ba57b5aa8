#include "core/validate/validate.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/instant/instant.h"

namespace vtest {

struct Inner {
  std::string Name;
};
SORVIK_RECORD(Inner, "vtest", (Name, R"(validate:"required")"));

struct Event {
  Inner In;
  sorvik::Ref<Inner> Ptr;
  sorvik::Ref<Inner> Optional;
  std::vector<Inner> Items;
  std::vector<std::string> Tags;
  std::map<std::string, int64_t> Counts;
  sorvik::Any Dyn;
  std::string hidden;
  std::string Skipped;
};
SORVIK_RECORD(Event, "vtest", (In), (Ptr, R"(validate:"required")"), (Optional, R"(validate:"omitempty")"),
              (Items, R"(validate:"dive")"), (Tags, R"(validate:"max=2,dive,oneof=a b")"),
              (Counts, R"(validate:"dive,gt=0")"), (Dyn), (hidden, R"(validate:"required")"),
              (Skipped, R"(validate:"-")"));

// A stand-in for a nullable type: validated through its Value.
struct Box {
  int64_t Value = 0;
  bool Exists = false;
};
SORVIK_RECORD(Box, "vtest", (Value), (Exists));

// A nullable text, as the log types' fields are.
struct Text {
  std::string Value;
  bool Exists = false;
};
SORVIK_RECORD(Text, "vtest", (Value), (Exists));

// A record of fields whose rules plain data decides, as a log event's are.
struct Report {
  Text Kind;
  Text Status;
  sorvik::Instant At;
  Box Count;
  std::string Label;
  Text Note;
};
SORVIK_RECORD(Report, "vtest", (Kind, R"(validate:"required")"),
              (Status, R"(validate:"required,oneof=PASS FAIL ERROR")"), (At, R"(validate:"required")"),
              (Count, R"(validate:"required")"), (Label, R"(validate:"omitempty,oneof=a b")"),
              (Note, R"(validate:"omitempty")"));

struct Reports {
  Report First;
  std::vector<Report> More;
};
SORVIK_RECORD(Reports, "vtest", (First), (More, R"(validate:"dive")"));

struct Boxed {
  Box Required;
  Box Ranged;
  Box Optional;
  Box Plain;
};
SORVIK_RECORD(Boxed, "vtest", (Required, R"(validate:"required")"), (Ranged, R"(validate:"required,min=1")"),
              (Optional, R"(validate:"omitempty,min=1")"), (Plain));

struct Node {
  std::string Name;
  sorvik::Ref<Node> Next;
};
SORVIK_RECORD(Node, "vtest", (Name, R"(validate:"required")"), (Next));

struct Misused {
  std::string Unknown;
  int64_t BadParam;
  bool WrongKind;
  Inner Rec;
  std::string NoParam;
};
SORVIK_RECORD(Misused, "vtest", (Unknown, R"(validate:"requird")"), (BadParam, R"(validate:"min=abc")"),
              (WrongKind, R"(validate:"min=1")"), (Rec, R"(validate:"len=2")"), (NoParam, R"(validate:"max")"));

}  // namespace vtest

namespace sorvik::validate {
namespace {

std::optional<Any> UnboxFunc(ConstValueRef v) {
  const auto* box = static_cast<const vtest::Box*>(v.ptr);
  if (!box->Exists) return std::nullopt;
  return Any::Of<int64_t>(box->Value);
}

bool UnboxView(ConstValueRef v, ConstValueRef* out) {
  const auto* box = static_cast<const vtest::Box*>(v.ptr);
  if (!box->Exists) return false;
  *out = ConstValueRef::Of(box->Value);
  return true;
}

std::optional<Any> TextFunc(ConstValueRef v) {
  const auto* text = static_cast<const vtest::Text*>(v.ptr);
  if (!text->Exists) return std::nullopt;
  return Any::Of(text->Value);
}

bool TextView(ConstValueRef v, ConstValueRef* out) {
  const auto* text = static_cast<const vtest::Text*>(v.ptr);
  if (!text->Exists) return false;
  *out = ConstValueRef::Of(text->Value);
  return true;
}

// The three ways to make the nullable test types stand for their value.
// Functions and views are only ever called by the general walk, so they
// are the reference the nullable registration's quick checks must match.
enum class Standing { kNullable, kView, kFunction };

void RegisterBoxes(Validator& v, Standing how) {
  switch (how) {
    case Standing::kNullable:
      v.RegisterNullable(&vtest::Box::Value, &vtest::Box::Exists);
      v.RegisterNullable(&vtest::Text::Value, &vtest::Text::Exists);
      return;
    case Standing::kView:
      v.RegisterCustomTypeView(&UnboxView, {TypeOf<vtest::Box>()});
      v.RegisterCustomTypeView(&TextView, {TypeOf<vtest::Text>()});
      return;
    case Standing::kFunction:
      v.RegisterCustomTypeFunc(&UnboxFunc, {TypeOf<vtest::Box>()});
      v.RegisterCustomTypeFunc(&TextFunc, {TypeOf<vtest::Text>()});
      return;
  }
}

const char* NameOf(Standing how) {
  switch (how) {
    case Standing::kNullable: return "nullable";
    case Standing::kView: return "view";
    case Standing::kFunction: return "function";
  }
  return "";
}

// Validates a one-field record made at run time, so that each case of a
// table can bring its own type, tag and value.
std::string ValidateOne(const Type* field_type, const std::string& rules, const Any& value, const Validator& v) {
  const Type* rec =
      MakeRecordType("T", "vtest", {MakeField("F", field_type, rules.empty() ? "" : "validate:\"" + rules + "\"")});
  void* obj = rec->New();
  field_type->Copy(rec->Fields()[0].In(obj), value.get());
  Error err = v.Struct(ConstValueRef(obj, rec));
  rec->Delete(obj);
  return err.message();
}

std::string ValidateOne(const Type* field_type, const std::string& rules, const Any& value) {
  return ValidateOne(field_type, rules, value, Validator());
}

// The message of the one-field record's field failing `tag`.
std::string FailedOn(const char* tag) {
  return std::string("Key: 'T.F' Error:Field validation for 'F' failed on the '") + tag + "' tag";
}

TEST(ValidatorTest, RulesOnTextsNumbersAndLists) {
  using Strings = std::vector<std::string>;
  struct Case {
    const Type* type;
    const char* rules;
    Any value;
    const char* failed;  // the failing tag, or "" for success
  };
  const Case cases[] = {
      {TypeOf<std::string>(), "required", Any::Of<std::string>(""), "required"},
      {TypeOf<std::string>(), "required", Any::Of<std::string>("x"), ""},
      {TypeOf<int64_t>(), "required", Any::Of<int64_t>(0), "required"},
      {TypeOf<bool>(), "required", Any::Of(false), "required"},
      {TypeOf<Strings>(), "required", Any::Of(Strings{}), "required"},
      {TypeOf<Instant>(), "required", Any::Of(Instant()), "required"},
      {TypeOf<Instant>(), "required", Any::Of(Instant::FromUnix(1, 0)), ""},
      // A record is always present; its own rules still apply.
      {TypeOf<vtest::Inner>(), "required", Any::Of(vtest::Inner{"x"}), ""},
      {TypeOf<vtest::Inner>(), "required", Any::Of(vtest::Inner{}), "required"},
      // omitempty stops at an empty value, whatever follows.
      {TypeOf<std::string>(), "omitempty,min=3", Any::Of<std::string>(""), ""},
      {TypeOf<std::string>(), "omitempty,min=3", Any::Of<std::string>("ab"), "min"},
      // Texts count characters, not bytes.
      {TypeOf<std::string>(), "max=4", Any::Of<std::string>("caf\xc3\xa9"), ""},
      {TypeOf<std::string>(), "len=4", Any::Of<std::string>("caf\xc3\xa9"), ""},
      {TypeOf<std::string>(), "len=2", Any::Of<std::string>("\xff\xfe"), ""},
      {TypeOf<std::string>(), "min=5", Any::Of<std::string>("caf\xc3\xa9"), "min"},
      {TypeOf<std::string>(), "eq=abc", Any::Of<std::string>("abc"), ""},
      {TypeOf<std::string>(), "ne=abc", Any::Of<std::string>("abc"), "ne"},
      {TypeOf<std::string>(), "oneof=red green", Any::Of<std::string>("green"), ""},
      {TypeOf<std::string>(), "oneof=red green", Any::Of<std::string>("gre"), "oneof"},
      {TypeOf<std::string>(), "gt=2,lt=4", Any::Of<std::string>("abc"), ""},
      // Numbers compare by value, in their own signedness.
      {TypeOf<int8_t>(), "gte=-3", Any::Of<int8_t>(-3), ""},
      {TypeOf<int8_t>(), "gt=-3", Any::Of<int8_t>(-3), "gt"},
      {TypeOf<int32_t>(), "lte=10", Any::Of<int32_t>(11), "lte"},
      {TypeOf<uint64_t>(), "max=18446744073709551615", Any::Of<uint64_t>(UINT64_MAX), ""},
      {TypeOf<uint16_t>(), "oneof=1 2 3", Any::Of<uint16_t>(3), ""},
      {TypeOf<int64_t>(), "oneof=1 2 3", Any::Of<int64_t>(4), "oneof"},
      {TypeOf<double>(), "min=0.5,max=1.5", Any::Of(1.5), ""},
      {TypeOf<double>(), "lt=0.5", Any::Of(0.5), "lt"},
      {TypeOf<double>(), "lt=1", Any::Of(std::nan("")), "lt"},
      {TypeOf<float>(), "eq=0.25", Any::Of(0.25f), ""},
      {TypeOf<bool>(), "eq=true", Any::Of(true), ""},
      {TypeOf<bool>(), "ne=true", Any::Of(true), "ne"},
      // Lists and maps count elements.
      {TypeOf<Strings>(), "min=2", Any::Of(Strings{"a"}), "min"},
      {TypeOf<Strings>(), "len=2", Any::Of(Strings{"a", "b"}), ""},
      {TypeOf<std::map<std::string, int64_t>>(), "max=1", Any::Of(std::map<std::string, int64_t>{{"a", 1}, {"b", 2}}),
       "max"},
      // Alternatives pass when any passes.
      {TypeOf<std::string>(), "len=0|min=3", Any::Of<std::string>(""), ""},
      {TypeOf<std::string>(), "len=0|min=3", Any::Of<std::string>("ab"), "len=0|min=3"},
      // A parameter may hold an encoded comma.
      {TypeOf<std::string>(), "eq=a0x2Cb", Any::Of<std::string>("a,b"), ""},
      // dive applies the rest to each element.
      {TypeOf<Strings>(), "dive,required", Any::Of(Strings{"a", ""}), "required"},
      {TypeOf<Strings>(), "required,dive,min=1", Any::Of(Strings{"a", "b"}), ""},
      {TypeOf<std::array<int32_t, 2>>(), "dive,gt=0", Any::Of(std::array<int32_t, 2>{1, 0}), "gt"},
  };
  for (const Case& c : cases) {
    std::string got = ValidateOne(c.type, c.rules, c.value);
    if (std::string(c.failed).empty()) {
      EXPECT_EQ(got, "") << c.rules;
    } else {
      EXPECT_THAT(got, testing::HasSubstr(std::string("failed on the '") + c.failed + "' tag")) << c.rules;
    }
  }
}

TEST(ValidatorTest, ReportsEveryFailureWithItsPath) {
  vtest::Event e;
  e.Items.resize(2);
  e.Items[1].Name = "ok";
  e.Tags = {"a", "c", "b"};
  e.Counts = {{"x", 1}, {"y", 0}};
  e.Dyn = Any::Of(vtest::Inner{});
  e.Skipped = "";
  Validator v;
  Error err = v.Struct(e);
  EXPECT_EQ(err.message(),
            "Key: 'Event.In.Name' Error:Field validation for 'Name' failed on the 'required' tag\n"
            "Key: 'Event.Ptr' Error:Field validation for 'Ptr' failed on the 'required' tag\n"
            "Key: 'Event.Items[0].Name' Error:Field validation for 'Name' failed on the "
            "'required' tag\n"
            "Key: 'Event.Tags' Error:Field validation for 'Tags' failed on the 'max' tag\n"
            "Key: 'Event.Counts[y]' Error:Field validation for 'Counts[y]' failed on the 'gt' tag\n"
            "Key: 'Event.Dyn.Name' Error:Field validation for 'Name' failed on the 'required' tag");

  // Fixing those leaves the elements of Tags, which are checked one by one.
  e.In.Name = "in";
  e.Ptr.Emplace().Name = "ptr";
  e.Items[0].Name = "item";
  e.Counts["y"] = 3;
  e.Dyn = Any();
  e.Tags = {"a", "c"};
  EXPECT_EQ(v.Struct(e).message(),
            "Key: 'Event.Tags[1]' Error:Field validation for 'Tags[1]' failed on the 'oneof' tag");
  e.Tags = {"b"};
  EXPECT_TRUE(v.Struct(e).ok()) << v.Struct(e).message();

  // A present optional reference is validated inside; so is a reference
  // passed at the top.
  e.Optional.Emplace();
  EXPECT_THAT(v.Struct(Ref<vtest::Event>(e)).message(), testing::HasSubstr("'Event.Optional.Name'"));
}

TEST(ValidatorTest, CustomTypeFunctionsStandForTheirValue) {
  // The copying function and the view answer alike.
  for (bool view : {false, true}) {
    SCOPED_TRACE(view ? "view" : "function");
    Validator v;
    if (view) {
      v.RegisterCustomTypeView(&UnboxView, {TypeOf<vtest::Box>()});
    } else {
      v.RegisterCustomTypeFunc(&UnboxFunc, {TypeOf<vtest::Box>()});
    }

    vtest::Boxed b;  // all absent
    EXPECT_EQ(v.Struct(b).message(),
              "Key: 'Boxed.Required' Error:Field validation for 'Required' failed on the "
              "'required' tag\n"
              "Key: 'Boxed.Ranged' Error:Field validation for 'Ranged' failed on the 'required' tag");

    // Present zero satisfies required, but is still checked against min.
    b.Required = {0, true};
    b.Ranged = {0, true};
    b.Optional = {0, true};
    EXPECT_EQ(v.Struct(b).message(),
              "Key: 'Boxed.Ranged' Error:Field validation for 'Ranged' failed on the 'min' tag\n"
              "Key: 'Boxed.Optional' Error:Field validation for 'Optional' failed on the 'min' tag");
    b.Ranged.Value = 1;
    b.Optional.Value = 2;
    EXPECT_TRUE(v.Struct(b).ok());
  }

  // Without the function the box is just a record: required always holds,
  // and a range rule cannot apply to it.
  Validator plain;
  EXPECT_EQ(plain.Struct(vtest::Boxed{}).message(),
            "Key: 'Boxed.Ranged' Error:Bad rule 'min=1' on field 'Ranged': 'min=1' does not apply "
            "to vtest.Box\n"
            "Key: 'Boxed.Optional' Error:Bad rule 'min=1' on field 'Optional': 'min=1' does not "
            "apply to vtest.Box");
}

TEST(ValidatorTest, QuickChecksAnswerAsTheWalk) {
  // Presence and a text's oneof are decided without the walk for nullable,
  // plain and instant fields; other rules and failures take the walk. Each
  // case must read the same whichever way the nullable types are
  // registered, and the same as the walk's message.
  const auto text = [](const char* value) { return Any::Of(vtest::Text{value, true}); };
  const Any absent_text = Any::Of(vtest::Text{});
  const Any absent_box = Any::Of(vtest::Box{});
  struct Case {
    const Type* type;
    const char* rules;
    Any value;
    std::string want;  // the whole message; empty for success
  };
  const Type* text_type = TypeOf<vtest::Text>();
  const Type* box_type = TypeOf<vtest::Box>();
  const Type* string_type = TypeOf<std::string>();
  const Case cases[] = {
      // Nullable: a missing value fails its first rule unless omitempty; a
      // present empty or zero one is there.
      {text_type, "required", absent_text, FailedOn("required")},
      {text_type, "required", text(""), ""},
      {text_type, "required,oneof=PASS FAIL", text("PASS"), ""},
      {text_type, "required,oneof=PASS FAIL", text("pass"), FailedOn("oneof")},
      {text_type, "required,oneof=PASS FAIL", text(""), FailedOn("oneof")},
      {text_type, "required,oneof=PASS FAIL", absent_text, FailedOn("required")},
      {text_type, "oneof=PASS FAIL,required", absent_text, FailedOn("oneof")},
      {text_type, "oneof=PASS FAIL", text("FAIL"), ""},
      {text_type, "omitempty,oneof=PASS FAIL", absent_text, ""},
      {text_type, "omitempty,oneof=PASS FAIL", text(""), FailedOn("oneof")},
      {text_type, "omitempty", absent_text, ""},
      {text_type, "required,omitempty", absent_text, FailedOn("required")},
      {text_type, "required,max=3", text("abcd"), FailedOn("max")},
      {text_type, "oneof=PASS|eq=x", text("x"), ""},
      {box_type, "required", Any::Of(vtest::Box{0, true}), ""},
      {box_type, "required", absent_box, FailedOn("required")},
      {box_type, "required,oneof=1 2", Any::Of(vtest::Box{3, true}), FailedOn("oneof")},
      {box_type, "required,oneof=1 2", Any::Of(vtest::Box{2, true}), ""},
      // Plain values: there when not zero.
      {string_type, "required,oneof=a b", Any::Of<std::string>(""), FailedOn("required")},
      {string_type, "required,oneof=a b", Any::Of<std::string>("b"), ""},
      {string_type, "oneof=a b", Any::Of<std::string>(""), FailedOn("oneof")},
      {string_type, "omitempty,oneof=a b", Any::Of<std::string>(""), ""},
      {string_type, "omitempty,oneof=a b", Any::Of<std::string>("c"), FailedOn("oneof")},
      {TypeOf<int64_t>(), "required", Any::Of<int64_t>(0), FailedOn("required")},
      {TypeOf<uint8_t>(), "required", Any::Of<uint8_t>(7), ""},
      {TypeOf<bool>(), "required", Any::Of(true), ""},
      {TypeOf<double>(), "required", Any::Of(std::nan("")), ""},
      {TypeOf<double>(), "required", Any::Of(-0.0), FailedOn("required")},
      // Instants: there when not zero; only presence applies.
      {TypeOf<Instant>(), "required", Any::Of(Instant()), FailedOn("required")},
      {TypeOf<Instant>(), "omitempty", Any::Of(Instant()), ""},
      {TypeOf<Instant>(), "required", Any::Of(Instant::FromUnix(-1, 0)), ""},
      {TypeOf<Instant>(), "required,oneof=a", Any::Of(Instant::FromUnix(1, 0)),
       "Key: 'T.F' Error:Bad rule 'oneof=a' on field 'F': 'oneof' does not apply to " + TypeOf<Instant>()->String()},
  };
  for (Standing how : {Standing::kNullable, Standing::kView, Standing::kFunction}) {
    Validator v;
    RegisterBoxes(v, how);
    for (const Case& c : cases) {
      EXPECT_EQ(ValidateOne(c.type, c.rules, c.value, v), c.want)
          << NameOf(how) << " " << c.type->String() << " " << c.rules;
    }
  }
}

TEST(ValidatorTest, QuickCheckedRecordsReportInFieldOrderAtAnyDepth) {
  vtest::Report good;
  good.Kind = {"CREATED", true};
  good.Status = {"PASS", true};
  good.At = Instant::FromUnix(1700000000, 0);
  good.Count = {0, true};
  good.Label = "a";
  for (Standing how : {Standing::kNullable, Standing::kView, Standing::kFunction}) {
    SCOPED_TRACE(NameOf(how));
    Validator v;
    RegisterBoxes(v, how);
    EXPECT_EQ(v.Struct(good).message(), "");

    vtest::Report bad = good;
    bad.Kind = {};
    bad.Status = {"MAYBE", true};
    bad.Label = "c";
    EXPECT_EQ(v.Struct(bad).message(),
              "Key: 'Report.Kind' Error:Field validation for 'Kind' failed on the 'required' tag\n"
              "Key: 'Report.Status' Error:Field validation for 'Status' failed on the 'oneof' tag\n"
              "Key: 'Report.Label' Error:Field validation for 'Label' failed on the 'oneof' tag");

    // Nested records keep their paths; good ones around them stay quiet.
    vtest::Reports nested{good, {good, good}};
    nested.More[1].At = Instant();
    nested.More[1].Count = {};
    EXPECT_EQ(v.Struct(nested).message(),
              "Key: 'Reports.More[1].At' Error:Field validation for 'At' failed on the 'required' "
              "tag\n"
              "Key: 'Reports.More[1].Count' Error:Field validation for 'Count' failed on the "
              "'required' tag");
  }
}

TEST(ValidatorTest, PlansFollowTheirValidatorAndItsRegistrations) {
  // Validators with other registrations take turns on one record type and
  // one thread: each keeps its own answer, also after a registration.
  const std::string as_record =
      "Key: 'Boxed.Ranged' Error:Bad rule 'min=1' on field 'Ranged': 'min=1' does not apply "
      "to vtest.Box\n"
      "Key: 'Boxed.Optional' Error:Bad rule 'min=1' on field 'Optional': 'min=1' does not "
      "apply to vtest.Box";
  const std::string as_nullable =
      "Key: 'Boxed.Required' Error:Field validation for 'Required' failed on the 'required' "
      "tag\n"
      "Key: 'Boxed.Ranged' Error:Field validation for 'Ranged' failed on the 'required' tag";
  Validator plain;
  Validator nullable;
  RegisterBoxes(nullable, Standing::kNullable);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(plain.Struct(vtest::Boxed{}).message(), as_record);
    EXPECT_EQ(nullable.Struct(vtest::Boxed{}).message(), as_nullable);
  }
  RegisterBoxes(plain, Standing::kNullable);
  EXPECT_EQ(plain.Struct(vtest::Boxed{}).message(), as_nullable);

  // A new validator, likely where a dropped one was, starts afresh.
  for (int i = 0; i < 2; ++i) {
    auto v = std::make_unique<Validator>();
    if (i == 0) RegisterBoxes(*v, Standing::kNullable);
    EXPECT_EQ(v->Struct(vtest::Boxed{}).message(), i == 0 ? as_nullable : as_record);
  }
}

TEST(ValidatorTest, MisusedRulesAreReportedNotFatal) {
  Validator v;
  Error err = v.Struct(vtest::Misused{});
  EXPECT_EQ(err.message(),
            "Key: 'Misused.Unknown' Error:Bad rule 'requird' on field 'Unknown': undefined "
            "validation function \"requird\"\n"
            "Key: 'Misused.BadParam' Error:Bad rule 'min=abc' on field 'BadParam': invalid "
            "parameter \"abc\"\n"
            "Key: 'Misused.WrongKind' Error:Bad rule 'min=1' on field 'WrongKind': 'min' does not "
            "apply to bool\n"
            "Key: 'Misused.Rec' Error:Bad rule 'len=2' on field 'Rec': 'len=2' does not apply to "
            "vtest.Inner\n"
            "Key: 'Misused.NoParam' Error:Bad rule 'max' on field 'NoParam': 'max' needs a "
            "parameter");

  EXPECT_EQ(v.Struct(int64_t{3}).message(), "validation needs a record, not int64");
  EXPECT_EQ(v.Struct(Ref<vtest::Inner>()).message(), "validation of nil *vtest.Inner");
}

// A custom function that validates again while the outer walk is under way.
std::optional<Any> UnboxAfterCheckingInner(ConstValueRef v) {
  static Validator* inner = new Validator();
  EXPECT_EQ(inner->Struct(vtest::Inner{}).message(),
            "Key: 'Inner.Name' Error:Field validation for 'Name' failed on the 'required' tag");
  return UnboxFunc(v);
}

TEST(ValidatorTest, ValidationInsideACustomFunctionKeepsTheOuterPaths) {
  Validator v;
  v.RegisterCustomTypeFunc(&UnboxAfterCheckingInner, {TypeOf<vtest::Box>()});
  vtest::Boxed b;
  b.Required = {0, true};
  b.Ranged = {0, true};
  EXPECT_EQ(v.Struct(b).message(), "Key: 'Boxed.Ranged' Error:Field validation for 'Ranged' failed on the 'min' tag");
}

TEST(ValidatorTest, RecordTypesFirstSeenOnSeveralThreadsAtOnce) {
  // Each thread meets the record types in its own order, so plans are made
  // and published while other threads look them up.
  Validator v;
  v.RegisterCustomTypeFunc(&UnboxFunc, {TypeOf<vtest::Box>()});
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const bool boxed = (i + t) % 2 == 0;
        const std::string got = boxed ? v.Struct(vtest::Boxed{}).message() : v.Struct(vtest::Inner{}).message();
        const std::string want =
            boxed ? "Key: 'Boxed.Required' Error:Field validation for 'Required' failed on the "
                    "'required' tag\nKey: 'Boxed.Ranged' Error:Field validation for 'Ranged' "
                    "failed on the 'required' tag"
                  : "Key: 'Inner.Name' Error:Field validation for 'Name' failed on the 'required' tag";
        if (got != want) wrong.fetch_add(1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(ValidatorTest, DeepValuesAreCutOffNotOverflowed) {
  vtest::Node head;
  vtest::Node* at = &head;
  for (int i = 0; i < 3 * Validator::kMaxDepth; ++i) {
    at->Name = "n";
    at = &at->Next.Emplace();
  }
  Validator v;
  Error err = v.Struct(head);
  EXPECT_THAT(err.message(), testing::HasSubstr("nesting deeper than 1000 levels"));
  // Unwind the chain iteratively so the test's own teardown stays shallow.
  Ref<vtest::Node> rest = std::move(head.Next);
  while (rest) {
    Ref<vtest::Node> next = std::move(rest->Next);
    rest = std::move(next);
  }
}

}  // namespace
}  // namespace sorvik::validate
