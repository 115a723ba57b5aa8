#include "services/genericapi/genericapi.h"

#include <mutex>

#include "core/instant/instant.h"

namespace sorvik::genericapi {
namespace {
const Type* instant_type = nullptr;
}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] { instant_type = TypeOf<Instant>(); });
}

const Type* InstantType() { return instant_type; }

}  // namespace sorvik::genericapi
