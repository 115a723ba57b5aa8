// Nullable scalar types: a value and a flag telling whether it is present,
// so that a missing JSON member, a null and a zero value stay apart.
//
// Every type is a plain record {Value, Exists}; the all-zero record is the
// absent value. Inside a JsonCodec (after Init) the types read leniently:
// numbers and booleans also from JSON strings ("12", "true"; an empty string
// is absent), texts also from numbers and booleans. They write null when
// absent, so an omit-empty field leaves them out.
//
// MarshalJSON / UnmarshalJSON are the standalone conversions for code that
// handles JSON text without a JsonCodec.
#ifndef SORVIK_LOGMODEL_NULL_NULL_H_
#define SORVIK_LOGMODEL_NULL_NULL_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/errors/errors.h"
#include "core/types/types.h"
#include "core/validate/validate.h"

namespace sorvik::null {

#define SORVIK_NULL_COMMON(Self, T)                          \
  T Value{};                                                 \
  bool Exists = false;                                       \
  /* Standalone JSON: one JSON value, or an error. */        \
  ErrorOr<std::string> MarshalJSON() const;                  \
  /* Sets the record from the raw text of one JSON value; */ \
  /* on error the record is left unchanged. */               \
  Error UnmarshalJSON(std::string_view json);                \
  friend bool operator==(const Self&, const Self&) = default;

struct String {
  SORVIK_NULL_COMMON(String, std::string)
  bool IsNull() const { return !Exists; }
  // The text form: the value, empty when absent.
  const std::string& Text() const { return Value; }
};

// A text that an omit-empty field also leaves out when it is present but
// empty.
struct NonEmpty {
  SORVIK_NULL_COMMON(NonEmpty, std::string)
};

struct Bool {
  SORVIK_NULL_COMMON(Bool, bool)
  bool IsNull() const { return !Exists; }
};

#define SORVIK_NULL_NUMBER(Name, T)         \
  struct Name {                             \
    SORVIK_NULL_COMMON(Name, T)             \
    bool IsNull() const { return !Exists; } \
  };
SORVIK_NULL_NUMBER(Int8, int8_t)
SORVIK_NULL_NUMBER(Int16, int16_t)
SORVIK_NULL_NUMBER(Int32, int32_t)
SORVIK_NULL_NUMBER(Int64, int64_t)
SORVIK_NULL_NUMBER(Uint8, uint8_t)
SORVIK_NULL_NUMBER(Uint16, uint16_t)
SORVIK_NULL_NUMBER(Uint32, uint32_t)
SORVIK_NULL_NUMBER(Uint64, uint64_t)
SORVIK_NULL_NUMBER(Float32, float)
SORVIK_NULL_NUMBER(Float64, double)
#undef SORVIK_NULL_NUMBER
#undef SORVIK_NULL_COMMON

SORVIK_RECORD(String, "null", (Value), (Exists));
SORVIK_RECORD(NonEmpty, "null", (Value), (Exists));
SORVIK_RECORD(Bool, "null", (Value), (Exists));
SORVIK_RECORD(Int8, "null", (Value), (Exists));
SORVIK_RECORD(Int16, "null", (Value), (Exists));
SORVIK_RECORD(Int32, "null", (Value), (Exists));
SORVIK_RECORD(Int64, "null", (Value), (Exists));
SORVIK_RECORD(Uint8, "null", (Value), (Exists));
SORVIK_RECORD(Uint16, "null", (Value), (Exists));
SORVIK_RECORD(Uint32, "null", (Value), (Exists));
SORVIK_RECORD(Uint64, "null", (Value), (Exists));
SORVIK_RECORD(Float32, "null", (Value), (Exists));
SORVIK_RECORD(Float64, "null", (Value), (Exists));

// Present values.
inline String FromString(std::string v) { return {std::move(v), true}; }
inline NonEmpty FromNonEmpty(std::string v) { return {std::move(v), true}; }
inline Bool FromBool(bool v) { return {v, true}; }
inline Int8 FromInt8(int8_t v) { return {v, true}; }
inline Int16 FromInt16(int16_t v) { return {v, true}; }
inline Int32 FromInt32(int32_t v) { return {v, true}; }
inline Int64 FromInt64(int64_t v) { return {v, true}; }
inline Uint8 FromUint8(uint8_t v) { return {v, true}; }
inline Uint16 FromUint16(uint16_t v) { return {v, true}; }
inline Uint32 FromUint32(uint32_t v) { return {v, true}; }
inline Uint64 FromUint64(uint64_t v) { return {v, true}; }
inline Float32 FromFloat32(float v) { return {v, true}; }
inline Float64 FromFloat64(double v) { return {v, true}; }

// For an absent value nothing; for a present one a copy of its Value. The
// validator's custom type function for all thirteen types.
std::optional<Any> ValidateNullType(ConstValueRef value);

// Makes all thirteen types stand for their Value with `validator`, as
// ValidateNullType answers, but as nullable types: validating a nullable
// field copies nothing and calls nothing.
void RegisterValidators(validate::Validator& validator);

// The Glue type of each of the thirteen types, as Glue type text. The
// program's start-up registers these with the Glue schema's mapping
// registry: this package knows the names, not the registry.
struct GlueTypeName {
  const Type* type;
  std::string_view glue_type;
};
std::span<const GlueTypeName> GlueTypeNames();

// Start-up step: registers each type's encoder and decoder with the JSON
// codec. Cannot fail; a second call changes nothing.
Error Init();

}  // namespace sorvik::null

// %v of a String is its text form.
template <>
struct fmt::formatter<sorvik::null::String> : fmt::formatter<std::string_view> {
  auto format(const sorvik::null::String& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.Value, ctx);
  }
};

#endif  // SORVIK_LOGMODEL_NULL_NULL_H_
