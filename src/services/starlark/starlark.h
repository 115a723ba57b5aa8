// The Starlark value model that the preprocessors and their encoders work
// with. Its headers, each of its own rank:
//
//   value.h   Value: None, booleans, integers, floats, strings, lists,
//             tuples, dictionaries, modules and built-in functions
//   bigint.h  BigInt, the arbitrary-precision integer behind int values
//   json.h    the json module: encode and decode
#ifndef SORVIK_SERVICES_STARLARK_STARLARK_H_
#define SORVIK_SERVICES_STARLARK_STARLARK_H_

#include "services/starlark/bigint.h"
#include "services/starlark/json.h"
#include "services/starlark/value.h"

#endif  // SORVIK_SERVICES_STARLARK_STARLARK_H_
