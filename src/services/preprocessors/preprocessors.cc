/*
 * Registers the interpreter's JSON module under the name "json" for scripts to use.
 */
#include "services/preprocessors/preprocessors.h"

#include "services/starlark/json.h"
#include "services/starlark/value.h"

namespace sorvik::preprocessors {

Error Init() {
  starlark::Predeclare("json", starlark::JSONModule());
  return Error();
}

}  // namespace sorvik::preprocessors
