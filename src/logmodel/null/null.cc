/*
 * Converts the nullable records to and from JSON along two separate paths, and describes the same
 * thirteen types to the validator and for Glue. A JsonCodec reaches ScalarCodec and TextCodec
 * through the registrations made by Init, so Init has to run before such a codec is used on these
 * types. The standalone MarshalJSON and UnmarshalJSON use the FromJSON and ToJSON templates
 * instead, which differ from the codecs in leniency, float exponents and HTML escaping. Both paths
 * parse quoted scalars with ParseScalar and so share its error texts. The type lists for codecs,
 * validation and Glue names are written out separately, so a new type has to be added to each.
 */
#include "logmodel/null/null.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

#include "core/goparse/goparse.h"
#include "core/json/json.h"
#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"
#include "core/text/text.h"

namespace sorvik::null {
namespace {

using jsonio::JsonReader;
using jsonio::JsonWriter;
using jsonio::ValueType;

template <class T>
T ReadNumber(JsonReader& r) {
  // Exactly one branch survives for each T, and it calls the reader method of that very width.
  // Range checking is thereby left to the reader: 128 read as int8_t is an error there, not a
  // value cut down by a cast here.
  if constexpr (std::is_same_v<T, int8_t>) return r.ReadInt8();
  if constexpr (std::is_same_v<T, int16_t>) return r.ReadInt16();
  if constexpr (std::is_same_v<T, int32_t>) return r.ReadInt32();
  if constexpr (std::is_same_v<T, int64_t>) return r.ReadInt64();
  if constexpr (std::is_same_v<T, uint8_t>) return r.ReadUint8();
  if constexpr (std::is_same_v<T, uint16_t>) return r.ReadUint16();
  if constexpr (std::is_same_v<T, uint32_t>) return r.ReadUint32();
  if constexpr (std::is_same_v<T, uint64_t>) return r.ReadUint64();
  if constexpr (std::is_same_v<T, float>) return r.ReadFloat32();
  if constexpr (std::is_same_v<T, double>) return r.ReadFloat64();
}

template <class T>
void WriteNumber(JsonWriter& w, T v) {
  // The two float tests must come before is_signed_v, which is also true for floating-point types.
  // float has its own call because widening 0.1f to double first would expose digits such as
  // 0.10000000149.
  if constexpr (std::is_same_v<T, float>) {
    w.WriteFloat32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    w.WriteFloat64(v);
  } else if constexpr (std::is_signed_v<T>) {
    w.WriteInt64(v);
  } else {
    w.WriteUint64(v);
  }
}

// A parsed text as a value of T: Go's strconv rules, and for floats no NaN
// or infinity ("invalid number NaN").
template <class T>
ErrorOr<T> ParseScalar(std::string_view text) {
  // A range error such as the one for "1e400" comes out of Parse and passes through unchanged. The
  // finiteness test is for words such as "NaN" and "-inf", which Parse accepts but JSON numbers
  // cannot express.
  ErrorOr<T> v = goparse::Parse<T>(text);
  if constexpr (std::is_floating_point_v<T>) {
    if (v.ok() && !std::isfinite(*v)) {
      return Errorf("invalid number {}", text::FormatFloatF(static_cast<double>(*v)));
    }
  }
  return v;
}

// The codec object of a numeric type or Bool: both its encoder and its
// decoder. Holds only constant names.
template <class N>
class ScalarCodec final : public json::CodecEncoder, public json::CodecDecoder {
 public:
  using T = decltype(N::Value);

  // Stores the two pointers without copying the text, so both strings must outlive the codec.
  // RegisterCodecs passes string literals, which do.
  ScalarCodec(const char* operation, const char* invalid) : operation_(operation), invalid_(invalid) {}

  // Emptiness depends on presence alone: a present 0 or false is still written by an omit-empty
  // field.
  bool IsEmpty(const void* value) const override { return !static_cast<const N*>(value)->Exists; }

  void Encode(const void* value, JsonWriter& w) const override {
    const N& n = *static_cast<const N*>(value);
    if (!n.Exists) {
      w.WriteNull();
    } else if constexpr (std::is_same_v<T, bool>) {
      w.WriteBool(n.Value);
    } else {
      WriteNumber(w, n.Value);
    }
  }

  // Chooses by the kind of the next JSON value. A string that does not parse and a value of the
  // wrong kind leave the record untouched, whereas a number or boolean token that the reader
  // itself refuses overwrites it with an absent record.
  void Decode(void* value, JsonReader& r) const override {
    N& n = *static_cast<N*>(value);
    switch (r.WhatIsNext()) {
      case ValueType::kString: {
        std::string_view raw = r.ReadStringRaw();
        // Has to come before the empty test, so that the text of a failed read is never taken for
        // an empty string and does not reset the record.
        if (r.failed()) return;
        if (raw.empty()) {
          n = N{};
          return;
        }
        ErrorOr<T> v = ParseScalar<T>(raw);
        if (!v.ok()) {
          r.ReportError(operation_, v.error().message());
          return;
        }
        n = N{*v, true};
        return;
      }
      case ValueType::kNumber: {
        if constexpr (std::is_same_v<T, bool>) {
          // Numbers stand for booleans only as 0 and 1. Reading 2 succeeds as uint8_t and is then
          // rejected below with the record unchanged; a number outside uint8_t already fails in
          // the reader and leaves the record absent.
          uint8_t v = r.ReadUint8();
          if (r.failed()) {
            n = N{v == 1, false};
            return;
          }
          if (v > 1) {
            r.ReportError(operation_, "invalid null boolean value");
            return;
          }
          n = N{v == 1, true};
        } else {
          T v = ReadNumber<T>(r);
          // Value is assigned even when the read failed, but Exists is then false, so the result
          // never counts as present.
          n = N{v, !r.failed()};
        }
        return;
      }
      case ValueType::kNull:
        r.ReadNull();
        n = N{};
        return;
      case ValueType::kBool:
        if constexpr (std::is_same_v<T, bool>) {
          bool v = r.ReadBool();
          n = N{v, !r.failed()};
          return;
        }
        // Reached for the numeric types, for which a JSON true or false is as wrong as an array.
        // For Bool the branch above has already returned.
        [[fallthrough]];
      default:
        r.Skip();
        r.ReportError(operation_, invalid_);
        return;
    }
  }

 private:
  const char* operation_;
  const char* invalid_;
};

// String (and NonEmpty on decoding).
template <class N>
class TextCodec final : public json::CodecEncoder, public json::CodecDecoder {
 public:
  // `omit_empty_text`: a present empty text counts as empty too.
  explicit TextCodec(bool omit_empty_text) : omit_empty_text_(omit_empty_text) {}

  // Both directions are plain text: record codecs read and write the
  // fields themselves.
  std::optional<json::TextLayout> PlainText() const override {
    // Hands out the byte offsets of Value and Exists, so N must keep a std::string and a bool
    // under those names. Since record codecs may then bypass the methods below, a change to how
    // IsEmpty, Encode or Decode treats a text has to agree with this layout too.
    json::TextLayout layout;
    layout.text_offset = offsetof(N, Value);
    layout.exists_offset = offsetof(N, Exists);
    layout.blank_is_empty = omit_empty_text_;
    return layout;
  }

  // With the flag set, a present "" is empty, as an absent text is. Without it, a present "" is
  // kept and written as an empty string.
  bool IsEmpty(const void* value) const override {
    const N& n = *static_cast<const N*>(value);
    return !n.Exists || (omit_empty_text_ && n.Value.empty());
  }

  void Encode(const void* value, JsonWriter& w) const override {
    const N& n = *static_cast<const N*>(value);
    if (!n.Exists) {
      w.WriteNull();
    } else {
      w.WriteString(n.Value);
    }
  }

  void Decode(void* value, JsonReader& r) const override {
    N& n = *static_cast<N*>(value);
    // Views text owned elsewhere, either by the reader or by a string literal, until the append
    // below copies it into the record.
    std::string_view text;
    switch (r.WhatIsNext()) {
      case ValueType::kString: text = r.ReadString(); break;
      // The number keeps its spelling from the input: 12.50 stays "12.50" and is not reformatted
      // as 12.5.
      case ValueType::kNumber: text = r.ReadNumberText(); break;
      case ValueType::kBool: text = r.ReadBool() ? "true" : "false"; break;
      case ValueType::kNull:
        r.ReadNull();
        n = N{};
        return;
      default:
        r.Skip();
        r.ReportError("ReadNullString", "invalid null string value");
        return;
    }
    // Clear-and-append copies into the storage the text already has (a
    // reused event keeps it), where assign would take its general replace
    // path.
    n.Value.clear();
    n.Value.append(text.data(), text.size());
    // Set last, from the state of the reader: after a failed read the old text is already gone and
    // the record is marked absent.
    n.Exists = !r.failed();
  }

 private:
  // Matters to encoding alone: IsEmpty and PlainText consult it, while Encode and Decode do not.
  bool omit_empty_text_;
};

// Standalone conversions ------------------------------------------------------

// Drops a leading quote and a trailing one, without unescaping.
std::string_view UnquoteJSON(std::string_view raw) {
  // The size test keeps a lone quote as it is, so it later fails as a syntax error, and it
  // guarantees that back() still has a character to look at after the first removal. The closing
  // quote is optional: both "12" and "12 without its end give 12.
  if (raw.size() > 1 && raw.front() == '"') {
    raw.remove_prefix(1);
    if (raw.back() == '"') raw.remove_suffix(1);
  }
  return raw;
}

template <class N>
Error ScalarFromJSON(N& n, std::string_view raw) {
  // The comparison is exact, with no blanks trimmed and no other case accepted: NULL goes on to
  // the parser and fails there. A quoted "null" fails as well, because it is unquoted only after
  // this test.
  if (raw == "null") {
    n = N{};
    return Error();
  }
  std::string_view text = UnquoteJSON(raw);
  if (text.empty()) {
    n = N{};
    return Error();
  }
  // Parses into a separate value first, so that n keeps its old contents when the text is
  // rejected.
  auto v = ParseScalar<decltype(N::Value)>(text);
  if (!v.ok()) return v.error();
  n = N{*v, true};
  return Error();
}

template <class N>
ErrorOr<std::string> ScalarToJSON(const N& n) {
  if (!n.Exists) return std::string("null");
  using T = decltype(N::Value);
  std::string out;
  if constexpr (std::is_same_v<T, bool>) {
    out = n.Value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    // AppendFloat refuses NaN and infinities, which become the error here. Trimming the exponent
    // gives 1e-7 where the codec path writes 1e-07.
    if (!jsonio::AppendFloat(out, n.Value, sizeof(T) * 8, /*trim_exponent=*/true)) {
      return Errorf("json: unsupported value: {}", text::FormatFloatF(n.Value));
    }
  } else {
    // to_string has no overload for the 8-bit types; they are promoted to int and therefore come
    // out as digits, -5 for an int8_t of -5.
    out = std::to_string(n.Value);
  }
  return out;
}

template <class N>
Error TextFromJSON(N& n, std::string_view raw) {
  // Catches the bare word only. A null with blanks around it gets as far as the reader and is
  // refused below like any other kind that is not a string.
  if (raw == "null") {
    n = N{};
    return Error();
  }
  // Stricter than TextCodec: numbers and booleans are errors here, named by kind in the message,
  // and only a JSON string is accepted.
  JsonReader r(raw);
  const char* kind = nullptr;
  switch (r.WhatIsNext()) {
    case ValueType::kString: break;
    case ValueType::kNumber: kind = "number"; break;
    case ValueType::kBool: kind = "bool"; break;
    case ValueType::kNull: kind = "null"; break;  // null with blanks around it
    case ValueType::kArray: kind = "array"; break;
    case ValueType::kObject: kind = "object"; break;
    // Skipping makes the reader run into the bad input and record its own error, which is returned
    // in preference to the generic text.
    case ValueType::kInvalid: r.Skip(); return r.failed() ? r.error() : Error::New("unexpected end of JSON input");
  }
  if (kind != nullptr) {
    return Errorf("json: cannot unmarshal {} into Go value of type string", kind);
  }
  std::string value(r.ReadString());
  if (r.failed()) return r.error();
  // Rejects input such as "a" "b", where a complete string is followed by more. The record is
  // assigned after this last check, so any error leaves it unchanged.
  if (!r.AtEnd()) return Error::New("invalid JSON: text after the value");
  n = N{std::move(value), true};
  return Error();
}

template <class N>
std::string TextToJSON(const N& n) {
  if (!n.Exists) return "null";
  JsonWriter w;
  w.WriteStringEscapeHTML(n.Value);
  return w.TakeBuffer();
}

template <class N>
std::optional<Any> Present(ConstValueRef v) {
  // The cast is unchecked. ValidateNullType picks the instance of this template by the value's
  // Type, which is what makes N match the pointer.
  const N& n = *static_cast<const N*>(v.ptr);
  if (!n.Exists) return std::nullopt;
  return Any::Of(n.Value);
}

}  // namespace

// The header declares these members in each struct, so every scalar type needs its own
// definitions; the macro forwards them to the shared templates.
#define SORVIK_NULL_SCALAR_JSON(Name)                                            \
  ErrorOr<std::string> Name::MarshalJSON() const { return ScalarToJSON(*this); } \
  Error Name::UnmarshalJSON(std::string_view json) { return ScalarFromJSON(*this, json); }
SORVIK_NULL_SCALAR_JSON(Bool)
SORVIK_NULL_SCALAR_JSON(Int8)
SORVIK_NULL_SCALAR_JSON(Int16)
SORVIK_NULL_SCALAR_JSON(Int32)
SORVIK_NULL_SCALAR_JSON(Int64)
SORVIK_NULL_SCALAR_JSON(Uint8)
SORVIK_NULL_SCALAR_JSON(Uint16)
SORVIK_NULL_SCALAR_JSON(Uint32)
SORVIK_NULL_SCALAR_JSON(Uint64)
SORVIK_NULL_SCALAR_JSON(Float32)
SORVIK_NULL_SCALAR_JSON(Float64)
#undef SORVIK_NULL_SCALAR_JSON

ErrorOr<std::string> String::MarshalJSON() const { return TextToJSON(*this); }
Error String::UnmarshalJSON(std::string_view json) { return TextFromJSON(*this, json); }
ErrorOr<std::string> NonEmpty::MarshalJSON() const { return TextToJSON(*this); }
Error NonEmpty::UnmarshalJSON(std::string_view json) { return TextFromJSON(*this, json); }

std::optional<Any> ValidateNullType(ConstValueRef value) {
  // Built once, on the first call, and keyed by the address of the Type object. An unknown type
  // and an absent value both yield nullopt, so a caller cannot tell them apart from the result.
  static const std::map<const Type*, std::optional<Any> (*)(ConstValueRef)> kPresent = {
      {TypeOf<String>(), &Present<String>},   {TypeOf<NonEmpty>(), &Present<NonEmpty>},
      {TypeOf<Bool>(), &Present<Bool>},       {TypeOf<Int8>(), &Present<Int8>},
      {TypeOf<Int16>(), &Present<Int16>},     {TypeOf<Int32>(), &Present<Int32>},
      {TypeOf<Int64>(), &Present<Int64>},     {TypeOf<Uint8>(), &Present<Uint8>},
      {TypeOf<Uint16>(), &Present<Uint16>},   {TypeOf<Uint32>(), &Present<Uint32>},
      {TypeOf<Uint64>(), &Present<Uint64>},   {TypeOf<Float32>(), &Present<Float32>},
      {TypeOf<Float64>(), &Present<Float64>},
  };
  auto it = kPresent.find(value.type);
  // Not one of ours: nothing to stand for it.
  if (it == kPresent.end()) return std::nullopt;
  return it->second(value);
}

namespace {

template <class... N>
void RegisterNullables(validate::Validator& validator) {
  (validator.RegisterNullable(&N::Value, &N::Exists), ...);
}

}  // namespace

void RegisterValidators(validate::Validator& validator) {
  RegisterNullables<String, NonEmpty, Float64, Float32, Int64, Int32, Int16, Int8, Uint64, Uint32, Uint16, Uint8, Bool>(
      validator);
}

namespace {

// One codec serves both directions; its operation and message name the
// type in the reader's errors.
template <class N>
void RegisterScalarCodec(const char* operation, const char* invalid) {
  // The encoder and decoder registrations share this one object. That works because its methods
  // are const and it holds nothing but the two name pointers.
  auto codec = std::make_shared<ScalarCodec<N>>(operation, invalid);
  json::RegisterTypeEncoder(TypeOf<N>(), codec);
  json::RegisterTypeDecoder(TypeOf<N>(), codec);
}

void RegisterCodecs() {
  // NonEmpty's codec differs by direction: for omitempty, its encoder
  // counts a present empty text as empty.
  auto string_codec = std::make_shared<TextCodec<String>>(false);
  json::RegisterTypeEncoder(TypeOf<String>(), string_codec);
  json::RegisterTypeDecoder(TypeOf<String>(), string_codec);
  json::RegisterTypeEncoder(TypeOf<NonEmpty>(), std::make_shared<TextCodec<NonEmpty>>(true));
  json::RegisterTypeDecoder(TypeOf<NonEmpty>(), std::make_shared<TextCodec<NonEmpty>>(false));

  RegisterScalarCodec<Int64>("ReadNullInt64", "invalid null int64 value");
  RegisterScalarCodec<Int32>("ReadNullInt32", "invalid null int32 value");
  RegisterScalarCodec<Int16>("ReadNullInt16", "invalid null int16 value");
  RegisterScalarCodec<Int8>("ReadNullInt8", "invalid null int8 value");
  RegisterScalarCodec<Uint64>("ReadNullUint64", "invalid null uint64 value");
  RegisterScalarCodec<Uint32>("ReadNullUint32", "invalid null uint32 value");
  RegisterScalarCodec<Uint16>("ReadNullUint16", "invalid null uint16 value");
  RegisterScalarCodec<Uint8>("ReadNullUint8", "invalid null uint8 value");
  RegisterScalarCodec<Float64>("ReadNullFloat64", "invalid null float64 value");
  RegisterScalarCodec<Float32>("ReadNullFloat32", "invalid null float32 value");
  RegisterScalarCodec<Bool>("ReadNullBoolean", "invalid null bool value");
}

}  // namespace

// Unsigned types up to 32 bits take the next wider signed Glue type, as a Uint8 of 255 does not
// fit a tinyint but does fit a smallint. The array is static, so the returned span stays valid
// after the call.
std::span<const GlueTypeName> GlueTypeNames() {
  // In the order the mappings have always been registered.
  static const GlueTypeName names[] = {
      {TypeOf<Float64>(), "double"}, {TypeOf<Float32>(), "float"},  {TypeOf<Int64>(), "bigint"},
      {TypeOf<Int32>(), "int"},      {TypeOf<Int16>(), "smallint"}, {TypeOf<Int8>(), "tinyint"},
      {TypeOf<Uint64>(), "bigint"},  {TypeOf<Uint32>(), "bigint"},  {TypeOf<Uint16>(), "int"},
      {TypeOf<Uint8>(), "smallint"}, {TypeOf<String>(), "string"},  {TypeOf<NonEmpty>(), "string"},
      {TypeOf<Bool>(), "boolean"},
  };
  return names;
}

Error Init() {
  // A second registration replaces the first with an equal codec.
  RegisterCodecs();
  return Error();
}

}  // namespace sorvik::null
