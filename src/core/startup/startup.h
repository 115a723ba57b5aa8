// The explicit, ordered start-up sequence.
//
// Packages with start-up work expose an Init function; the program lists them
// as Steps in dependency order and runs them with RunSteps before doing
// anything else. Nothing relies on static constructors.
#ifndef SORVIK_CORE_STARTUP_STARTUP_H_
#define SORVIK_CORE_STARTUP_STARTUP_H_

#include <functional>
#include <span>
#include <string_view>

#include "core/errors/error.h"

namespace sorvik::startup {

struct Step {
  std::string_view name;
  // Returns a failure to stop the program.
  std::function<sorvik::Error()> run;
};

// Runs the steps in order on the calling thread, once per process: later
// calls return at once, so tests and the program may share one entry point.
// When a step fails, its error's message and a line feed are written to
// standard error and the process exits with status 2; later steps do not run.
void RunSteps(std::span<const Step> steps);

// Runs the steps in order and returns the first failure, without the
// once-per-process guard and without exiting. For tests of a sequence.
sorvik::Error RunStepsOrError(std::span<const Step> steps);

}  // namespace sorvik::startup

#endif  // SORVIK_CORE_STARTUP_STARTUP_H_
