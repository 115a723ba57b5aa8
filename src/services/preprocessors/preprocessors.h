// preprocessors: start-up of the log preprocessing scripts' environment.
#ifndef SORVIK_SERVICES_PREPROCESSORS_PREPROCESSORS_H_
#define SORVIK_SERVICES_PREPROCESSORS_PREPROCESSORS_H_

namespace sorvik::preprocessors {

// Makes the interpreter's json module a predeclared name ("json") of every
// script, so that scripts use it without loading it. Idempotent.
void Init();

}  // namespace sorvik::preprocessors

#endif  // SORVIK_SERVICES_PREPROCESSORS_PREPROCESSORS_H_
