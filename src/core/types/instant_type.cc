// The descriptor of the instant type: the named type "time.Time", a record
// with no visible fields (like Go's), so it is never empty. The JSON codec
// recognises it (and types defined on it) and writes RFC 3339 texts.
#include "core/instant/instant.h"
#include "core/types/types.h"

namespace sorvik::internal {

void FillInstant(TypeBuilder& b) {
  b.SetKind(Kind::kRecord);
  b.SetName("Time", "time");
  b.SetLayout(sizeof(Instant), alignof(Instant));
  b.SetOps(StaticOps<Instant>());
  b.Finish();
  NoteInstantType(b.type());
}

}  // namespace sorvik::internal
