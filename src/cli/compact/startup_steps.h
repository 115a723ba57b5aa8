// The start-up sequence of the compact program.
#ifndef SORVIK_CLI_COMPACT_STARTUP_STEPS_H_
#define SORVIK_CLI_COMPACT_STARTUP_STEPS_H_

#include <span>

#include "core/startup/startup.h"

namespace sorvik::compact {

// The steps, in the order the packages depend on each other.
std::span<const startup::Step> StartupSteps();

}  // namespace sorvik::compact

#endif  // SORVIK_CLI_COMPACT_STARTUP_STEPS_H_
