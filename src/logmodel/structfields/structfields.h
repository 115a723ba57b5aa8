// Operations on record fields shared by schema inference and the log-event
// model: flattening embedded records, a field's JSON name, and whether a
// field is required.
#ifndef SORVIK_LOGMODEL_STRUCTFIELDS_STRUCTFIELDS_H_
#define SORVIK_LOGMODEL_STRUCTFIELDS_STRUCTFIELDS_H_

#include <string>
#include <vector>

#include "core/errors/errors.h"
#include "core/types/types.h"
#include "logmodel/structfields/tag.h"

namespace sorvik::structfields {

// The exported fields of a record type (references followed) with embedded
// fields replaced in place by the flattened fields of their own type,
// whatever their tag or visibility. A type that is not a record, and an
// embedded field whose type is not a record, contribute nothing; so does an
// embedded type that is already being flattened further out (a cycle),
// which would otherwise never end. Each field keeps the index and offset it
// has in the record that declares it.
std::vector<RecordField> Flatten(const Type* type);

// The field's JSON name: the name of its first "json" tag entry (empty for
// "-" and for a value starting with a comma), or the field's own name when
// it has no such entry. A malformed tag is an error.
ErrorOr<std::string> FieldNameJSON(const RecordField& field);

// True when the field has a "validate" tag entry whose value does not
// contain "omitempty".
bool IsRequired(const RecordField& field);

}  // namespace sorvik::structfields

#endif  // SORVIK_LOGMODEL_STRUCTFIELDS_STRUCTFIELDS_H_
