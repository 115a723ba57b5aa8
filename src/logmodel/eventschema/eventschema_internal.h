// The building blocks of BuildEventSchema: walking record fields by their
// JSON names and the checks on the extended record. For eventschema.cc and
// its tests only.
#ifndef SORVIK_LOGMODEL_EVENTSCHEMA_EVENTSCHEMA_INTERNAL_H_
#define SORVIK_LOGMODEL_EVENTSCHEMA_EVENTSCHEMA_INTERNAL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/types/types.h"

namespace sorvik::eventschema {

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
Error visitStructFieldsJSON(const Type* type, const std::function<Error(const RecordField&)>& visit);

// "duplicate field name %q" for a name repeated in the list, or among the
// visited fields of the record the list makes.
Error checkDistinctNames(const std::vector<RecordField>& fields);
// "duplicate field name %q" (the field's name) for a JSON name repeated
// among the visited fields of the record the list makes.
Error checkDistinctNamesJSON(const std::vector<RecordField>& fields);

}  // namespace sorvik::eventschema

#endif  // SORVIK_LOGMODEL_EVENTSCHEMA_EVENTSCHEMA_INTERNAL_H_
