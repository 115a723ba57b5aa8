// The pieces of the row encoder that rows.h builds on: the decorations of
// event-time and indicator fields and the writing of the members after the
// event. For encoding.cc and its tests only.
#ifndef SORVIK_LOGMODEL_ROWS_ENCODING_INTERNAL_H_
#define SORVIK_LOGMODEL_ROWS_ENCODING_INTERNAL_H_

#include <cstddef>
#include <string_view>

#include "core/json/json.h"
#include "core/types/types.h"
#include "logmodel/rows/rows.h"

namespace sorvik::rows {

// True when the tag has an event_time entry named 1, t, T, TRUE, true or
// True (and the tag parses).
bool IsEventTimeTag(std::string_view tag);

// The registered scanners named by the tag's "sorvik" entry, in tag order,
// combined with MultiScanner; null when it names none.
sorviklog::ScannerPtr IndicatorScanner(std::string_view tag);

// The encoder of an event-time field around `inner`, or `inner` itself when
// `type` is not an instant type.
json::EncoderPtr NewEventTimeEncoder(const Type* type, json::EncoderPtr inner);

// An encoder that scans the text of values of `type` (or of each element,
// for a list of texts) after writing them with `inner`; null when values of
// `type` have no text.
json::EncoderPtr NewIndicatorEncoder(const Type* type, json::EncoderPtr inner, sorviklog::ScannerPtr scanner);

// The CodecEncoder registered for Result. Writes the event with the
// writer's codec (the package's codec when the writer has none).
json::EncoderPtr NewResultEncoder();

// The members after the event, written from `event_start` (where the
// event's own output began in w's buffer) on; see ContinueObject.
void writeSorvikFields(sorviklog::Result& result, jsonio::JsonWriter& w, size_t event_start);
void writeSourceFields(const sorviklog::Result& result, jsonio::JsonWriter& w, size_t event_start);

// Reopens the object written from `event_start` on so that more members can
// follow: an object with members (at least 3 bytes, ending in '}') loses its
// closing brace; anything else there is removed and a new object begun.
// Returns true when members already precede the ones to come.
bool ContinueObject(jsonio::JsonWriter& w, size_t event_start);

}  // namespace sorvik::rows

#endif  // SORVIK_LOGMODEL_ROWS_ENCODING_INTERNAL_H_
