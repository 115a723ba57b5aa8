/*
 * Looks up the Instant type descriptor once and hands the same pointer to later callers.
 */
#include "services/genericapi/genericapi.h"

#include "core/instant/instant.h"

namespace sorvik::genericapi {

Error Init() {
  (void)InstantType();
  return Error();
}

const Type* InstantType() {
  static const Type* const instant_type = TypeOf<Instant>();
  return instant_type;
}

}  // namespace sorvik::genericapi
