// The log types of the system's own processing, group "system":
// "Data.Audit" (what happened to each object the pipeline read) and
// "Classification.Failures" (events that no parser could classify).
#ifndef SORVIK_SCHEMA_SYSTEMLOGS_SYSTEMLOGS_H_
#define SORVIK_SCHEMA_SYSTEMLOGS_SYSTEMLOGS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "core/types/types.h"
#include "schema/logtypes/logtypes.h"

namespace sorvik::systemlogs {

struct DataAudit {
  std::string Status;
  std::string Operation;
  std::string Error;
  std::string S3Bucket;
  std::string S3Key;
  int64_t S3ObjectSize = 0;
  std::string S3VersionID;
  std::string AssumedRoleARN;
  int64_t RecordCount = 0;
};
SORVIK_RECORD(
    DataAudit, "systemlogs", (Status, R"(json:"status" description:"The status of the operation.")"),
    (Operation, R"(json:"operation" description:"The operation that happened.")"),
    (Error, R"(json:"error" description:"The error occurred. Populated only if status is FAILURE.")"),
    (S3Bucket, R"(json:"s3Bucket" description:"The s3 object's bucket.")"),
    (S3Key, R"(json:"s3Key" description:"The s3 object's key.")"),
    (S3ObjectSize,
     R"(json:"s3ObjectSize" description:"The size of the s3 object. -1 if unknown. Empty if status is FAILURE.")"),
    (S3VersionID,
     R"(json:"s3ObjectVersionId" description:"The s3 version id of the object. Empty if status is FAILURE.")"),
    (AssumedRoleARN, R"(json:"assumedRoleArn" description:"The AWS role ARN used to access the s3 object.")"),
    (RecordCount,
     R"(json:"recordCount" description:"The records parsed from the s3 object. Zero if status is FAILURE.")"));

struct ParserError {
  std::string ID;
  std::string Error;
};
SORVIK_RECORD(ParserError, "systemlogs", (ID, R"(json:"id" description:"The logtype")"),
              (Error, R"(json:"error" description:"The error that occurred")"));

struct ClassificationFailure {
  std::string Payload;
  std::vector<ParserError> Errors;
};
SORVIK_RECORD(ClassificationFailure, "systemlogs",
              (Payload, R"(json:"payload" description:"The payload that we failed to classify")"),
              (Errors, R"(json:"errors" description:"The errors that occurred while trying to classify the event")"));

inline constexpr const char* kGroupName = "system";
inline constexpr const char* kDataAuditName = "Data.Audit";
inline constexpr const char* kClassificationFailuresName = "Classification.Failures";

// Set by Init; null before it (the entries need the registered fields).
const logtypes::EntryPtr& DataAuditEntry();
const logtypes::EntryPtr& ClassificationFailuresEntry();
const logtypes::GroupPtr& LogTypes();

// Start-up step: builds the two entries and the group
// ("Classification.Failures" first), and returns the first build error.
// Needs the log-event model's start-up. Once built, a second call changes
// nothing.
Error Init();

}  // namespace sorvik::systemlogs

#endif  // SORVIK_SCHEMA_SYSTEMLOGS_SYSTEMLOGS_H_
