// Start-up for the package's tests: the pieces the log-event model's rows
// need, in the program's order.
#ifndef SORVIK_LOGMODEL_ROWS_TESTINIT_H_
#define SORVIK_LOGMODEL_ROWS_TESTINIT_H_

#include <gtest/gtest.h>

#include "logmodel/null/null.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/sorviklog.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::sorviklog::testing {

inline void InitForRows() {
  tcodec::Init();
  null::Init();
  InitJSON();
  Error err = Init();
  ASSERT_FALSE(err) << err.message();
  InitEventJSON();
}

}  // namespace sorvik::sorviklog::testing

#endif  // SORVIK_LOGMODEL_ROWS_TESTINIT_H_
