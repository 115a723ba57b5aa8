// Start-up for tests of log types: the log-event model's pieces in the
// program's order, once per process.
#ifndef SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_
#define SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_

#include <mutex>

#include "core/startup/startup.h"
#include "logmodel/null/null.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/sorviklog.h"
#include "schema/glueschema/glueschema.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::logtypes::testing {

inline void InitEventModel() {
  static std::once_flag once;
  std::call_once(once, [] {
    glueschema::Init();
    tcodec::Init();
    null::Init();
    sorviklog::InitJSON();
    startup::StopOnError(sorviklog::Init());
    sorviklog::InitEventJSON();
  });
}

}  // namespace sorvik::logtypes::testing

#endif  // SORVIK_SCHEMA_LOGTYPES_TESTINIT_H_
