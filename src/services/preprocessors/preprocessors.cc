#include "services/preprocessors/preprocessors.h"

#include "services/starlark/json.h"
#include "services/starlark/value.h"

namespace sorvik::preprocessors {

void Init() { starlark::Predeclare("json", starlark::JSONModule()); }

}  // namespace sorvik::preprocessors
