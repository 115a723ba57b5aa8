/*
 * Turns a record type into a flat field list and reads two facts from a field's tag. Flatten walks
 * embedded types depth first, its recursive calls sharing the output and a list of the types on
 * the current path. FieldNameJSON needs the whole tag to parse, while IsRequired uses the lenient
 * lookup and gives false when that finds nothing.
 */
#include "logmodel/structfields/structfields.h"

#include <algorithm>

namespace sorvik::structfields {
namespace {

const Type* FollowReferences(const Type* type) {
  // A reference to a reference to ... ends at a non-reference; the bound
  // only guards against a malformed descriptor.
  for (int hops = 0; type && type->kind() == Kind::kReference && hops < 1024; ++hops) {
    type = type->Elem();
  }
  return type;
}

void AppendStructFields(const Type* type, std::vector<const Type*>& open, std::vector<RecordField>& out) {
  type = FollowReferences(type);
  if (!type || type->kind() != Kind::kRecord) return;
  // The list holds only the types between the root and this one, so a record embedded twice side
  // by side is expanded both times.
  if (std::find(open.begin(), open.end(), type) != open.end()) return;
  open.push_back(type);
  for (const RecordField& field : type->Fields()) {
    if (field.embedded) {
      AppendStructFields(field.type, open, out);
    } else if (field.exported) {
      out.push_back(field);
    }
  }
  open.pop_back();
}

}  // namespace

std::vector<RecordField> Flatten(const Type* type) {
  std::vector<RecordField> out;
  std::vector<const Type*> open;
  AppendStructFields(type, open, out);
  return out;
}

ErrorOr<std::string> FieldNameJSON(const RecordField& field) {
  auto entries = ParseTag(field.tag);
  if (!entries.ok()) return entries.error();
  for (const TagEntry& entry : *entries) {
    if (entry.key != "json") continue;
    if (entry.name == "-") return std::string();
    return entry.name;
  }
  return field.name;
}

bool IsRequired(const RecordField& field) {
  std::optional<std::string> rules = LookupTag(field.tag, "validate");
  return rules && rules->find("omitempty") == std::string::npos;
}

}  // namespace sorvik::structfields
