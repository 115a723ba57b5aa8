/*
 * Checks the nullable types through the JSON codec, the standalone conversions and the validator.
 * Most decoding cases are table rows: RunCases looks up the type by name in Fns, runs CodecDecode
 * or Standalone on the JSON text and compares the string built by Show. Both decoders start from a
 * record holding a marker, which makes an untouched destination visible next to the error. The
 * remaining tests use the Row and Checked records to see how the types behave as fields. The codec
 * tests depend on NullEnvironment having called Init first.
 */
#include "logmodel/null/null.h"

#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/validate/validate.h"

namespace ntest {

namespace null = sorvik::null;

// S and NE are written unconditionally, SO and NEO are their omit-empty twins, so one record shows
// what the option changes for each text type. P adds a nullable behind a Ref, where the reference
// itself can be null too.
struct Row {
  null::String S;
  null::NonEmpty NE;
  null::String SO;
  null::NonEmpty NEO;
  null::Int64 I;
  null::Float64 F;
  null::Bool B;
  sorvik::Ref<null::Int64> P;
};
SORVIK_RECORD(Row, "ntest", (S, R"(json:"s")"), (NE, R"(json:"ne")"), (SO, R"(json:"so,omitempty")"),
              (NEO, R"(json:"neo,omitempty")"), (I, R"(json:"i,omitempty")"), (F, R"(json:"f,omitempty")"),
              (B, R"(json:"b,omitempty")"), (P, R"(json:"p")"));

// Combines presence rules with value rules, so a test can tell whether a tag was applied to the
// record or to the Value inside it.
struct Checked {
  null::Int64 Required;
  null::String Name;
  null::Uint8 Level;
  null::Bool Flag;
};
SORVIK_RECORD(Checked, "ntest", (Required, R"(validate:"required")"), (Name, R"(validate:"omitempty,oneof=a b")"),
              (Level, R"(validate:"required,max=5")"), (Flag, R"(validate:"required")"));

}  // namespace ntest

namespace sorvik::null {
namespace {

class NullEnvironment : public testing::Environment {
 public:
  // An Error converts to true when it holds a failure, hence ASSERT_FALSE for success.
  void SetUp() override { ASSERT_FALSE(Init()); }
};
// The initializer registers the environment before main runs the tests, and googletest then calls
// SetUp ahead of the first one. It also takes ownership of the object, so nothing here deletes it.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new NullEnvironment);

// "present <value>", "absent <value>" or the decoding error.
template <class N>
std::string Show(const N& n) {
  // Value is printed for absent records too, so a text or number left behind in an absent record
  // shows up in the comparison.
  if constexpr (std::is_same_v<decltype(N::Value), std::string>) {
    return (n.Exists ? "present " : "absent ") + n.Value;
  } else if constexpr (std::is_same_v<decltype(N::Value), bool>) {
    // One operand has to be a std::string here, since two character pointers cannot be added.
    return (n.Exists ? "present " : "absent ") + std::string(n.Value ? "true" : "false");
  } else {
    // The unary plus promotes int8_t and uint8_t to int, so they are formatted as numbers.
    return (n.Exists ? "present " : "absent ") + fmt::format("{}", +n.Value);
  }
}

// Decodes with a codec into a destination that holds a marker value, so a
// case can tell "unchanged" from "reset".
template <class N>
std::string CodecDecode(std::string_view json) {
  N n{};
  n.Exists = true;
  if constexpr (std::is_same_v<decltype(N::Value), std::string>) {
    n.Value = "marker";
  } else {
    // For Bool the 7 converts to true, so its marker reads "present true".
    n.Value = 7;
  }
  Error err = json::JsonCodec().Unmarshal(json, &n);
  // The record is shown after the message, which lets a case check both the error text and what
  // the failed decode did to the destination.
  if (err) return "error " + err.message() + " / " + Show(n);
  return Show(n);
}

template <class N>
std::string Standalone(std::string_view json) {
  // Uses the same marker as CodecDecode, but calls UnmarshalJSON directly, so no registered codec
  // is involved.
  N n{};
  n.Exists = true;
  if constexpr (std::is_same_v<decltype(N::Value), std::string>) {
    n.Value = "marker";
  } else {
    n.Value = 7;
  }
  Error err = n.UnmarshalJSON(json);
  if (err) return "error " + err.message() + " / " + Show(n);
  return Show(n);
}

using DecodeFn = std::string (*)(std::string_view);
// Function pointers to the two decoders instantiated for one type, which lets a table row choose
// its type at run time.
struct TypeFns {
  DecodeFn codec;
  DecodeFn standalone;
};
// The keys are the names used in the case tables. RunCases looks them up with at(), so a
// misspelled name throws instead of skipping the case.
const std::map<std::string, TypeFns>& Fns() {
  static const std::map<std::string, TypeFns> fns = {
      {"String", {&CodecDecode<String>, &Standalone<String>}},
      {"NonEmpty", {&CodecDecode<NonEmpty>, &Standalone<NonEmpty>}},
      {"Bool", {&CodecDecode<Bool>, &Standalone<Bool>}},
      {"Int8", {&CodecDecode<Int8>, &Standalone<Int8>}},
      {"Int16", {&CodecDecode<Int16>, &Standalone<Int16>}},
      {"Int32", {&CodecDecode<Int32>, &Standalone<Int32>}},
      {"Int64", {&CodecDecode<Int64>, &Standalone<Int64>}},
      {"Uint8", {&CodecDecode<Uint8>, &Standalone<Uint8>}},
      {"Uint16", {&CodecDecode<Uint16>, &Standalone<Uint16>}},
      {"Uint32", {&CodecDecode<Uint32>, &Standalone<Uint32>}},
      {"Uint64", {&CodecDecode<Uint64>, &Standalone<Uint64>}},
      {"Float32", {&CodecDecode<Float32>, &Standalone<Float32>}},
      {"Float64", {&CodecDecode<Float64>, &Standalone<Float64>}},
  };
  return fns;
}

// The prefix form serves codec errors, whose text goes on after the message with the position in
// the input and the state of the record.
struct Case {
  const char* type;
  const char* json;
  const char* want;  // exact result, or with a leading '~' a prefix of it
};

void RunCases(const std::vector<Case>& cases, bool standalone) {
  for (const Case& c : cases) {
    const TypeFns& fns = Fns().at(c.type);
    std::string got = (standalone ? fns.standalone : fns.codec)(c.json);
    std::string want = c.want;
    // The marker character is cut off before comparing. A want of "~error " therefore asks for
    // some error without fixing its wording, as for a bare 128 read into Int8, where the reader
    // words the message.
    if (!want.empty() && want[0] == '~') {
      EXPECT_THAT(got, testing::StartsWith(want.substr(1))) << c.type << " " << c.json;
    } else {
      EXPECT_EQ(got, want) << c.type << " " << c.json;
    }
  }
}

TEST(NullCodecTest, DecodesNumbersFromEveryJSONKind) {
  // The limits are tried at the width of the type: "-128" fits Int8 and "128" does not, and "1e39"
  // is out of range for Float32 although a double could hold it. Words such as "Infinity" parse
  // first and are refused afterwards, which gives them a different message from "1e400".
  RunCases(
      {
          {"Int64", R"("123")", "present 123"},
          {"Int64", R"("")", "absent 0"},
          {"Int64", "123", "present 123"},
          {"Int64", "null", "absent 0"},
          {"Int64", R"(" 12")",
           "~error ReadNullInt64: strconv.ParseInt: parsing \" 12\": invalid syntax, error found "
           "in #"},
          // Strings are taken raw: an escaped digit is not a digit.
          {"Int32", R"("\u0031")", "~error ReadNullInt32: strconv.ParseInt: parsing \"\\\\u0031\": invalid syntax"},
          {"Int8", R"("128")", "~error ReadNullInt8: strconv.ParseInt: parsing \"128\": value out of range"},
          {"Int8", "128", "~error "},
          {"Int8", R"("-128")", "present -128"},
          {"Uint16", R"("-1")", "~error ReadNullUint16: strconv.ParseUint: parsing \"-1\": invalid syntax"},
          {"Int16", R"("-1")", "present -1"},
          {"Uint64", R"("18446744073709551615")", "present 18446744073709551615"},
          {"Uint32", "4294967295", "present 4294967295"},
          {"Int16", "[1]", "~error ReadNullInt16: invalid null int16 value"},
          {"Int16", R"({"a":1})", "~error ReadNullInt16: invalid null int16 value"},
          {"Int16", "true", "~error ReadNullInt16: invalid null int16 value"},
          {"Uint8", "false", "~error ReadNullUint8: invalid null uint8 value"},
          {"Int64", "1.5", "~error "},
          {"Float64", R"("1.25")", "present 1.25"},
          {"Float64", "-2.5e3", "present -2500"},
          {"Float32", R"("0.5")", "present 0.5"},
          {"Float64", R"("NaN")", "~error ReadNullFloat64: invalid number NaN"},
          {"Float64", R"("Infinity")", "~error ReadNullFloat64: invalid number +Inf"},
          {"Float32", R"("-inf")", "~error ReadNullFloat32: invalid number -Inf"},
          {"Float64", R"("1e400")",
           "~error ReadNullFloat64: strconv.ParseFloat: parsing \"1e400\": value out of range"},
          {"Float32", R"("1e39")", "~error ReadNullFloat32: strconv.ParseFloat: parsing \"1e39\": value out of range"},
          {"Float64", R"("")", "absent 0"},
          {"Float64", "{}", "~error ReadNullFloat64: invalid null float64 value"},
      },
      false);
  // A failed decode leaves the destination as it was.
  EXPECT_THAT(CodecDecode<Int64>(R"("x")"), testing::EndsWith("/ present 7"));
  // An array is refused before anything is assigned, so the marker 7 is still there.
  EXPECT_THAT(CodecDecode<Int16>("[]"), testing::EndsWith("/ present 7"));
}

TEST(NullCodecTest, DecodesBooleansAndTexts) {
  // The two Bool messages differ on purpose of the case: 2 is a number with a bad value, while
  // [true] is the wrong kind altogether. An empty string makes a Bool absent but is a present text
  // for String and NonEmpty, and numbers such as -0e+1 keep their exact spelling as text.
  RunCases(
      {
          {"Bool", R"("T")", "present true"},
          {"Bool", R"("False")", "present false"},
          {"Bool", R"("")", "absent false"},
          {"Bool", R"("yes")", "~error ReadNullBoolean: strconv.ParseBool: parsing \"yes\": invalid syntax"},
          {"Bool", "1", "present true"},
          {"Bool", "0", "present false"},
          {"Bool", "2", "~error ReadNullBoolean: invalid null boolean value"},
          {"Bool", "true", "present true"},
          {"Bool", "false", "present false"},
          {"Bool", "null", "absent false"},
          {"Bool", "[true]", "~error ReadNullBoolean: invalid null bool value"},
          {"String", "12.50", "present 12.50"},
          {"String", "-0e+1", "present -0e+1"},
          {"String", "true", "present true"},
          {"String", R"("a\nb\u00e9")", "present a\nb\xc3\xa9"},
          {"String", R"("")", "present "},
          {"String", "null", "absent "},
          {"String", R"({"a":"b"})", "~error ReadNullString: invalid null string value"},
          {"NonEmpty", "[]", "~error ReadNullString: invalid null string value"},
          {"NonEmpty", R"("")", "present "},
      },
      false);
  // The true is the marker, not a reading of 2: the value is rejected before the record is
  // assigned.
  EXPECT_THAT(CodecDecode<Bool>("2"), testing::EndsWith("/ present true"));
}

TEST(NullCodecTest, BadJSONNeverCrashes) {
  // Truncated and malformed inputs of every kind end in an error.
  for (const auto& [name, fns] : Fns()) {
    // Every input is tried with every type from Fns, texts included, because TextCodec also reads
    // numbers and booleans and so meets the cut-off forms "tru" and "1e" itself.
    for (const char* bad : {"", "\"", "\"abc", "tru", "nul", "[1,", "{\"a\"", "-", "1e", "\"\\x\""}) {
      EXPECT_THAT(fns.codec(bad), testing::StartsWith("error ")) << name << " " << bad;
    }
  }
}

TEST(NullCodecTest, EncodesAbsentAsNullAndHonoursOmitEmpty) {
  // All fields start absent: the omit-empty ones vanish, while S, NE and the null reference P are
  // written as null.
  ntest::Row row;
  auto out = json::DefaultCodec().Marshal(row);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out, R"({"s":null,"ne":null,"p":null})");

  row.S = FromString("a<b");
  // NE and NEO hold the same present empty text. NE has no omit-empty option and appears as "",
  // NEO is left out, and SO shows that a String keeps its empty text even with the option.
  row.NE = FromNonEmpty("");
  row.SO = FromString("");
  row.NEO = FromNonEmpty("");
  // A present zero, like the false in B below, must survive omit-empty, because emptiness is
  // decided by Exists and not by the value.
  row.I = FromInt64(0);
  // Small enough to need an exponent, which the codec writes with two digits as 1e-07.
  row.F = FromFloat64(1e-7);
  row.B = FromBool(false);
  row.P = Ref<Int64>(FromInt64(-3));
  out = json::DefaultCodec().Marshal(row);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The codec writes texts without HTML escaping even in an escaping codec;
  // a present empty NonEmpty is left out only where omit-empty applies.
  EXPECT_EQ(*out, R"({"s":"a<b","ne":"","so":"","i":0,"f":1e-07,"b":false,"p":-3})");

  ntest::Row back;
  ASSERT_TRUE(json::DefaultCodec().Unmarshal(*out, &back).ok());
  EXPECT_EQ(back.S, row.S);
  EXPECT_EQ(back.SO, row.SO);
  // NEO was left out of the text, so decoding never touched it and it keeps its default, absent.
  // The present empty text does not survive this round trip.
  EXPECT_FALSE(back.NEO.Exists);
  EXPECT_EQ(back.F, row.F);
  // Must be an ASSERT, since the next line dereferences the reference.
  ASSERT_TRUE(back.P);
  EXPECT_EQ(*back.P, FromInt64(-3));

  // JSON has no spelling for NaN, so a single such field makes Marshal fail for the whole record.
  row.F = FromFloat64(std::nan(""));
  out = json::DefaultCodec().Marshal(row);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error().message(), testing::HasSubstr("unsupported value: NaN"));
}

TEST(NullStandaloneTest, FromJSON) {
  // Unlike the codec table, most errors are compared in full, because these messages carry no
  // input position. The unclosed "12 is accepted as 12, whereas a lone quote is passed to the
  // parser unchanged and fails. For Bool the trailing "present true" after an error is the marker.
  RunCases(
      {
          {"Int64", "null", "absent 0"},
          {"Int64", "12", "present 12"},
          {"Int64", R"("12")", "present 12"},
          {"Int64", R"("")", "absent 0"},
          {"Int64", R"("12)", "present 12"},
          {"Int64", "\"", "error strconv.ParseInt: parsing \"\\\"\": invalid syntax / present 7"},
          {"Int64", "NULL", "error strconv.ParseInt: parsing \"NULL\": invalid syntax / present 7"},
          {"Uint8", "256", "error strconv.ParseUint: parsing \"256\": value out of range / present 7"},
          {"Bool", "1", "present true"},
          {"Bool", R"("f")", "present false"},
          {"Bool", "true", "present true"},
          {"Bool", "yes", "error strconv.ParseBool: parsing \"yes\": invalid syntax / present true"},
          {"Float64", "1e-7", "present 1e-07"},
          {"Float64", R"("NaN")", "error invalid number NaN / present 7"},
          {"Float32", "-Inf", "error invalid number -Inf / present 7"},
          {"String", "null", "absent "},
          {"String", R"("a\u003cb\n")", "present a<b\n"},
          {"NonEmpty", R"("")", "present "},
          {"String", "12", "error json: cannot unmarshal number into Go value of type string / present marker"},
          {"String", "[]", "error json: cannot unmarshal array into Go value of type string / present marker"},
          {"String", R"("a" "b")", "~error "},
          {"String", R"("abc)", "~error "},
      },
      true);
}

TEST(NullStandaloneTest, ToJSON) {
  // The results are dereferenced without a check, which is sound only for values that must
  // convert; the infinite value further down is asked for its error instead.
  EXPECT_EQ(*Int64{}.MarshalJSON(), "null");
  EXPECT_EQ(*String{}.MarshalJSON(), "null");
  EXPECT_EQ(*FromInt8(-5).MarshalJSON(), "-5");
  EXPECT_EQ(*FromUint64(UINT64_MAX).MarshalJSON(), "18446744073709551615");
  EXPECT_EQ(*FromBool(true).MarshalJSON(), "true");
  // The standalone form drops the exponent's leading zero, in contrast to the 1e-07 expected from
  // the codec above.
  EXPECT_EQ(*FromFloat64(1e-7).MarshalJSON(), "1e-7");
  EXPECT_EQ(*FromFloat64(1e21).MarshalJSON(), "1e+21");
  EXPECT_EQ(*FromFloat64(123456.5).MarshalJSON(), "123456.5");
  EXPECT_EQ(*FromFloat32(0.1f).MarshalJSON(), "0.1");
  // Shortest at 32-bit precision above 2^24 too, not the float's exact value.
  EXPECT_EQ(*FromFloat32(3e10f).MarshalJSON(), "30000000000");
  // HUGE_VAL is positive infinity for IEEE doubles, hence the +Inf in the message.
  EXPECT_EQ(FromFloat64(HUGE_VAL).MarshalJSON().error().message(), "json: unsupported value: +Inf");
  EXPECT_EQ(*FromString("a<b&\"c\"").MarshalJSON(), R"("a\u003cb\u0026\"c\"")");
  EXPECT_EQ(*FromNonEmpty("").MarshalJSON(), R"("")");

  // Every value survives the round trip.
  Float64 f = FromFloat64(0.30000000000000004);
  // This value is the double next to 0.3 and needs all 17 significant digits, so a conversion that
  // printed fewer would read back as a different number.
  Float64 back;
  ASSERT_TRUE(back.UnmarshalJSON(*f.MarshalJSON()).ok());
  EXPECT_EQ(back, f);
}

TEST(NullTypesTest, NamesNullityTextAndGlueTypes) {
  EXPECT_EQ(TypeOf<String>()->String(), "null.String");
  EXPECT_EQ(TypeOf<Uint16>()->String(), "null.Uint16");
  EXPECT_TRUE(String{}.IsNull());
  EXPECT_FALSE(FromInt32(0).IsNull());
  EXPECT_EQ(FromString("x").Text(), "x");
  EXPECT_EQ(fmt::format("{}", FromString("y")), "y");
  // An absent String formats as nothing at all, not as a word such as null.
  EXPECT_EQ(fmt::format("[{}]", String{}), "[]");

  const std::pair<const Type*, const char*> glue[] = {
      {TypeOf<String>(), "string"},  {TypeOf<NonEmpty>(), "string"}, {TypeOf<Bool>(), "boolean"},
      {TypeOf<Int8>(), "tinyint"},   {TypeOf<Int16>(), "smallint"},  {TypeOf<Int32>(), "int"},
      {TypeOf<Int64>(), "bigint"},   {TypeOf<Uint8>(), "smallint"},  {TypeOf<Uint16>(), "int"},
      {TypeOf<Uint32>(), "bigint"},  {TypeOf<Uint64>(), "bigint"},   {TypeOf<Float32>(), "float"},
      {TypeOf<Float64>(), "double"},
  };
  std::map<const Type*, std::string_view> names;
  for (const GlueTypeName& n : GlueTypeNames()) {
    // emplace reports false when the type is already in the map, so a type listed twice fails here
    // by name.
    EXPECT_TRUE(names.emplace(n.type, n.glue_type).second) << "twice: " << n.type->String();
  }
  // Has to precede the loop below, because names[type] inserts an entry for a missing type and
  // would change the size. Together with the duplicate check it shows that there are neither extra
  // nor missing types.
  EXPECT_EQ(names.size(), std::size(glue));
  for (const auto& [type, want] : glue) EXPECT_EQ(names[type], want) << type->String();
  ASSERT_FALSE(Init());  // again: nothing happens, nothing stops
}

TEST(NullValidateTest, RulesApplyToTheValueAndAbsentIsMissing) {
  validate::Validator v;
  RegisterValidators(v);
  ntest::Checked c;
  // Name is absent as well but produces no error, since omitempty ends its checks before oneof.
  // The other three fail on required, reported in the order of the fields.
  EXPECT_EQ(v.Struct(c).message(),
            "Key: 'Checked.Required' Error:Field validation for 'Required' failed on the "
            "'required' tag\n"
            "Key: 'Checked.Level' Error:Field validation for 'Level' failed on the 'required' "
            "tag\n"
            "Key: 'Checked.Flag' Error:Field validation for 'Flag' failed on the 'required' tag");
  // Zero, false and empty values that are present satisfy required.
  c.Required = FromInt64(0);
  c.Level = FromUint8(0);
  c.Flag = FromBool(false);
  EXPECT_TRUE(v.Struct(c).ok()) << v.Struct(c).message();
  // Now the rules see the values themselves: "c" is neither a nor b, and 6 is above the maximum of
  // 5. The present 0 and false still pass required.
  c.Name = FromString("c");
  c.Level = FromUint8(6);
  EXPECT_EQ(v.Struct(c).message(),
            "Key: 'Checked.Name' Error:Field validation for 'Name' failed on the 'oneof' tag\n"
            "Key: 'Checked.Level' Error:Field validation for 'Level' failed on the 'max' tag");

  // The direct function makes the same distinction: an absent Int64 gives nothing, but a present
  // empty text gives an Any that holds an empty std::string.
  EXPECT_FALSE(ValidateNullType(ConstValueRef::Of(Int64{})).has_value());
  std::optional<Any> present = ValidateNullType(ConstValueRef::Of(FromString("")));
  ASSERT_TRUE(present.has_value());
  // Checks the held type before the comparison dereferences the pointer.
  ASSERT_NE(present->As<std::string>(), nullptr);
  EXPECT_EQ(*present->As<std::string>(), "");
}

}  // namespace
}  // namespace sorvik::null
