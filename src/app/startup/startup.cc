#include "app/startup/startup.h"

#include <utility>

#include "grok/gork/gork.h"
#include "logmodel/null/null.h"
#include "logmodel/rowid/rowid.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/sorviklog.h"
#include "schema/glueschema/glueschema.h"
#include "schema/logschema/logschema.h"
#include "schema/signals/signals.h"
#include "schema/snapshotlogs/snapshotlogs.h"
#include "schema/systemlogs/systemlogs.h"
#include "services/awsutils/awsutils.h"
#include "services/ddb/ddb.h"
#include "services/errreport/errreport.h"
#include "services/event/event.h"
#include "services/genericapi/genericapi.h"
#include "services/permissions/permissions.h"
#include "services/preprocessors/preprocessors.h"
#include "services/starlarkencoders/starlarkencoders.h"
#include "time/strftime/strftime.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::app {
namespace {

// A step of a package whose start-up cannot fail.
template <void (*F)()>
Error Always() {
  F();
  return Error{};
}

}  // namespace

std::vector<startup::Step> StartupSteps(StartupOptions options) {
  std::vector<startup::Step> steps = {
      // 1. columns builds nothing at start-up: its transliteration table is
      //    constant data.
      {"permissions", Always<permissions::Init>},
      {"strftime", Always<strftime::Init>},
      // 2. fastmatch compiles its tag pattern on first use; gork reads and
      //    expands the default environment.
      {"gork", gork::Init},
      // 3.
      {"glueschema", Always<glueschema::Init>},
      // 4.
      {"tcodec", Always<tcodec::Init>},
      // 5.
      {"starlarkencoders", Always<starlarkencoders::Init>},
      // 6.
      {"null", Always<null::Init>},
      // 7. udm has nothing to build.
      {"event", Always<event::Init>},
      // 8.
      {"rowid", Always<rowid::Init>},
      // 9. The codec configuration first: the result hooks that Init
      //    registers belong to it. The validator and the event extension
      //    need the registered fields.
      {"sorviklog",
       [] {
         sorviklog::InitJSON();
         if (Error err = sorviklog::Init()) return err;
         sorviklog::InitEventJSON();
         return Error{};
       }},
      // 10.
      {"preprocessors", Always<preprocessors::Init>},
      // 11.
      {"logschema", Always<logschema::Init>},
      {"filter", [names = options.filter_scanners] { return filter::Init(names); }},
      {"ddb", Always<ddb::Init>},
      {"errreport", Always<errreport::Init>},
      // 12. The six built-in log types and their groups; a failure stops the
      //     program inside these steps (exit status 2).
      {"snapshotlogs", Always<snapshotlogs::Init>},
      {"signals", Always<signals::Init>},
      {"systemlogs", Always<systemlogs::Init>},
      // 13. sorvikdb holds only constants.
      {"awsutils", Always<awsutils::Init>},
      {"genericapi", Always<genericapi::Init>},
  };
  // 14.
  if (options.front_end) steps.push_back({"front end", std::move(options.front_end)});
  return steps;
}

void RunStartup(StartupOptions options) {
  // Built only on the first call: RunSteps runs once per process anyway.
  static const std::vector<startup::Step> steps = StartupSteps(std::move(options));
  startup::RunSteps(steps);
}

}  // namespace sorvik::app
