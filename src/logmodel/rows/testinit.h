// Start-up for the package's tests: the pieces the log-event model's rows
// need, in the program's order.
#ifndef SORVIK_LOGMODEL_ROWS_TESTINIT_H_
#define SORVIK_LOGMODEL_ROWS_TESTINIT_H_

#include <gtest/gtest.h>

#include "logmodel/null/null.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/sorviklog.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::rows::testing {

inline void InitForRows() {
  for (Error (*step)() : {tcodec::Init, null::Init, InitJSON, sorviklog::Init, InitEventJSON}) {
    Error err = step();
    ASSERT_FALSE(err) << err.message();
  }
}

}  // namespace sorvik::rows::testing

#endif  // SORVIK_LOGMODEL_ROWS_TESTINIT_H_
