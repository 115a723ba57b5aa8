// errreport: the bridge from the structured logger to the error-reporting
// service.
#ifndef SORVIK_SERVICES_ERRREPORT_ERRREPORT_H_
#define SORVIK_SERVICES_ERRREPORT_ERRREPORT_H_

#include "core/errors/errors.h"
#include "core/log/log.h"
#include "core/types/types.h"

namespace sorvik::errreport {

// Start-up step: builds the values below. Cannot fail; a second call changes
// nothing.
Error Init();

// The descriptor of a list of texts. Built on first use when start-up has
// not run, like NoSentry.
const Type* StringListType();

// The field "__NO_SENTRY": true. A log entry that carries it is not
// forwarded to the error-reporting service.
const log::Field& NoSentry();

}  // namespace sorvik::errreport

#endif  // SORVIK_SERVICES_ERRREPORT_ERRREPORT_H_
