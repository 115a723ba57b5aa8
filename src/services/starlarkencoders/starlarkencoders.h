// starlarkencoders: JSON encoders for the interpreter's values.
//
// Init() registers, process-wide with the JSON codec, the encoders of
// starlark::List, Dict, NoneType and Tuple (in that order), and of
// starlark::Value, the handle through which records hold interpreter values.
// Registrations also serve references to these types. Containers and None
// count as empty for omit-empty fields when they have no elements (None
// always); a Value is empty when the value it holds is.
//
// Errors are never raised: they go to the writer's error slot.
//   * a dictionary key that is not a string: "JSON key [%v] is not a string"
//     (%v the key as the interpreter shows it), joined with any error the
//     writer already holds; the object is left unclosed and the output is to
//     be discarded;
//   * non-finite floats: the codec's float error, the rest is still written;
//   * modules and built-ins have no JSON form: "unsupported type: %s";
//   * nesting deeper than kMaxDepth (a container that holds itself):
//     "starlark value nested too deeply".
#ifndef SORVIK_SERVICES_STARLARKENCODERS_STARLARKENCODERS_H_
#define SORVIK_SERVICES_STARLARKENCODERS_STARLARKENCODERS_H_

#include "core/errors/errors.h"
#include "core/jsonio/writer.h"
#include "services/starlark/value.h"

namespace sorvik::starlarkencoders {

// Start-up step: registers the encoders. Cannot fail; a second call changes
// nothing. Must run before any JSON encoding that meets these types (the
// codec keeps encoders once built).
Error Init();

// Writes one interpreter value: integers as exact decimal numbers of any
// length, everything else through the writer's codec by its type.
void WriteValue(jsonio::JsonWriter& w, const starlark::Value& value);

// Containers nested deeper than this are refused instead of overflowing the
// stack.
inline constexpr int kMaxDepth = 1000;

}  // namespace sorvik::starlarkencoders

#endif  // SORVIK_SERVICES_STARLARKENCODERS_STARLARKENCODERS_H_
