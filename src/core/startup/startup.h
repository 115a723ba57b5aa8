// The explicit, ordered start-up sequence and its one failure path.
//
// Packages with start-up work expose an Init function that returns an
// Error; the program lists them as Steps in dependency order (see
// app/bootstrap) and runs them with RunSteps before doing anything else.
// Nothing relies on static constructors.
//
// Stop is the only way start-up ends the process: RunSteps uses it for a
// failing step, and the stopping "Must..." forms of the registries use it
// for their error. Otherwise the libraries end the process only at the
// logger's fatal level, or abort on a programming error that no input can
// cause (printing what went wrong first).
#ifndef SORVIK_CORE_STARTUP_STARTUP_H_
#define SORVIK_CORE_STARTUP_STARTUP_H_

#include <functional>
#include <span>
#include <string_view>

#include "core/errors/errors.h"

namespace sorvik::startup {

struct Step {
  std::string_view name;
  // Returns a failure to stop the program.
  std::function<sorvik::Error()> run;
};

// Runs the steps in order on the calling thread, once per process: later
// calls return at once, so tests and the program may share one entry point.
// When a step fails, the process stops through Stop; later steps do not run.
void RunSteps(std::span<const Step> steps);

// Runs the steps in order and returns the first failure, without the
// once-per-process guard and without exiting. For tests of a sequence.
sorvik::Error RunStepsOrError(std::span<const Step> steps);

// Writes the error's message and a line feed to standard error (after
// flushing standard output) and ends the process with status 2.
[[noreturn]] void Stop(const sorvik::Error& err);

// Stop when `err` is a failure; nothing otherwise. What the "Must..." forms
// of the registries are made of.
inline void StopOnError(const sorvik::Error& err) {
  if (err) Stop(err);
}

}  // namespace sorvik::startup

#endif  // SORVIK_CORE_STARTUP_STARTUP_H_
