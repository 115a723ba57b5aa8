// Glue schema inference: the columns of a Glue table derived from the record
// type of its events.
//
// Every exported field (embedded records flattened) becomes a column named
// after its JSON name (normalised for Glue), typed with a Glue type
// expression built recursively from the field's type, and commented with
// its "description" tag. Some types (time stamps, the nullable types) map
// straight to a Glue type through a registry filled at start-up.
#ifndef SORVIK_SCHEMA_GLUESCHEMA_GLUESCHEMA_H_
#define SORVIK_SCHEMA_GLUESCHEMA_GLUESCHEMA_H_

#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "core/errors/errors.h"
#include "core/types/types.h"

namespace sorvik::glueschema {

// A Glue type expression such as "bigint" or "array<struct<a:string>>".
// Its JSON and YAML forms are the text itself (a string).
struct Type {
  std::string text;

  Type() = default;
  explicit Type(std::string t) : text(std::move(t)) {}
  const std::string& String() const { return text; }
  friend bool operator==(const Type&, const Type&) = default;
};

// One column of a table. JSON and YAML use the keys "name", "type",
// "comment" (left out when empty) and "required" (left out when false).
struct Column {
  std::string Name;
  ::sorvik::glueschema::Type Type;
  std::string Comment;
  bool Required = false;
  friend bool operator==(const Column&, const Column&) = default;
};

SORVIK_RECORD(Type, "glueschema", (text));
SORVIK_RECORD(Column, "glueschema", (Name, R"(json:"name" yaml:"name")"), (Type, R"(json:"type" yaml:"type")"),
              (Comment, R"(json:"comment,omitempty" yaml:"comment,omitempty")"),
              (Required, R"(json:"required,omitempty" yaml:"required,omitempty")"));

// array<t>
Type ArrayOf(const Type& element);
// map<k,v>
Type MapOf(const Type& key, const Type& value);
// struct<name:type,...>; comments and the required flag do not appear.
Type StructOf(const std::vector<Column>& columns);

// The columns of a record type (references followed). A null type is the
// error "nil schema value". Errors of a field read "schema error at
// \"<path>\": <message>", the path being the declared field names (and
// "[]" for list elements and map values) leading to it.
ErrorOr<std::vector<Column>> InferColumns(const sorvik::Type* type);
inline ErrorOr<std::vector<Column>> InferColumns(ConstValueRef value) { return InferColumns(value.type); }
template <class T>
ErrorOr<std::vector<Column>> InferColumns(const T& value) {
  if constexpr (std::is_same_v<T, Any>) {
    return InferColumns(value.type());
  } else {
    return InferColumns(TypeOf<T>());
  }
}

// Maps `type` straight to `glue_type` (start-up only). A type that has a
// mapping already gives "duplicate mapping %q" naming the registered Glue
// type, and the registry is left unchanged.
Error RegisterMapping(const sorvik::Type* type, Type glue_type);
// As RegisterMapping; an error stops the program with its message.
void MustRegisterMapping(const sorvik::Type* type, Type glue_type);
// The mapping of `type`, or nullptr.
const Type* MappingOf(const sorvik::Type* type);

// Columns the rules engine adds to matched events and to rule errors. Built
// on first use when start-up has not run.
const std::vector<Column>& RuleMatchColumns();
const std::vector<Column>& RuleErrorColumns();

// Start-up step: registers the JSON text form of Type and builds the
// predefined column lists and the registry, whose one built-in mapping (the
// instant type as "timestamp") is there from first use. Other packages'
// mappings are registered by the program's start-up after this step. Cannot
// fail; a second call changes nothing.
Error Init();

// JSON (through the codec's default configuration) and YAML forms of a
// column list.
ErrorOr<std::string> ColumnsToJSON(const std::vector<Column>& columns);
ErrorOr<std::vector<Column>> ColumnsFromJSON(std::string_view json);
std::string ColumnsToYAML(const std::vector<Column>& columns);
ErrorOr<std::vector<Column>> ColumnsFromYAML(std::string_view yaml);

}  // namespace sorvik::glueschema

namespace YAML {

template <>
struct convert<sorvik::glueschema::Type> {
  static Node encode(const sorvik::glueschema::Type& t);
  static bool decode(const Node& node, sorvik::glueschema::Type& t);
};

template <>
struct convert<sorvik::glueschema::Column> {
  static Node encode(const sorvik::glueschema::Column& c);
  static bool decode(const Node& node, sorvik::glueschema::Column& c);
};

}  // namespace YAML

#endif  // SORVIK_SCHEMA_GLUESCHEMA_GLUESCHEMA_H_
