// preprocessors: start-up of the log preprocessing scripts' environment.
#ifndef SORVIK_SERVICES_PREPROCESSORS_PREPROCESSORS_H_
#define SORVIK_SERVICES_PREPROCESSORS_PREPROCESSORS_H_

#include "core/errors/errors.h"

namespace sorvik::preprocessors {

// Start-up step: makes the interpreter's json module a predeclared name
// ("json") of every script, so that scripts use it without loading it.
// Cannot fail; a second call changes nothing.
Error Init();

}  // namespace sorvik::preprocessors

#endif  // SORVIK_SERVICES_PREPROCESSORS_PREPROCESSORS_H_
