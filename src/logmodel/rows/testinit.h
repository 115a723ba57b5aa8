// Start-up for the package's tests: the log-event model's steps
// (EventModelSteps).
#ifndef SORVIK_LOGMODEL_ROWS_TESTINIT_H_
#define SORVIK_LOGMODEL_ROWS_TESTINIT_H_

#include <gtest/gtest.h>

#include "core/startup/startup.h"
#include "logmodel/rows/rows.h"

namespace sorvik::rows::testing {

inline void InitForRows() {
  Error err = startup::RunStepsOrError(EventModelSteps());
  ASSERT_FALSE(err) << err.message();
}

}  // namespace sorvik::rows::testing

#endif  // SORVIK_LOGMODEL_ROWS_TESTINIT_H_
