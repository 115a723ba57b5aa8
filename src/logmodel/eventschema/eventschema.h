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

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/types/types.h"
#include "logmodel/sorviklog/fields.h"

namespace sorvik::eventschema {

// The extended record type of `type` (a record, or references to one) with
// the standard fields and the indicator fields of `indicators` and of the
// type's own tags. Identifiers at most zero, repeats and identifiers with no
// registered declaration are left out. Fails with "invalid value type" when
// `type` is not a record (or is null), or with "duplicate field name %q".
// Reads the field registry: call after start-up.
ErrorOr<const Type*> BuildEventTypeSchema(const Type* type, std::span<const sorviklog::FieldID> indicators = {});
ErrorOr<const Type*> BuildEventTypeSchema(const Type* type, std::initializer_list<sorviklog::FieldID> indicators);

// A new, empty record of the extended type of the event's dynamic type.
// (The value is owned by the returned Any, which plays the part of a
// reference to it.) An empty event fails with "invalid value type".
ErrorOr<Any> BuildEventSchema(const Any& event, std::span<const sorviklog::FieldID> indicators = {});
ErrorOr<Any> BuildEventSchema(const Any& event, std::initializer_list<sorviklog::FieldID> indicators);

}  // namespace sorvik::eventschema

#endif  // SORVIK_LOGMODEL_EVENTSCHEMA_EVENTSCHEMA_H_
