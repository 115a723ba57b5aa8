// Value types of the log schema language and the raw JSON value.
//
// ValueType names a scalar column type of a schema ("string", "bigint",
// ...). At start-up the package builds the tables between value types and
// the Go-like types that carry them (the nullable types, the instant and
// RawMessage), and compiles the pattern of characters that are not allowed
// in a field name.
#ifndef SORVIK_SCHEMA_LOGSCHEMA_LOGSCHEMA_H_
#define SORVIK_SCHEMA_LOGSCHEMA_LOGSCHEMA_H_

#include <map>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "core/errors/errors.h"
#include "core/types/types.h"

namespace sorvik::logschema {

// A member's JSON text kept exactly as it came. Empty means absent: an
// omit-empty field holding an empty RawMessage is left out, and one that
// must be written anyway is written as null.
struct RawMessage : std::string {
  using std::string::string;
  RawMessage() = default;
  explicit RawMessage(std::string s) : std::string(std::move(s)) {}
};
SORVIK_DEFINED_TYPE(RawMessage, "logschema", std::string);

using ValueType = std::string;

// "string", "bigint", "int", "float", "smallint", "boolean", "json",
// "timestamp" to the type that holds such a value.
const std::map<ValueType, const Type*>& ValueTypes();
// The reverse, with the six narrower or unsigned nullable types that share
// a value type (Float32, Int8, Uint8 to Uint64).
const std::map<const Type*, ValueType>& TypeValueTypes();
// The value type of `type`, or "" when it has none.
std::string_view ValueTypeOf(const Type* type);
// The type of a value type, or null.
const Type* TypeOfValueType(std::string_view value_type);

// [^A-Za-z0-9_]: a character that may not appear in a field name.
const RE2& InvalidFieldChars();

// Start-up step: registers the JSON encoding of RawMessage, then builds the
// tables and the pattern, which are otherwise built on first use. Runs after
// the nullable types' step. Cannot fail; a second call changes nothing.
Error Init();

}  // namespace sorvik::logschema

#endif  // SORVIK_SCHEMA_LOGSCHEMA_LOGSCHEMA_H_
