/*
 * RunSteps wraps RunStepsOrError in a process-wide once flag and hands the first failure to Stop,
 * which does not return.
 */
#include "core/startup/startup.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace sorvik::startup {

sorvik::Error RunStepsOrError(std::span<const Step> steps) {
  for (const Step& step : steps) {
    // A step without a function is skipped, since calling an empty std::function throws.
    if (!step.run) continue;
    if (sorvik::Error e = step.run()) return e;
  }
  return sorvik::Error();
}

void RunSteps(std::span<const Step> steps) {
  static std::once_flag once;
  std::call_once(once, [&] {
    if (sorvik::Error e = RunStepsOrError(steps)) Stop(e);
  });
}

void Stop(const sorvik::Error& err) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", err.message().c_str());
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace sorvik::startup
