// The log-event model: field identifiers (fields.h), value scanners
// (scanners.h), value buffers (valuebuffer.h) and results (result.h).
#ifndef SORVIK_LOGMODEL_SORVIKLOG_SORVIKLOG_H_
#define SORVIK_LOGMODEL_SORVIKLOG_SORVIKLOG_H_

#include "core/errors/errors.h"
#include "logmodel/sorviklog/fields.h"
#include "logmodel/sorviklog/result.h"
#include "logmodel/sorviklog/scanners.h"
#include "logmodel/sorviklog/valuebuffer.h"
#include "logmodel/sorviklog/values.h"

namespace sorvik::sorviklog {

// The package's start-up work, in order: the standard fields, Result's JSON
// hooks, the fifteen indicator fields, the twenty scanners. Runs once per
// process; later calls return the first call's outcome. A failure is meant
// to stop the program (the start-up runner prints it and exits with 2).
Error Init();

}  // namespace sorvik::sorviklog

#endif  // SORVIK_LOGMODEL_SORVIKLOG_SORVIKLOG_H_
