// Results: one parsed log event on its way to storage, with the standard
// fields of every row and the indicator values collected for it; and the
// builder that stamps new results.
#ifndef SORVIK_LOGMODEL_SORVIKLOG_RESULT_H_
#define SORVIK_LOGMODEL_SORVIKLOG_RESULT_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/errors.h"
#include "core/instant/instant.h"
#include "core/jsonio/attachment.h"
#include "core/types/types.h"
#include "logmodel/sorviklog/valuebuffer.h"
#include "logmodel/sorviklog/values.h"

namespace sorvik::sorviklog {

// The S3 object a row came from.
struct SourceFile {
  std::string AWSS3Bucket;
  std::string AWSS3Key;

  friend bool operator==(const SourceFile&, const SourceFile&) = default;
};
SORVIK_RECORD(
    SourceFile, "sorviklog",
    (AWSS3Bucket,
     R"t(json:"aws_s3_bucket,omitempty" description:"Sorvik added field containing the source file S3 bucket")t"),
    (AWSS3Key,
     R"t(json:"aws_s3_key,omitempty" description:"Sorvik added field with information about the source file S3 key")t"));

// The standard fields of every row. Field identifiers -1 to -8 name them in
// this order; their JSON keys are read from these declarations at start-up.
struct CoreFields {
  Instant SorvikEventTime;
  Instant SorvikParseTime;
  std::string SorvikLogType;
  std::string SorvikRowID;
  std::string SorvikSourceID;
  std::string SorvikSourceLabel;
  Ref<SourceFile> SorvikSourceFile;
  Int SorvikSchemaVersion = 0;
};
SORVIK_RECORD(
    CoreFields, "sorviklog",
    (SorvikEventTime,
     R"t(json:"s_event_time" validate:"required" description:"Sorvik added standardized event time (UTC)")t"),
    (SorvikParseTime,
     R"t(json:"s_parse_time" validate:"required" description:"Sorvik added standardized log parse time (UTC)")t"),
    (SorvikLogType, R"t(json:"s_log_type" validate:"required" description:"Sorvik added field with type of log")t"),
    (SorvikRowID,
     R"t(json:"s_row_id" validate:"required" description:"Sorvik added field with unique id (within table)")t"),
    (SorvikSourceID, R"t(json:"s_source_id,omitempty" description:"Sorvik added field with the source id")t"),
    (SorvikSourceLabel, R"t(json:"s_source_label,omitempty" description:"Sorvik added field with the source label")t"),
    (SorvikSourceFile,
     R"t(json:"s_source_file,omitempty" description:"Sorvik added field with information about the source file")t"),
    (SorvikSchemaVersion,
     R"t(json:"s_schema_version,omitempty" description:"Sorvik added field with the schema version")t"));

// A JSON object that has already been parsed and is written back as its
// JSON text. Holds a checked, compacted copy of the text (insignificant
// white space removed, everything else byte for byte), so writing a row
// appends it without parsing again.
class ParsedObject {
 public:
  // Fails unless `json` is exactly one JSON object (white space aside).
  static ErrorOr<ParsedObject> Parse(std::string_view json);

  // The compact JSON text of the object.
  const std::string& JSON() const { return json_; }
  void AppendTo(std::string& out) const { out.append(json_); }

 private:
  std::string json_;
};

// One parsed log event: the standard fields, the event (or an already
// parsed JSON object) and the indicator values written for it. A Result is
// a ValueWriter: the first write gives it its own value buffer, which stays
// with it. One thread at a time.
//
// Results are written as JSON rows only by the result encoder that the
// package registers with the JSON codec at start-up. Their own JSON hooks
// (MarshalJSON, UnmarshalJSON and the descriptor's JSON form, used by a
// codec that has no result encoder) always fail.
class Result final : public ValueWriter {
 public:
  sorviklog::CoreFields CoreFields;  // embedded: its members are the row's
  // The event record, or empty.
  Any Event;
  // Written instead of Event when set.
  std::shared_ptr<const ParsedObject> ParsedEvent;

  Result() = default;
  // Copies carry a copy of the value buffer's contents.
  Result(const Result& other);
  Result& operator=(const Result& other);
  Result(Result&&) noexcept = default;
  Result& operator=(Result&&) noexcept = default;
  ~Result() override = default;

  // The value buffer: null until a value is written (or one is attached).
  ValueBuffer* Values() const { return values_.get(); }
  // For the encoder: lend the result a buffer for one encoding and take it
  // back afterwards.
  void AttachValues(std::unique_ptr<ValueBuffer> buffer) { values_ = std::move(buffer); }
  std::unique_ptr<ValueBuffer> DetachValues() { return std::move(values_); }

  // Always fail: see the class comment.
  ErrorOr<std::string> MarshalJSON() const;
  Error UnmarshalJSON(std::string_view json);

 protected:
  // Creates the buffer on first use (a new one, not a pooled one), even
  // when every value is empty, then behaves as ValueBuffer.
  void DoWriteValues(FieldID field, std::span<const std::string_view> values) override;

 private:
  std::unique_ptr<ValueBuffer> values_;
};
SORVIK_RECORD(Result, "sorviklog", (CoreFields, "", kEmbedded), (Event));

// The errors of Result's own JSON hooks.
const Error& ErrResultMarshal();
const Error& ErrResultUnmarshal();

// Gives Result's descriptor the failing JSON form (start-up).
void InstallResultJSONHooks();

// The value writer an encoding stream carries as its attachment: a Result,
// a ValueBuffer or a plain ValueWriter; null for anything else.
ValueWriter* AttachedValueWriter(const jsonio::Attachment& attachment);

// Stamps new results. Each function is optional.
struct ResultBuilder {
  std::function<std::string()> NextRowID;  // default: rowid::Next
  std::function<Instant()> Now;            // default: the current time
  std::function<Instant()> EventTime;      // default: the zero instant

  // A result for `event`, with the log type and schema version, a new row
  // identifier, the parse time and the event time in UTC. Calls EventTime,
  // then NextRowID, then Now.
  Result BuildResult(std::string log_type, Int schema_version, Any event) const;
  // Makes `result` what BuildResult would return, reusing its memory: texts
  // keep their storage, so a result filled again and again allocates
  // nothing for its log type or (with the default NextRowID) row ID.
  void FillResult(Result& result, std::string_view log_type, Int schema_version, Any event) const;
  // A result for an already parsed JSON object, with a copy of the
  // template's standard fields; the builder's functions are not used.
  Result BuildParsedResult(const Result& tmpl, std::shared_ptr<const ParsedObject> object) const;

  // What BuildResult stamps: NextRowID's and Now's answers, or their defaults.
  std::string NewRowID() const;
  Instant now() const;
};

}  // namespace sorvik::sorviklog

#endif  // SORVIK_LOGMODEL_SORVIKLOG_RESULT_H_
