// Event schemas: the full row type of a log type's table.
//
// A stored row carries more columns than the event record declares: the
// standard fields of every row (CoreFields) and the indicator fields the
// event can produce. BuildEventTypeSchema makes, at run time, a new record
// type holding, in this order, the event's own fields (as declared, embedded
// ones still embedded), the eight standard fields, and one field per
// indicator identifier in ascending order. The order of fields is the order
// of the table's columns.
//
// Names are checked so that the row can be written and read back without
// ambiguity: no two fields may share a name, and no two public fields (see
// IsPublicFieldName) may share a JSON name. Embedded fields whose names are
// not public are walked into for these checks.
#ifndef SORVIK_LOGMODEL_EVENTSCHEMA_EVENTSCHEMA_H_
#define SORVIK_LOGMODEL_EVENTSCHEMA_EVENTSCHEMA_H_

#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"
#include "core/types/types.h"
#include "logmodel/sorviklog/fields.h"

namespace sorvik::eventschema {

// The extended record type of `type` (a record, or references to one) with
// the standard fields and the indicator fields of `indicators` and of the
// type's own tags. Identifiers at most zero, repeats and identifiers with no
// registered declaration are left out. Fails with "invalid value type" when
// `type` is not a record (or is null), or with "duplicate field name %q".
// Reads the field registry: call after start-up.
ErrorOr<const Type*> BuildEventTypeSchema(const Type* type,
                                          std::span<const sorviklog::FieldID> indicators = {});
ErrorOr<const Type*> BuildEventTypeSchema(const Type* type,
                                          std::initializer_list<sorviklog::FieldID> indicators);

// A new, empty record of the extended type of the event's dynamic type.
// (The value is owned by the returned Any, which plays the part of a
// reference to it.) An empty event fails with "invalid value type".
ErrorOr<Any> BuildEventSchema(const Any& event,
                              std::span<const sorviklog::FieldID> indicators = {});
ErrorOr<Any> BuildEventSchema(const Any& event,
                              std::initializer_list<sorviklog::FieldID> indicators);

// --- Building blocks (exposed for tests and for the log-type registry) -----

// Every level of reference removed; null stays null.
const Type* derefType(const Type* type);

// Appends the fields of `type` (references removed) in declaration order.
// Fails with "invalid value type" when it is not a record.
Error extendStructFields(std::vector<RecordField>& fields, const Type* type);

// A name is public when Unicode title casing (words split at UAX #29 word
// boundaries, the first letter of each word in title case, every other
// letter in lower case) leaves it unchanged: "Name", "Src_ip" are public;
// "EventTime", "ID", "name" are not.
bool isPublicFieldName(std::string_view name);

// The JSON name under which the checks know a field: empty for a name that
// is not public and for json:"-"; the json tag's name when it has one;
// otherwise the field's name.
std::string resolveFieldNameJSON(const RecordField& field);

// Calls visit for each field of the record (references removed) that has a
// JSON name, walking into embedded fields that have none. The first error
// of visit ends the walk and is returned.
Error visitStructFieldsJSON(const Type* type,
                            const std::function<Error(const RecordField&)>& visit);

// "duplicate field name %q" for a name repeated in the list, or among the
// visited fields of the record the list makes.
Error checkDistinctNames(const std::vector<RecordField>& fields);
// "duplicate field name %q" (the field's name) for a JSON name repeated
// among the visited fields of the record the list makes.
Error checkDistinctNamesJSON(const std::vector<RecordField>& fields);

}  // namespace sorvik::eventschema

#endif  // SORVIK_LOGMODEL_EVENTSCHEMA_EVENTSCHEMA_H_
