#include "schema/systemlogs/systemlogs.h"

namespace sorvik::systemlogs {
namespace {

logtypes::EntryPtr g_data_audit, g_classification_failures;
logtypes::GroupPtr g_group;

}  // namespace

const logtypes::EntryPtr& DataAuditEntry() { return g_data_audit; }
const logtypes::EntryPtr& ClassificationFailuresEntry() { return g_classification_failures; }
const logtypes::GroupPtr& LogTypes() { return g_group; }

Error Init() {
  if (g_group != nullptr) return Error();  // built by an earlier call
  // Validation is left unset: the parser factory defaults to ValidateStruct.
  logtypes::ConfigJSON audit;
  audit.Name = kDataAuditName;
  audit.Description = "Contains audit events for the log processing pipeline.";
  audit.ReferenceURL.assign(1, '-');  // g++ 12 warns falsely (-Wrestrict) on = "-"
  audit.NewEvent = [] { return Any::New(TypeOf<DataAudit>()); };

  logtypes::ConfigJSON failures;
  failures.Name = kClassificationFailuresName;
  failures.Description = "Contains all the events that failed to be classified";
  failures.ReferenceURL.assign(1, '-');  // g++ 12 warns falsely (-Wrestrict) on = "-"
  failures.NewEvent = [] { return Any::New(TypeOf<ClassificationFailure>()); };

  return logtypes::BuildKeptGroup(kGroupName, {{&failures, &g_classification_failures}, {&audit, &g_data_audit}},
                                  &g_group);
}

}  // namespace sorvik::systemlogs
