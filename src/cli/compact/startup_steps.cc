#include "cli/compact/startup_steps.h"

#include <vector>

#include "app/startup/startup.h"

namespace sorvik::compact {

std::span<const startup::Step> StartupSteps() {
  // The program-wide sequence. The front end's own options are declared
  // when the run begins, so it adds no step of its own.
  static const std::vector<startup::Step> kSteps = app::StartupSteps();
  return kSteps;
}

}  // namespace sorvik::compact
