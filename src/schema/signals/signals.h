// Correlation output, group "correlation": "Correlation.Signals" (signals
// extracted by rules, able to carry every indicator field) and
// "Correlation.Errors" (errors of running signal rules).
#ifndef SORVIK_SCHEMA_SIGNALS_SIGNALS_H_
#define SORVIK_SCHEMA_SIGNALS_SIGNALS_H_

#include "core/types/types.h"
#include "logmodel/null/null.h"
#include "schema/logschema/logschema.h"
#include "schema/logtypes/logtypes.h"

namespace sorvik::signals {

struct Signals {
  null::String Tag;
  null::String TagLevel1;
  null::String TagLevel2;
  null::String TagLevel3;
  null::String TagLevel4;
  null::String TagLevel5;
  null::String Template;
  null::String DatabaseName;
  null::String TableName;
  logschema::RawMessage CorrelationRuleMatches;
};
SORVIK_RECORD(
    Signals, "signals", (Tag, R"(json:"tag" validate:"required" description:"The signal tag.")"),
    (TagLevel1, R"(json:"tag_level_1" validate:"required" description:"The 1st level of the signal tag (namespace).")"),
    (TagLevel2, R"(json:"tag_level_2" description:"The 2nd level of the signal tag.")"),
    (TagLevel3, R"(json:"tag_level_3" description:"The 3rd level of the signal tag.")"),
    (TagLevel4, R"(json:"tag_level_4" description:"The 4th level of the signal tag.")"),
    (TagLevel5, R"(json:"tag_level_5" description:"The 5th level of the signal tag.")"),
    (Template, R"(json:"template" description:"The template used to generate the signal tag.")"),
    (DatabaseName, R"(json:"database_name" validate:"required" description:"The database with the event data")"),
    (TableName, R"(json:"table_name" validate:"required" description:"The table with the event data")"),
    (CorrelationRuleMatches, R"(json:"correlation_rule_matches" description:"Object holding related matching data.")"));

struct SignalErrors {
  null::String Tag;
  null::String Error;
  null::String DatabaseName;
  null::String TableName;
};
SORVIK_RECORD(SignalErrors, "signals", (Tag, R"(json:"tag" validate:"required" description:"The signal tag.")"),
              (Error, R"(json:"error" validate:"required" description:"The error.")"),
              (DatabaseName,
               R"(json:"database_name" validate:"required" description:"The database with the event data")"),
              (TableName, R"(json:"table_name" validate:"required" description:"The table with the event data")"));

inline constexpr const char* kGroupName = "correlation";
inline constexpr const char* kSignalsName = "Correlation.Signals";
inline constexpr const char* kErrorsName = "Correlation.Errors";

// Set by Init; null before it (the entries need the registered fields).
const logtypes::EntryPtr& SignalsEntry();
const logtypes::EntryPtr& ErrorsEntry();
const logtypes::GroupPtr& LogTypes();

// Start-up step: builds the two entries (signals with every indicator field
// registered by then) and the group, and returns the first build error.
// Once built, a second call changes nothing.
Error Init();

}  // namespace sorvik::signals

#endif  // SORVIK_SCHEMA_SIGNALS_SIGNALS_H_
