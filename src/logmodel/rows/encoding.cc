#include <fmt/format.h>

#include <array>
#include <mutex>
#include <utility>

#include "core/goparse/goparse.h"
#include "core/instant/instant.h"
#include "core/types/types.h"
#include "core/unicode/unicode.h"
#include "logmodel/null/null.h"
#include "logmodel/omitempty/omitempty.h"
#include "logmodel/rowid/rowid.h"
#include "logmodel/rows/encoding_internal.h"
#include "logmodel/rows/parser.h"
#include "logmodel/rows/rows.h"
#include "logmodel/sorviklog/sorviklog.h"
#include "logmodel/structfields/tag.h"
#include "time/tcodec/tcodec.h"

namespace sorvik::rows {

using sorviklog::AttachedValueWriter;
using sorviklog::BlankValueBuffer;
using sorviklog::CoreFields;
using sorviklog::FieldID;
using sorviklog::FieldNameJSON;
using sorviklog::LookupScanner;
using sorviklog::Result;
using sorviklog::ScannerPtr;
using sorviklog::ValueBuffer;
using sorviklog::ValueWriter;
using sorviklog::ValueWriterToForm;
using sorviklog::ValueWriterToOf;

namespace {

// --- Texts of values ------------------------------------------------------------

// How the text of a value of one type is read; fixed when the encoder is
// built so that encoding does not look at capabilities again.
struct TextReader {
  enum Mode { kNone, kTextForm, kNullString, kString, kBytes };
  Mode mode = kNone;
  const TextForm* form = nullptr;

  static TextReader For(const Type* t) {
    TextReader r;
    if (t == nullptr) return r;
    if (const TextForm* tf = t->Get<TextForm>(kTextFormCapability); tf && tf->marshal) {
      r.mode = kTextForm;
      r.form = tf;
    } else if (t == TypeOf<null::String>()) {
      r.mode = kNullString;
    } else if (t->kind() == Kind::kString) {
      r.mode = kString;
    } else if (t->kind() == Kind::kList && t->Elem()->kind() == Kind::kUint8) {
      r.mode = kBytes;
    }
    return r;
  }

  bool ok() const { return mode != kNone; }

  bool Read(const void* v, std::string& scratch, std::string_view* out) const {
    switch (mode) {
      case kNone: return false;
      case kTextForm:
        scratch.clear();
        if (form->marshal(v, &scratch)) return false;
        *out = scratch;
        return true;
      case kNullString: *out = static_cast<const null::String*>(v)->Value; return true;
      case kString: *out = *static_cast<const std::string*>(v); return true;
      case kBytes: {
        // A byte list's default formatting: its bytes in decimal, "[1 2 3]".
        const auto& bytes = *static_cast<const std::vector<uint8_t>*>(v);
        scratch.assign("[");
        for (size_t i = 0; i < bytes.size(); ++i) {
          if (i > 0) scratch.push_back(' ');
          fmt::format_to(std::back_inserter(scratch), "{}", bytes[i]);
        }
        scratch.push_back(']');
        *out = scratch;
        return true;
      }
    }
    return false;
  }
};

// Where the text sits relative to the value: in it, or behind the
// reference the value is (an unset reference has no text).
struct TextAccess {
  TextReader reader;
  const RefOps* deref = nullptr;

  // Values of T are textual, or (the same for a C++ value) references to T
  // are; or T is a reference to a textual type.
  static std::optional<TextAccess> For(const Type* t) {
    TextAccess a;
    a.reader = TextReader::For(t);
    if (a.reader.ok()) return a;
    if (t->kind() == Kind::kReference) {
      a.reader = TextReader::For(t->Elem());
      if (a.reader.ok()) {
        a.deref = &t->ref_ops();
        return a;
      }
    }
    return std::nullopt;
  }

  bool Read(const void* v, std::string& scratch, std::string_view* out) const {
    if (deref != nullptr) {
      v = deref->get(v);
      if (v == nullptr) return false;
    }
    return reader.Read(v, scratch, out);
  }
};

// --- Decorating encoders ----------------------------------------------------------

class EventTimeEncoder final : public json::CodecEncoder, public tcodec::EncoderDecorator {
 public:
  explicit EventTimeEncoder(json::EncoderPtr inner) : inner_(std::move(inner)) {}

  bool IsEmpty(const void* v) const override { return inner_->IsEmpty(v); }
  void Encode(const void* v, jsonio::JsonWriter& w) const override {
    inner_->Encode(v, w);
    const Instant& t = *static_cast<const Instant*>(v);
    if (t.IsZero()) return;
    Result* r = w.attached<Result>();
    if (r != nullptr && r->CoreFields.SorvikEventTime.IsZero()) {
      r->CoreFields.SorvikEventTime = t.UTC();
    }
  }

  // Keeps the event-time behaviour when the time-codec extension replaces
  // the field's encoder.
  json::EncoderPtr WrapEncoder(const Type* type, json::EncoderPtr encoder) const override {
    return NewEventTimeEncoder(type, std::move(encoder));
  }

 private:
  json::EncoderPtr inner_;
};

// Marks the indicator encoders, so that a second application of the
// extension leaves a field decorated once.
class IndicatorEncoderBase : public json::CodecEncoder {
 public:
  IndicatorEncoderBase(json::EncoderPtr inner, ScannerPtr scanner, TextAccess access)
      : inner_(std::move(inner)), scanner_(std::move(scanner)), access_(access) {}
  bool IsEmpty(const void* v) const override { return inner_->IsEmpty(v); }

 protected:
  // The writer to scan into, or null when scanning is off for this value.
  ValueWriter* Target(const void* v, jsonio::JsonWriter& w) const {
    inner_->Encode(v, w);
    if (w.error()) return nullptr;
    return AttachedValueWriter(w.attachment());
  }
  void Scan(ValueWriter& vw, const void* v) const {
    std::string scratch;
    std::string_view text;
    if (access_.Read(v, scratch, &text)) scanner_->ScanValues(vw, text);
  }

  json::EncoderPtr inner_;
  ScannerPtr scanner_;
  TextAccess access_;
};

class IndicatorEncoder final : public IndicatorEncoderBase {
 public:
  using IndicatorEncoderBase::IndicatorEncoderBase;
  void Encode(const void* v, jsonio::JsonWriter& w) const override {
    if (ValueWriter* vw = Target(v, w)) Scan(*vw, v);
  }
};

class ListIndicatorEncoder final : public IndicatorEncoderBase {
 public:
  ListIndicatorEncoder(const Type* list, json::EncoderPtr inner, ScannerPtr scanner, TextAccess access)
      : IndicatorEncoderBase(std::move(inner), std::move(scanner), access),
        ops_(list->list_ops()),
        elem_size_(list->Elem()->Size()) {}
  void Encode(const void* v, jsonio::JsonWriter& w) const override {
    ValueWriter* vw = Target(v, w);
    if (vw == nullptr) return;
    const size_t n = ops_.size(v);
    if (n == 0) return;
    const char* first = static_cast<const char*>(ops_.at(const_cast<void*>(v), 0));
    for (size_t i = 0; i < n; ++i) Scan(*vw, first + i * elem_size_);
  }

 private:
  const ListOps& ops_;
  size_t elem_size_;
};

class CustomEncoder final : public json::CodecEncoder {
 public:
  CustomEncoder(json::EncoderPtr inner, const ValueWriterToForm* form) : inner_(std::move(inner)), form_(form) {}
  bool IsEmpty(const void* v) const override { return inner_->IsEmpty(v); }
  void Encode(const void* v, jsonio::JsonWriter& w) const override {
    inner_->Encode(v, w);
    if (w.error()) return;
    if (ValueWriter* vw = AttachedValueWriter(w.attachment())) form_->write_values_to(v, *vw);
  }

 private:
  json::EncoderPtr inner_;
  const ValueWriterToForm* form_;
};

// --- Writing the members after the event -----------------------------------------

// Writes members one after another, compactly or with the writer's
// indentation.
class Members {
 public:
  Members(jsonio::JsonWriter& w, bool first) : w_(w), first_(first), compact_(w.indent_step() == 0) {
    const json::JsonCodec* c = w.codec();
    html_ = c != nullptr ? c->options().escape_html : JSON().options().escape_html;
  }

  // `key` is a comma, then the member's name quoted and followed by a
  // colon: the bytes that a compact writer appends as they are.
  [[gnu::always_inline]] void Name(std::string_view key) {
    if (compact_) {
      w_.WriteRaw(first_ ? key.substr(1) : key);
    } else {
      if (!first_) w_.WriteMore();
      w_.WriteObjectField(key.substr(2, key.size() - 4));
    }
    first_ = false;
  }

  void Time(const Instant& t) {
    w_.WriteFormatted([&](std::string& out) { t.AppendQuotedRFC3339(out, 9); });
  }

  // The configuration's string encoding.
  void ConfigString(std::string_view s) {
    if (html_) {
      w_.WriteStringEscapeHTML(s);
    } else {
      w_.WriteString(s);
    }
  }

  // A member that omit-empty leaves out when its text is empty.
  void NonEmptyString(std::string_view key, std::string_view s) {
    if (s.empty()) return;
    Name(key);
    ConfigString(s);
  }

  void SourceFile(const sorviklog::SourceFile& f) {
    if (f.AWSS3Bucket.empty() && f.AWSS3Key.empty()) {
      w_.WriteEmptyObject();
      return;
    }
    w_.WriteObjectStart();
    Members inner(w_, true);
    inner.NonEmptyString(R"(,"aws_s3_bucket":)", f.AWSS3Bucket);
    inner.NonEmptyString(R"(,"aws_s3_key":)", f.AWSS3Key);
    w_.WriteObjectEnd();
  }

  // The separator before a member whose name the caller writes.
  void Separator() {
    if (!first_) {
      if (compact_) {
        w_.WriteRawByte(',');
      } else {
        w_.WriteMore();
      }
    }
    first_ = false;
  }

  bool compact() const { return compact_; }
  void Close() { w_.WriteObjectEnd(); }

 private:
  jsonio::JsonWriter& w_;
  bool first_;
  bool compact_;
  bool html_ = true;
};

const json::JsonCodec& CodecOf(const jsonio::JsonWriter& w) { return w.codec() != nullptr ? *w.codec() : JSON(); }

class ResultEncoder final : public json::CodecEncoder {
 public:
  // An omit-empty field leaves out a result with nothing to write. (A result
  // holding only a parsed object is not empty: its object would be lost.)
  bool IsEmpty(const void* v) const override {
    const Result& r = *static_cast<const Result*>(v);
    return r.Event.empty() && r.ParsedEvent == nullptr;
  }
  void Encode(const void* v, jsonio::JsonWriter& w) const override {
    // Encoding fills in the result (event time, values): results are
    // encoded from values their callers own and may change.
    EncodeResult(*static_cast<Result*>(const_cast<void*>(v)), w);
  }
};

}  // namespace

// --- Pieces shared with the tests -----------------------------------------------------------------

bool IsEventTimeTag(std::string_view tag) {
  auto entries = structfields::ParseTag(tag);
  if (!entries.ok()) return false;
  for (const structfields::TagEntry& e : *entries) {
    if (e.key != "event_time") continue;
    ErrorOr<bool> marked = goparse::ParseBool(e.name);
    return marked.ok() && *marked;
  }
  return false;
}

ScannerPtr IndicatorScanner(std::string_view tag) {
  std::optional<std::string> value = LookupTag(tag, "sorvik");
  if (!value) return nullptr;
  std::vector<ScannerPtr> found;
  std::string_view rest = *value;
  while (true) {
    size_t comma = rest.find(',');
    std::string_view piece = unicode::TrimSpace(rest.substr(0, comma));
    if (ScannerPtr s = LookupScanner(piece).scanner) found.push_back(std::move(s));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return MultiScanner(std::move(found));
}

json::EncoderPtr NewEventTimeEncoder(const Type* type, json::EncoderPtr inner) {
  if (inner == nullptr || type == nullptr || !type->IsInstant()) return inner;
  if (dynamic_cast<const EventTimeEncoder*>(inner.get()) != nullptr) return inner;
  return std::make_shared<EventTimeEncoder>(std::move(inner));
}

json::EncoderPtr NewIndicatorEncoder(const Type* type, json::EncoderPtr inner, ScannerPtr scanner) {
  if (inner == nullptr || scanner == nullptr || type == nullptr) return nullptr;
  if (auto access = TextAccess::For(type)) {
    return std::make_shared<IndicatorEncoder>(std::move(inner), std::move(scanner), *access);
  }
  if (type->kind() == Kind::kList) {
    if (auto access = TextAccess::For(type->Elem())) {
      return std::make_shared<ListIndicatorEncoder>(type, std::move(inner), std::move(scanner), *access);
    }
  }
  return nullptr;
}

void SorvikExt::OnStruct(json::RecordBindings& bindings) {
  for (json::FieldBinding& b : bindings.fields) {
    if (b.encoder == nullptr) continue;
    if (IsEventTimeTag(b.field.tag)) {
      // The event-time mark wins over an indicator tag on the same field.
      b.encoder = NewEventTimeEncoder(b.field.type, b.encoder);
      continue;
    }
    if (dynamic_cast<const IndicatorEncoderBase*>(b.encoder.get()) != nullptr) continue;
    ScannerPtr scanner = IndicatorScanner(b.field.tag);
    if (scanner == nullptr) continue;
    if (json::EncoderPtr e = NewIndicatorEncoder(b.field.type, b.encoder, std::move(scanner))) {
      b.encoder = std::move(e);
    }
  }
}

json::EncoderPtr SorvikExt::WrapEncoder(const Type* type, json::EncoderPtr encoder) {
  if (encoder == nullptr || type->kind() == Kind::kReference) return encoder;
  const ValueWriterToForm* form = ValueWriterToOf(type);
  if (form == nullptr || form->write_values_to == nullptr) return encoder;
  if (dynamic_cast<const CustomEncoder*>(encoder.get()) != nullptr) return encoder;
  return std::make_shared<CustomEncoder>(std::move(encoder), form);
}

bool ContinueObject(jsonio::JsonWriter& w, size_t event_start) {
  if (w.size() >= event_start + 3 && w.back() == '}') {
    w.Truncate(w.size() - 1);
    if (w.indent_step() > 0) {
      // Drop the line break and indentation before the brace too: the
      // members that follow bring their own.
      while (w.size() > event_start && (w.back() == ' ' || w.back() == '\n')) w.Truncate(w.size() - 1);
    }
    // Reopening with WriteObjectStart restores the writer's nesting; its
    // brace becomes the separator.
    const size_t pos = w.size();
    w.WriteObjectStart();
    w.ReplaceByte(pos, ',');
    return true;
  }
  w.Truncate(event_start);
  w.WriteObjectStart();
  return false;
}

void writeSorvikFields(Result& result, jsonio::JsonWriter& w, size_t event_start) {
  CoreFields& core = result.CoreFields;
  // The separator WriteObjectStart leaves in place already stands before the
  // first member.
  ContinueObject(w, event_start);
  Members m(w, true);
  m.Name(R"(,"s_log_type":)");
  w.WriteString(core.SorvikLogType);
  m.Name(R"(,"s_row_id":)");
  w.WriteString(core.SorvikRowID);
  m.Name(R"(,"s_schema_version":)");
  w.WriteInt64(core.SorvikSchemaVersion);
  if (core.SorvikEventTime.IsZero()) core.SorvikEventTime = core.SorvikParseTime;
  m.Name(R"(,"s_event_time":)");
  m.Time(core.SorvikEventTime);
  m.Name(R"(,"s_parse_time":)");
  m.Time(core.SorvikParseTime);
  m.NonEmptyString(R"(,"s_source_id":)", core.SorvikSourceID);
  m.NonEmptyString(R"(,"s_source_label":)", core.SorvikSourceLabel);
  if (core.SorvikSourceFile) {
    m.Name(R"(,"s_source_file":)");
    m.SourceFile(*core.SorvikSourceFile);
  }
  if (ValueBuffer* values = result.Values()) {
    values->ForEachSorted([&](FieldID field, std::span<const std::string> list) {
      if (field.value() <= 0) return;
      const std::string& key = FieldNameJSON(field);
      if (key.empty()) return;
      if (m.compact()) {
        m.Separator();
        w.WriteRawByte('"');
        w.WriteRaw(key);  // registered keys are plain "s_..." names
        w.WriteRaw("\":[");
        for (size_t i = 0; i < list.size(); ++i) {
          if (i > 0) w.WriteRawByte(',');
          w.WriteString(list[i]);
        }
        w.WriteRawByte(']');
        return;
      }
      m.Name(",\"" + key + "\":");
      w.WriteArrayStart();
      for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) w.WriteMore();
        w.WriteString(list[i]);
      }
      w.WriteArrayEnd();
    });
  }
  m.Close();
}

void writeSourceFields(const Result& result, jsonio::JsonWriter& w, size_t event_start) {
  const CoreFields& core = result.CoreFields;
  ContinueObject(w, event_start);
  Members m(w, true);
  m.Name(R"(,"s_source_id":)");
  m.ConfigString(core.SorvikSourceID);
  m.Name(R"(,"s_source_label":)");
  m.ConfigString(core.SorvikSourceLabel);
  if (core.SorvikSourceFile) {
    m.Name(R"(,"s_source_file":)");
    m.SourceFile(*core.SorvikSourceFile);
  }
  m.Close();
}

void EncodeResult(Result& result, jsonio::JsonWriter& w) {
  const size_t start = w.size();
  if (result.ParsedEvent != nullptr) {
    result.ParsedEvent->AppendTo(w.mutable_buffer());
    writeSourceFields(result, w, start);
    return;
  }
  const bool borrowed = result.Values() == nullptr;
  if (borrowed) result.AttachValues(BlankValueBuffer());
  jsonio::Attachment saved = w.SetAttachment(jsonio::Attachment::Of(&result));
  CodecOf(w).Encode(ConstValueRef(result.Event.get(), result.Event.type()), w);
  w.SetAttachment(saved);
  writeSorvikFields(result, w, start);
  if (borrowed) Recycle(result.DetachValues());
}

json::EncoderPtr NewResultEncoder() { return std::make_shared<ResultEncoder>(); }

namespace {

std::unique_ptr<json::JsonCodec> buildJSON() {
  json::CodecOptions o;
  o.escape_html = true;
  o.sort_map_keys = true;
  o.case_sensitive = true;
  o.extensions = {omitempty::New("json"), std::make_shared<tcodec::Extension>(), std::make_shared<SorvikExt>()};
  return std::make_unique<json::JsonCodec>(std::move(o));
}

}  // namespace

const json::JsonCodec& JSON() {
  static const json::JsonCodec* codec = buildJSON().release();
  return *codec;
}

void ExtractRawMessageIndicators(ValueWriter& writer, const RawMessageExtractor& extract,
                                 std::span<const std::optional<std::string_view>> messages) {
  jsonio::JsonReader* r = nullptr;
  for (const std::optional<std::string_view>& msg : messages) {
    if (!msg) continue;
    if (r == nullptr) {
      r = json::DefaultCodec().BorrowReader(*msg);
    } else {
      r->ResetBytes(*msg);
    }
    extract(writer, *r, std::string_view());
  }
  if (r != nullptr) {
    r->SetError(Error());
    r->SetAttachment(jsonio::Attachment());
    json::DefaultCodec().ReturnReader(r);
  }
}

void ExtractRawMessageIndicators(ValueWriter& writer, const RawMessageExtractor& extract,
                                 std::initializer_list<std::optional<std::string_view>> messages) {
  ExtractRawMessageIndicators(writer, extract,
                              std::span<const std::optional<std::string_view>>(messages.begin(), messages.size()));
}

Error InitJSON() {
  (void)JSON();
  return Error();
}

void RegisterEventEncoding() {
  json::RegisterExtension(std::make_shared<SorvikExt>());
  json::RegisterTypeEncoder(TypeOf<Result>(), NewResultEncoder());
}

Error InitEventJSON() {
  // The codec keeps every extension it is given, so only the first call
  // registers one.
  static const bool registered = [] {
    (void)JSON();
    InitValidator();
    RegisterEventEncoding();
    return true;
  }();
  (void)registered;
  return Error();
}

std::vector<startup::Step> EventModelSteps() {
  return {
      {"tcodec", tcodec::Init},
      {"null", null::Init},
      {"rowid", rowid::Init},
      // The codec configuration first: the result hooks that sorviklog's
      // Init registers belong to it. The validator and the event extension
      // need the registered fields.
      {"sorviklog",
       [] {
         if (Error err = InitJSON()) return err;
         if (Error err = sorviklog::Init()) return err;
         return InitEventJSON();
       }},
  };
}

}  // namespace sorvik::rows
