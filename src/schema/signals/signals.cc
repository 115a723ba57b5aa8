#include "schema/signals/signals.h"

#include "logmodel/rows/parser.h"
#include "logmodel/sorviklog/fields.h"

namespace sorvik::signals {
namespace {

logtypes::EntryPtr g_signals, g_errors;
logtypes::GroupPtr g_group;

}  // namespace

const logtypes::EntryPtr& SignalsEntry() { return g_signals; }
const logtypes::EntryPtr& ErrorsEntry() { return g_errors; }
const logtypes::GroupPtr& LogTypes() { return g_group; }

Error Init() {
  if (g_group != nullptr) return Error();  // built by an earlier call
  // The events are made like those of every other log type (owned by the
  // Any, which the parser decodes into), so correlation lines parse too.
  logtypes::ConfigJSON signals;
  signals.Name = kSignalsName;
  signals.Description = "Contains extracted signals";
  signals.ReferenceURL = "https://docs.sorvik.io/";
  signals.NewEvent = [] { return Any::New(TypeOf<Signals>()); };
  signals.Validate = rows::ValidateStruct;
  signals.ExtraIndicators = sorviklog::AllIndicators();

  logtypes::ConfigJSON errors;
  errors.Name = kErrorsName;
  errors.Description = "Contains errors when running signal rules";
  errors.ReferenceURL = "https://docs.sorvik.io/";
  errors.NewEvent = [] { return Any::New(TypeOf<SignalErrors>()); };
  errors.Validate = rows::ValidateStruct;

  return logtypes::BuildKeptGroup(kGroupName, {{&signals, &g_signals}, {&errors, &g_errors}}, &g_group);
}

}  // namespace sorvik::signals
