#include "app/bootstrap/bootstrap.h"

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
#include "services/filter/filter.h"
#include "services/genericapi/genericapi.h"
#include "services/permissions/permissions.h"
#include "services/preprocessors/preprocessors.h"
#include "services/starlarkencoders/starlarkencoders.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::bootstrap {
namespace {

// The built-in log types: one line per package that registers a group. The
// start-up steps and LogTypeGroups both read this list, so a new log type
// is added here and nowhere else.
struct LogTypePackage {
  std::string_view name;
  Error (*init)();
  const logtypes::GroupPtr& (*group)();
};
constexpr LogTypePackage kLogTypePackages[] = {
    {"snapshotlogs", snapshotlogs::Init, snapshotlogs::LogTypes},
    {"signals", signals::Init, signals::LogTypes},
    {"systemlogs", systemlogs::Init, systemlogs::LogTypes},
};

// The nullable types know their Glue types by name; the Glue schema's
// registry knows nothing of them. This step joins the two.
Error RegisterNullableGlueMappings() {
  for (const null::GlueTypeName& n : null::GlueTypeNames()) {
    glueschema::Type glue_type(std::string(n.glue_type));
    if (Error err = glueschema::RegisterMapping(n.type, std::move(glue_type))) return err;
  }
  return Error();
}

}  // namespace

std::vector<startup::Step> StartupSteps(StartupOptions options) {
  std::vector<startup::Step> steps = {
      {"permissions", permissions::Init},
      {"gork", gork::Init},
      {"glueschema", glueschema::Init},
      {"tcodec", tcodec::Init},
      {"starlarkencoders", starlarkencoders::Init},
      // The mappings once, like every registration: a second run of the
      // list keeps the first.
      {"null",
       [] {
         if (Error err = null::Init()) return err;
         static const Error mapped = RegisterNullableGlueMappings();
         return mapped;
       }},
      {"event", event::Init},
      {"rowid", rowid::Init},
      // The codec configuration first: the result hooks that Init
      // registers belong to it. The validator and the event extension
      // need the registered fields.
      {"sorviklog",
       [] {
         if (Error err = rows::InitJSON()) return err;
         if (Error err = sorviklog::Init()) return err;
         return rows::InitEventJSON();
       }},
      {"preprocessors", preprocessors::Init},
      {"logschema", logschema::Init},
      {"filter", [names = options.filter_scanners] { return filter::Init(names); }},
      {"ddb", ddb::Init},
      {"errreport", errreport::Init},
  };
  // The six built-in log types in their three groups.
  for (const LogTypePackage& p : kLogTypePackages) steps.push_back({p.name, p.init});
  steps.push_back({"awsutils", awsutils::Init});
  steps.push_back({"genericapi", genericapi::Init});
  if (options.front_end) steps.push_back({"front end", std::move(options.front_end)});
  return steps;
}

void RunStartup(StartupOptions options) {
  // Built only on the first call: RunSteps runs once per process anyway.
  static const std::vector<startup::Step> steps = StartupSteps(std::move(options));
  startup::RunSteps(steps);
}

std::vector<logtypes::GroupPtr> LogTypeGroups() {
  std::vector<logtypes::GroupPtr> groups;
  for (const LogTypePackage& p : kLogTypePackages) {
    if (const logtypes::GroupPtr& g = p.group()) groups.push_back(g);
  }
  return groups;
}

}  // namespace sorvik::bootstrap
