// Cloud-security snapshots, group "cloudsecurity": "Compliance.History"
// (policy evaluations of resources) and "Resource.History" (the state of
// resources, with indicators drawn from the resource document and its tags).
#ifndef SORVIK_SCHEMA_SNAPSHOTLOGS_SNAPSHOTLOGS_H_
#define SORVIK_SCHEMA_SNAPSHOTLOGS_SNAPSHOTLOGS_H_

#include <map>
#include <string>
#include <string_view>

#include "core/instant/instant.h"
#include "core/json/json.h"
#include "core/types/types.h"
#include "logmodel/null/null.h"
#include "logmodel/sorviklog/values.h"
#include "schema/logschema/logschema.h"
#include "schema/logtypes/logtypes.h"

namespace sorvik::snapshotlogs {

struct Compliance {
  null::String ChangeType;
  null::String IntegrationID;
  null::String IntegrationLabel;
  Instant LastUpdated;
  null::String PolicyID;
  null::String PolicySeverity;
  null::String ResourceID;
  null::String ResourceType;
  null::String Status;
  null::Bool Suppressed;
};
SORVIK_RECORD(
    Compliance, "snapshotlogs",
    (ChangeType,
     R"(json:"changeType" validate:"required" description:"The type of change that initiated this snapshot creation.")"),
    (IntegrationID,
     R"(json:"integrationId" validate:"required" description:"The unique source ID of the account this resource lives in.")"),
    (IntegrationLabel,
     R"(json:"integrationLabel" validate:"required" description:"The friendly source name of the account this resource lives in.")"),
    (LastUpdated,
     R"(json:"lastUpdated" validate:"required" tcodec:"rfc3339" event_time:"true" description:"The time this snapshot occurred.")"),
    (PolicyID,
     R"(json:"policyId" validate:"required" description:"The unique ID of the policy evaluating the resource.")"),
    (PolicySeverity,
     R"(json:"policySeverity" validate:"required" description:"The severity of the policy evaluating the resource.")"),
    (ResourceID,
     R"(json:"resourceId" validate:"required" sorvik:"aws_arn" description:"The unique Sorvik ID of the resource being evaluated.")"),
    (ResourceType, R"(json:"resourceType" validate:"required" description:"The type of resource being evaluated.")"),
    (Status,
     R"(json:"status" validate:"required,oneof=PASS FAIL ERROR" description:"Whether this resource is passing, failing, or erroring on this policy.")"),
    (Suppressed,
     R"(json:"suppressed" validate:"required" description:"Whether this resource is being ignored for the purpose of reports.")"));

struct Resource {
  null::String ChangeType;
  Ref<logschema::RawMessage> Changes;  // absent when the member is missing
  null::String IntegrationID;
  null::String IntegrationLabel;
  Instant LastUpdated;
  logschema::RawMessage Resource;
  null::String ID;
  null::String ResourceID;
  null::String ResourceType;
  Instant TimeCreated;
  null::String AccountID;
  null::String Region;
  null::String ARN;
  null::String Name;
  std::map<std::string, std::string> Tags;

  // Indicators no field tag can express: those found in the resource
  // document, and one "key:value" AWS tag per entry of Tags.
  void WriteValuesTo(sorviklog::ValueWriter& writer) const;
};
SORVIK_RECORD(
    Resource, "snapshotlogs",
    (ChangeType,
     R"(json:"changeType" validate:"required" description:"The type of change that initiated this snapshot creation.")"),
    (Changes, R"(json:"changes" description:"The changes, if any, from the prior snapshot to this one.")"),
    (IntegrationID,
     R"(json:"integrationId" validate:"required" description:"The unique source ID of the account this resource lives in.")"),
    (IntegrationLabel,
     R"(json:"integrationLabel" validate:"required" description:"The friendly source name of the account this resource lives in.")"),
    (LastUpdated,
     R"(json:"lastUpdated" validate:"required" tcodec:"rfc3339" event_time:"true" description:"The time this snapshot occurred.")"),
    (Resource,
     R"(json:"resource" validate:"required" description:"This object represents the state of the resource.")"),
    (ID, R"(json:"id" description:"The AWS resource identifier of the resource.")"),
    (ResourceID, R"(json:"resourceId" description:"A sorvik wide unique identifier of the resource.")"),
    (ResourceType, R"(json:"resourceType" description:"A sorvik defined resource type for the resource.")"),
    (TimeCreated, R"(json:"timeCreated" tcodec:"rfc3339" description:"When this resource was created.")"),
    (AccountID,
     R"(json:"accountId" sorvik:"aws_account_id" description:"The ID of the AWS Account the resource resides in.")"),
    (Region, R"(json:"region" description:"The region the resource exists in.")"),
    (ARN, R"(json:"arn" sorvik:"aws_arn" description:"The Amazon Resource Name (ARN) of the resource.")"),
    (Name, R"(json:"name" description:"The AWS resource name of the resource.")"),
    (Tags, R"(json:"tags" description:"A standardized format for key/value resource tags.")"));

inline constexpr const char* kGroupName = "cloudsecurity";
inline constexpr const char* kComplianceHistoryName = "Compliance.History";
inline constexpr const char* kResourceHistoryName = "Resource.History";

// Set by Init; null before it (the entries need the registered fields).
const logtypes::EntryPtr& ComplianceHistoryEntry();
const logtypes::EntryPtr& ResourceHistoryEntry();
const logtypes::GroupPtr& LogTypes();

// Start-up step: gives Resource its indicator capability, then builds the
// two entries and the group, and returns the first build error. Needs the
// log-event model's and logschema's start-up. Once built, a second call
// changes nothing.
Error Init();

}  // namespace sorvik::snapshotlogs

#endif  // SORVIK_SCHEMA_SNAPSHOTLOGS_SNAPSHOTLOGS_H_
