// Start-up for tests of log types: the package's start-up steps
// (EventModelSteps), once per process.
#ifndef SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_
#define SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_

#include <vector>

#include "core/startup/startup.h"
#include "schema/logtypes/logtypes.h"

namespace sorvik::logtypes::testing {

inline void InitEventModel() {
  static const std::vector<startup::Step> kSteps = EventModelSteps();
  startup::RunSteps(kSteps);
}

}  // namespace sorvik::logtypes::testing

#endif  // SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_
