// genericapi: values shared by the generic request handlers.
#ifndef SORVIK_SERVICES_GENERICAPI_GENERICAPI_H_
#define SORVIK_SERVICES_GENERICAPI_GENERICAPI_H_

#include "core/types/types.h"

namespace sorvik::genericapi {

// Start-up (once; later calls do nothing): looks up the instant type.
void Init();

// The descriptor of the instant type, to recognise instants among the
// fields of requests. Init must have run.
const Type* InstantType();

}  // namespace sorvik::genericapi

#endif  // SORVIK_SERVICES_GENERICAPI_GENERICAPI_H_
