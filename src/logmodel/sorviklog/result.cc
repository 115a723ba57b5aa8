/*
 * Turns events into results. ParsedObject accepts a text holding exactly one JSON object and keeps
 * it without the white space between tokens. Result carries the standard fields with an event and
 * stores indicator values in a buffer that it creates on the first write. ResultBuilder stamps
 * results with times and a row identifier, either in a new object or in one being reused. The
 * plain JSON hooks of Result fail in both directions, which leaves its encoding to the reflective
 * codec.
 */
#include "logmodel/sorviklog/result.h"

#include <utility>

#include "core/jsonio/reader.h"
#include "logmodel/rowid/rowid.h"

namespace sorvik::sorviklog {

// --- ParsedObject ---------------------------------------------------------------

ErrorOr<ParsedObject> ParsedObject::Parse(std::string_view json) {
  jsonio::JsonReader reader(json);
  if (reader.WhatIsNext() != jsonio::ValueType::kObject) {
    if (reader.failed()) return reader.error();
    return Error::New("parsed event: expected a JSON object");
  }
  std::string_view bytes = reader.SkipAndReturnBytes();
  if (reader.failed()) return reader.error();
  // The skip ends at the object's closing brace, so a text such as {"a":1}{"b":2} gets this far
  // and is refused here.
  if (!reader.AtEnd()) return Error::New("parsed event: unexpected data after the JSON object");

  // The text is known to be valid JSON, so white space outside strings is
  // all that is dropped.
  ParsedObject out;
  out.json_.reserve(bytes.size());
  bool in_string = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (in_string) {
      out.json_.push_back(c);
      if (c == '\\') {
        // The character after a backslash is copied unexamined, so an escaped quote does not end
        // the string. In valid JSON a backslash is always followed by another character, which
        // keeps the extra step inside bytes.
        out.json_.push_back(bytes[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '"') in_string = true;
    out.json_.push_back(c);
  }
  return out;
}

// --- Result ---------------------------------------------------------------------

Result::Result(const Result& other)
    : ValueWriter(), CoreFields(other.CoreFields), Event(other.Event), ParsedEvent(other.ParsedEvent) {
  if (other.values_ != nullptr) {
    // The copy gets a buffer of its own, so later writes to one result do not show in the other. A
    // source without a buffer leaves this one null.
    values_ = std::make_unique<ValueBuffer>();
    other.values_->WriteValuesTo(*values_);
  }
}

Result& Result::operator=(const Result& other) {
  if (this != &other) {
    Result copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Result::DoWriteValues(FieldID field, std::span<const std::string_view> values) {
  if (values_ == nullptr) values_ = std::make_unique<ValueBuffer>();
  values_->WriteValues(field, values);
}

const Error& ErrResultMarshal() {
  static const Error* err =
      new Error(Error::New("sorviklog.Result can only be marshaled with the reflective JSON codec"));
  return *err;
}

const Error& ErrResultUnmarshal() {
  static const Error* err =
      new Error(Error::New("sorviklog.Result can only be unmarshaled with the reflective JSON codec"));
  return *err;
}

ErrorOr<std::string> Result::MarshalJSON() const { return ErrResultMarshal(); }

Error Result::UnmarshalJSON(std::string_view) { return ErrResultUnmarshal(); }

void InstallResultJSONHooks() {
  // Static because SetCapability is handed its address, which has to stay valid after this
  // function returns.
  static const JsonForm form{
      [](const void*, std::string*) { return ErrResultMarshal(); },
      [](void*, std::string_view) { return ErrResultUnmarshal(); },
  };
  TypeOf<Result>()->SetCapability(&kJsonFormCapability, &form);
}

ValueWriter* AttachedValueWriter(const jsonio::Attachment& attachment) {
  if (Result* r = attachment.As<Result>()) return r;
  if (ValueBuffer* b = attachment.As<ValueBuffer>()) return b;
  return attachment.As<ValueWriter>();
}

// --- ResultBuilder --------------------------------------------------------------

std::string ResultBuilder::NewRowID() const { return NextRowID ? NextRowID() : rowid::Next(); }

Instant ResultBuilder::now() const { return Now ? Now() : Instant::Now(); }

Result ResultBuilder::BuildResult(std::string log_type, Int schema_version, Any event) const {
  // A new result's times are the zero instant in UTC, which is what the
  // event time stays without a function. The order of the calls is part
  // of the contract: builders given stateful functions rely on it.
  Result result;
  CoreFields& core = result.CoreFields;
  if (EventTime) core.SorvikEventTime = EventTime().UTC();
  core.SorvikRowID = NewRowID();
  core.SorvikParseTime = now().UTC();
  core.SorvikLogType = std::move(log_type);
  core.SorvikSchemaVersion = schema_version;
  result.Event = std::move(event);
  return result;
}

void ResultBuilder::FillResult(Result& result, std::string_view log_type, Int schema_version, Any event) const {
  // Member by member what BuildResult sets or leaves at its default, in the
  // same order of calls.
  CoreFields& core = result.CoreFields;
  // A reused result still holds the last event's time, so without a function it is set back to the
  // zero instant.
  core.SorvikEventTime = EventTime ? EventTime().UTC() : Instant();
  if (NextRowID) {
    core.SorvikRowID = NextRowID();
  } else {
    rowid::NextInto(core.SorvikRowID);
  }
  core.SorvikParseTime = now().UTC();
  core.SorvikLogType.assign(log_type);
  // BuildResult leaves the source members at their defaults; here they must be cleared, or the
  // previous event's source would carry over.
  core.SorvikSourceID.clear();
  core.SorvikSourceLabel.clear();
  core.SorvikSourceFile = nullptr;
  core.SorvikSchemaVersion = schema_version;
  result.Event = std::move(event);
  result.ParsedEvent = nullptr;
  result.AttachValues(nullptr);
}

Result ResultBuilder::BuildParsedResult(const Result& tmpl, std::shared_ptr<const ParsedObject> object) const {
  // The row identifier and times come from tmpl as they are; none of the builder's functions is
  // called. Event stays at its default, and indicator values held by tmpl are not taken along.
  Result result;
  result.CoreFields = tmpl.CoreFields;
  result.ParsedEvent = std::move(object);
  return result;
}

}  // namespace sorvik::sorviklog
