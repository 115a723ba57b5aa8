// errreport: the bridge from the structured logger to the error-reporting
// service.
#ifndef SORVIK_SERVICES_ERRREPORT_ERRREPORT_H_
#define SORVIK_SERVICES_ERRREPORT_ERRREPORT_H_

#include "core/log/log.h"
#include "core/types/types.h"

namespace sorvik::errreport {

// Start-up (once; later calls do nothing): builds the values below.
void Init();

// The descriptor of a list of texts. Init must have run.
const Type* StringListType();

// The field "__NO_SENTRY": true. A log entry that carries it is not
// forwarded to the error-reporting service. Init must have run.
const log::Field& NoSentry();

}  // namespace sorvik::errreport

#endif  // SORVIK_SERVICES_ERRREPORT_ERRREPORT_H_
