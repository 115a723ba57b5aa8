#include "cli/compact/startup_steps.h"

namespace sorvik::compact {

std::span<const startup::Step> StartupSteps() {
  // The program's own packages need no start-up work: the options are
  // declared when the run begins. The library's registries join this list
  // as their packages are linked in.
  static const startup::Step* const kSteps = nullptr;
  return {kSteps, 0};
}

}  // namespace sorvik::compact
