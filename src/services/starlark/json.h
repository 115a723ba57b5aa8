// The interpreter's json module: encode(x) and decode(text).
//
// encode writes None, booleans, integers (exact digits, any size), finite
// floats, strings, lists, tuples and dictionaries with string keys (in
// insertion order). decode reads any JSON text: objects become dictionaries
// in member order (a repeated name keeps its first position and last value),
// integers without fraction or exponent become ints, other numbers floats.
#ifndef SORVIK_SERVICES_STARLARK_JSON_H_
#define SORVIK_SERVICES_STARLARK_JSON_H_

#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "services/starlark/value.h"

namespace sorvik::starlark {

// The module value named "json", with the built-ins "encode" and "decode".
// The same frozen module is returned on every call.
Value JSONModule();

// The operations behind the built-ins.
ErrorOr<std::string> JSONEncode(const Value& v);
ErrorOr<Value> JSONDecode(std::string_view text);

}  // namespace sorvik::starlark

#endif  // SORVIK_SERVICES_STARLARK_JSON_H_
