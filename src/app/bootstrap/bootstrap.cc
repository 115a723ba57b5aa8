#include "app/bootstrap/bootstrap.h"

#include <utility>

#include "grok/gork/gork.h"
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

}  // namespace

std::vector<startup::Step> StartupSteps(StartupOptions options) {
  std::vector<startup::Step> steps = {
      {"permissions", permissions::Init},
      {"gork", gork::Init},
  };
  // The log types' start-up (the Glue schema's and the log-event model's
  // steps), with the services' steps that run among them: each after the
  // step it names.
  for (startup::Step& step : logtypes::EventModelSteps()) {
    const std::string_view name = step.name;
    steps.push_back(std::move(step));
    if (name == "tcodec") steps.push_back({"starlarkencoders", starlarkencoders::Init});
    if (name == "null") steps.push_back({"event", event::Init});
  }
  steps.insert(steps.end(), {
                                {"preprocessors", preprocessors::Init},
                                {"logschema", logschema::Init},
                                {"filter", [names = options.filter_scanners] { return filter::Init(names); }},
                                {"ddb", ddb::Init},
                                {"errreport", errreport::Init},
                            });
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
