#include "cli/compact/startup_steps.h"

#include "grok/fastmatch/fastmatch.h"
#include "grok/gork/gork.h"
#include "time/strftime/strftime.h"

namespace sorvik::compact {

std::span<const startup::Step> StartupSteps() {
  // The front end's own packages need no start-up work: the options are
  // declared when the run begins. Library packages join this list, in the
  // order in which they use each other, as they are linked in.
  static const startup::Step kSteps[] = {
      {"strftime", [] {
         strftime::Init();
         return Error{};
       }},
      {"fastmatch", [] { return fastmatch::Init(); }},
      {"gork", [] { return gork::Init(); }},
  };
  return kSteps;
}

}  // namespace sorvik::compact
