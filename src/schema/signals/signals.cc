#include "schema/signals/signals.h"

#include <mutex>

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

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The events are made like those of every other log type (owned by the
    // Any, which the parser decodes into), so correlation lines parse too.
    logtypes::ConfigJSON signals;
    signals.Name = kSignalsName;
    signals.Description = "Contains extracted signals";
    signals.ReferenceURL = "https://docs.sorvik.io/";
    signals.NewEvent = [] { return Any::New(TypeOf<Signals>()); };
    signals.Validate = sorviklog::ValidateStruct;
    signals.ExtraIndicators = sorviklog::AllIndicators();

    logtypes::ConfigJSON errors;
    errors.Name = kErrorsName;
    errors.Description = "Contains errors when running signal rules";
    errors.ReferenceURL = "https://docs.sorvik.io/";
    errors.NewEvent = [] { return Any::New(TypeOf<SignalErrors>()); };
    errors.Validate = sorviklog::ValidateStruct;

    g_signals = logtypes::MustBuild(signals);
    g_errors = logtypes::MustBuild(errors);
    g_group = logtypes::Must(logtypes::BuildGroup(kGroupName, {g_signals.get(), g_errors.get()}));
  });
}

}  // namespace sorvik::signals
