// The JSON form of log rows.
//
// A Result is written as one JSON object: the event's own members, then the
// standard members ("s_log_type", "s_row_id", "s_schema_version",
// "s_event_time", "s_parse_time", and "s_source_id", "s_source_label",
// "s_source_file" when set), then one member per indicator field that
// collected values, each an array of strings sorted by bytes.
//
// The indicator values and the event time are gathered while the event is
// written, inside the JSON codec: sorvikExt decorates, once per record type,
//   * fields tagged event_time:"true" (instants): the first non-zero one
//     written sets the result's event time, unless it is already set;
//   * fields tagged sorvik:"<scanner>,..." whose values are texts (strings,
//     byte lists, types with a text form, null.String; directly, through a
//     reference, or as list elements): their text goes through the named
//     scanners into the result's values;
//   * types with the ValueWriterTo capability: they write their own values.
// The result being encoded is the writer's attachment while its event is
// written; that is how the decorated encoders find it.
//
// Encoding changes the result: its event time is filled (from the event, or
// from the parse time), and values found join the result's own value buffer
// when it has one. Without one, a pooled buffer is lent for the encoding.
//
// Start-up, in this order within the log-event model's start-up: InitJSON
// (the package's codec configuration), then, after the standard fields,
// InitValidator, then RegisterEventEncoding. InitEventJSON runs all three.
#ifndef SORVIK_LOGMODEL_ROWS_ROWS_H_
#define SORVIK_LOGMODEL_ROWS_ROWS_H_

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/errors.h"
#include "core/json/json.h"
#include "core/startup/startup.h"
#include "core/types/types.h"
#include "logmodel/sorviklog/sorviklog.h"

namespace sorvik::rows {

// --- Codec configuration -----------------------------------------------------

// The package's codec (built by InitJSON, or on first use): HTML escaping,
// sorted map keys, case-sensitive member names, compact; extensions:
// omit-empty for "json", a time-codec Extension (tag "tcodec", no registry
// of its own), sorvikExt.
const json::JsonCodec& JSON();

// --- The event extension -----------------------------------------------------

// Decorates event-time and indicator fields and ValueWriterTo types (see
// the file comment). Stateless: one instance serves every codec. Applying
// it twice to the same record type (process-wide and as a codec's own
// extension) decorates each field once.
class SorvikExt : public json::CodecExtension {
 public:
  void OnStruct(json::RecordBindings& bindings) override;
  json::EncoderPtr WrapEncoder(const Type* type, json::EncoderPtr encoder) override;
};

// --- The result encoder ------------------------------------------------------

// Appends the row of `result` to `w`, as a codec would with the result
// encoder. Errors go to w's error slot.
void EncodeResult(sorviklog::Result& result, jsonio::JsonWriter& w);

// --- Indicators from raw JSON --------------------------------------------------

// Called with the writer, a reader positioned at the start of one message
// and an empty key.
using RawMessageExtractor =
    std::function<void(sorviklog::ValueWriter& writer, jsonio::JsonReader& r, std::string_view key)>;

// Runs `extract` over each present message, in order (nullopt messages are
// skipped; empty ones are not). One reader, borrowed from the default codec,
// serves every message; errors it is left with are not reported.
void ExtractRawMessageIndicators(sorviklog::ValueWriter& writer, const RawMessageExtractor& extract,
                                 std::span<const std::optional<std::string_view>> messages);
void ExtractRawMessageIndicators(sorviklog::ValueWriter& writer, const RawMessageExtractor& extract,
                                 std::initializer_list<std::optional<std::string_view>> messages);

// --- Start-up ------------------------------------------------------------------

// Start-up step: builds the package's codec. Cannot fail.
Error InitJSON();
// Builds the package's struct validator (parser.h).
void InitValidator();
// Registers SorvikExt as an extension of every JsonCodec, then the result
// encoder for Result (and references to it).
void RegisterEventEncoding();
// Start-up step: the three above, once per process (later calls change
// nothing). Cannot fail.
Error InitEventJSON();

// The log-event model's start-up steps, in the program's order:
//   tcodec
//   null
//   rowid
//   sorviklog   InitJSON, sorviklog's Init (fields, scanners, validator),
//               then InitEventJSON
// The one list of them: app/bootstrap runs them (through logtypes, which
// adds the Glue schema's) among its own steps, and tests, benchmarks and
// fuzz targets of the rows run this list.
std::vector<startup::Step> EventModelSteps();

}  // namespace sorvik::rows

#endif  // SORVIK_LOGMODEL_ROWS_ROWS_H_
