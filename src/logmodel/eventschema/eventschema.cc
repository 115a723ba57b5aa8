/*
 * Builds a table's row type by joining an event record's own fields with the standard and
 * indicator fields, then rejects ambiguous names. BuildEventTypeSchema gathers the fields in one
 * vector, runs both name checks on it and only then moves it into a new record type;
 * BuildEventSchema makes an empty value of that type. The checks share one recursive walk: a field
 * with a JSON name is visited, and an embedded field without one is entered instead.
 */
#include "logmodel/eventschema/eventschema.h"
#include "logmodel/eventschema/eventschema_internal.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_set>

#include "core/text/text.h"
#include "logmodel/sorviklog/result.h"
#include "logmodel/structfields/tag.h"

namespace sorvik::eventschema {

using sorviklog::CoreFields;
using sorviklog::FieldID;
using sorviklog::FieldSet;
using sorviklog::FieldSetFromType;

namespace {

Error DuplicateName(std::string_view name) { return Errorf("duplicate field name {}", text::Quote(name)); }

Error visitFields(const std::vector<RecordField>& fields, const std::function<Error(const RecordField&)>& visit,
                  int depth);

Error visitType(const Type* type, const std::function<Error(const RecordField&)>& visit, int depth) {
  type = derefType(type);
  // Embedding null or something that is not a record is no error here: it has no fields to offer,
  // so the walk goes on past it.
  if (type == nullptr || type->kind() != Kind::kRecord) return Error();
  return visitFields(type->Fields(), visit, depth);
}

// Record types cannot contain themselves by value, but an embedded reference
// can point back to an enclosing type; such a walk is cut off rather than
// left to exhaust the stack.
constexpr int kMaxEmbedDepth = 64;

Error visitFields(const std::vector<RecordField>& fields, const std::function<Error(const RecordField&)>& visit,
                  int depth) {
  for (const RecordField& f : fields) {
    if (!resolveFieldNameJSON(f).empty()) {
      if (Error err = visit(f)) return err;
    } else if (f.embedded && depth < kMaxEmbedDepth) {
      // Reached by an embedded field whose name is not public or whose tag is json:"-". Callers
      // start at depth 0, so at most 64 nested levels are entered and deeper ones are skipped
      // without an error.
      if (Error err = visitType(f.type, visit, depth + 1)) return err;
    }
  }
  return Error();
}

}  // namespace

const Type* derefType(const Type* type) {
  while (type != nullptr && type->kind() == Kind::kReference) type = type->Elem();
  return type;
}

Error extendStructFields(std::vector<RecordField>& fields, const Type* type) {
  type = derefType(type);
  if (type == nullptr || type->kind() != Kind::kRecord) return Error::New("invalid value type");
  fields.insert(fields.end(), type->Fields().begin(), type->Fields().end());
  return Error();
}

bool isPublicFieldName(std::string_view name) {
  // A name of ASCII letters, digits and underscores that starts with a
  // letter is one word whose first letter title-cases to its upper case, so
  // the answer needs no ICU. Every built-in field name is of that form, and
  // start-up, which builds their schemas, never loads ICU's data.
  auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto is_word = [&](char c) { return is_upper(c) || is_lower(c) || (c >= '0' && c <= '9') || c == '_'; };
  if (!name.empty() && (is_upper(name[0]) || is_lower(name[0])) && std::all_of(name.begin(), name.end(), is_word)) {
    // An underscore does not end a word, so "N_A" would become "N_a" and is not public, while
    // "Src_ip" has its one capital in front and is.
    return is_upper(name[0]) && std::none_of(name.begin() + 1, name.end(), is_upper);
  }
  icu::UnicodeString original =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  // toTitle works in place, so the original is kept for the comparison. The root locale makes the
  // answer independent of the process's default locale, whose casing rules may differ.
  icu::UnicodeString titled = original;
  // A null break iterator means the word break iterator (UAX #29).
  titled.toTitle(nullptr, icu::Locale::getRoot());
  return titled == original;
}

std::string resolveFieldNameJSON(const RecordField& field) {
  if (!isPublicFieldName(field.name)) return "";
  auto entries = structfields::ParseTag(field.tag);
  if (entries.ok()) {
    for (const structfields::TagEntry& e : *entries) {
      if (e.key != "json") continue;
      // A tag such as json:",omitempty" names nothing, so the field keeps its own name.
      if (e.name.empty()) break;
      if (e.name == "-") return "";
      return e.name;
    }
  }
  return field.name;
}

Error visitStructFieldsJSON(const Type* type, const std::function<Error(const RecordField&)>& visit) {
  return visitType(type, visit, 0);
}

Error checkDistinctNames(const std::vector<RecordField>& fields) {
  std::unordered_set<std::string_view> names;
  for (const RecordField& f : fields) {
    if (!names.insert(f.name).second) return DuplicateName(f.name);
  }
  // A second set is needed because the walk meets the public top-level fields again and would find
  // them already in `names`.
  std::unordered_set<std::string> visited;
  return visitFields(
      fields,
      [&](const RecordField& f) -> Error {
        if (!visited.insert(f.name).second) return DuplicateName(f.name);
        return Error();
      },
      0);
}

Error checkDistinctNamesJSON(const std::vector<RecordField>& fields) {
  std::unordered_set<std::string> seen;
  return visitFields(
      fields,
      [&](const RecordField& f) -> Error {
        // Only fields with a non-empty JSON name get here, so hidden fields cannot clash with each
        // other. The set owns its strings because the resolved name is a temporary.
        if (!seen.insert(resolveFieldNameJSON(f)).second) return DuplicateName(f.name);
        return Error();
      },
      0);
}

ErrorOr<const Type*> BuildEventTypeSchema(const Type* type, std::span<const FieldID> indicators) {
  std::vector<RecordField> fields;
  if (Error err = extendStructFields(fields, type)) return err;
  if (Error err = extendStructFields(fields, TypeOf<CoreFields>())) return err;

  FieldSet ids;
  ids.Extend(indicators);
  ids.Extend(FieldSetFromType(type));
  FieldSet sorted = ids.Indicators();
  sorted.Sort();
  for (FieldID id : sorted) {
    if (const RecordField* decl = FieldDeclaration(id)) fields.push_back(*decl);
  }

  // Both checks need the finished list, standard and indicator fields included, and must run
  // before std::move gives it away. A clash of plain names is reported ahead of a JSON one.
  if (Error err = checkDistinctNames(fields)) return err;
  if (Error err = checkDistinctNamesJSON(fields)) return err;
  return MakeRecordType("", "", std::move(fields));
}

ErrorOr<const Type*> BuildEventTypeSchema(const Type* type, std::initializer_list<FieldID> indicators) {
  return BuildEventTypeSchema(type, std::span<const FieldID>(indicators.begin(), indicators.size()));
}

ErrorOr<Any> BuildEventSchema(const Any& event, std::span<const FieldID> indicators) {
  ErrorOr<const Type*> t = BuildEventTypeSchema(event.type(), indicators);
  if (!t.ok()) return t.error();
  return Any::New(*t);
}

ErrorOr<Any> BuildEventSchema(const Any& event, std::initializer_list<FieldID> indicators) {
  return BuildEventSchema(event, std::span<const FieldID>(indicators.begin(), indicators.size()));
}

}  // namespace sorvik::eventschema
