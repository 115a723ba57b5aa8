// genericapi: values shared by the generic request handlers.
#ifndef SORVIK_SERVICES_GENERICAPI_GENERICAPI_H_
#define SORVIK_SERVICES_GENERICAPI_GENERICAPI_H_

#include "core/errors/errors.h"
#include "core/types/types.h"

namespace sorvik::genericapi {

// Start-up step: looks up the instant type. Cannot fail; a second call
// changes nothing.
Error Init();

// The descriptor of the instant type, to recognise instants among the
// fields of requests. Looked up on first use when start-up has not run.
const Type* InstantType();

}  // namespace sorvik::genericapi

#endif  // SORVIK_SERVICES_GENERICAPI_GENERICAPI_H_
