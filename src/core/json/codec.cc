// The dispatch: which codec each type gets, built once per type and codec
// configuration and cached; and JsonCodec's calls, with their pooled
// readers and writers.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.h"
#include "core/json/json_internal.h"

namespace sorvik::json {

using namespace codec_internal;  // the parts this file assembles

// --- Extension defaults --------------------------------------------------------

EncoderPtr CodecExtension::MakeEncoder(const Type*) { return nullptr; }
// A null from a Make hook means the extension has no codec for the type, and the search goes on to
// the next extension, then to the registrations and the built-in choices.
DecoderPtr CodecExtension::MakeDecoder(const Type*) { return nullptr; }
EncoderPtr CodecExtension::MakeKeyEncoder(const Type*) { return nullptr; }
DecoderPtr CodecExtension::MakeKeyDecoder(const Type*) { return nullptr; }
// The default Wrap hooks hand back the codec they were given. An override may also return null,
// which the build loops take as "leave it unwrapped".
EncoderPtr CodecExtension::WrapEncoder(const Type*, EncoderPtr encoder) { return encoder; }
DecoderPtr CodecExtension::WrapDecoder(const Type*, DecoderPtr decoder) { return decoder; }
void CodecExtension::OnStruct(RecordBindings&) {}
// --- Process-wide registrations -------------------------------------------------

codec_internal::Registrations& codec_internal::Registered() {
  // Allocated once and never deleted, so registrations stay usable while other static objects are
  // being destroyed.
  static auto* r = new Registrations;
  return *r;
}

// Order counts: the first extension whose Make hook gives a codec wins, while later ones wrap
// around earlier ones. A JsonCodec keeps the codecs it has already built, so registering affects
// only types it has yet to build.
void RegisterExtension(std::shared_ptr<CodecExtension> extension) {
  Registrations& r = Registered();
  std::lock_guard<std::mutex> lock(r.mu);
  r.extensions.push_back(std::move(extension));
}

void RegisterTypeEncoder(const Type* type, EncoderPtr encoder) {
  Registrations& r = Registered();
  std::lock_guard<std::mutex> lock(r.mu);
  // A second registration for the same type replaces the first.
  r.encoders[type] = std::move(encoder);
}

void RegisterTypeDecoder(const Type* type, DecoderPtr decoder) {
  Registrations& r = Registered();
  std::lock_guard<std::mutex> lock(r.mu);
  r.decoders[type] = std::move(decoder);
}
// --- Building codecs ---------------------------------------------------------------

namespace {

// The limit holds for idle readers and idle writers separately, in each JsonCodec.
constexpr size_t kMaxPooled = 64;

// Stands in for an encoder while its type is being built, so recursive
// types can refer to themselves.
class ForwardEncoder : public CodecEncoder {
 public:
  bool IsEmpty(const void* v) const override { return target->IsEmpty(v); }
  void Encode(const void* v, JsonWriter& w) const override { target->Encode(v, w); }
  // Null until the build ends, so nothing may encode or ask IsEmpty through this object during the
  // build. It is a raw pointer because the finished codec may itself hold this object, and a
  // shared one would then form a cycle that is never freed.
  const CodecEncoder* target = nullptr;
};

class ForwardDecoder : public CodecDecoder {
 public:
  void Decode(void* v, JsonReader& r) const override { target->Decode(v, r); }
  const CodecDecoder* target = nullptr;
};

// A codec registered for `t`, or for the type that a reference `t` points
// to, followed through the reference; null when neither is registered.
template <class Ptr>
Ptr FindRegistered(std::unordered_map<const Type*, Ptr> Registrations::*registered, const Type* t,
                   Ptr (*follow_reference)(const Type*, Ptr)) {
  Registrations& reg = Registered();
  std::lock_guard<std::mutex> lock(reg.mu);
  const auto& codecs = reg.*registered;
  // An exact match comes first, so a codec registered for a reference type beats the one
  // registered for its element.
  if (auto it = codecs.find(t); it != codecs.end()) return it->second;
  if (t->kind() == Kind::kReference) {
    // With a codec registered for T, a reference to T uses that codec directly rather than going
    // through Encoder(T) or Decoder(T), so what extensions make or wrap for T does not apply here.
    // follow_reference runs with reg.mu held and must not call back into the registrations.
    if (auto it = codecs.find(t->Elem()); it != codecs.end()) return follow_reference(t, it->second);
  }
  return nullptr;
}

}  // namespace

std::vector<std::shared_ptr<CodecExtension>> JsonCodec::Impl::Extensions() {
  std::vector<std::shared_ptr<CodecExtension>> all;
  {
    // Copied under the lock and used after it is released, so extension hooks may themselves
    // register things without deadlock.
    Registrations& reg = Registered();
    std::lock_guard<std::mutex> lock(reg.mu);
    all = reg.extensions;
  }
  const auto& own = codec->options().extensions;
  // The codec's own extensions follow the process-wide ones, so they are asked last to make a
  // codec and wrap outermost.
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

EncoderPtr JsonCodec::Impl::Encoder(const Type* t) {
  // Recursive because building a reference, for one, calls Encoder again for its element on the
  // same thread. Other threads wait until the whole build is done and so never get a forward
  // without a target from the map.
  std::lock_guard<std::recursive_mutex> lock(mu);
  auto it = encoders.find(t);
  if (it != encoders.end()) return it->second;
  auto forward = std::make_shared<ForwardEncoder>();
  encoders[t] = forward;
  EncoderPtr e = MakeEncoder(t);
  // Each wrapper takes the result of the one before: extensions A then B give B(A(codec)).
  for (const auto& ext : Extensions()) {
    if (EncoderPtr w = ext->WrapEncoder(t, e)) e = std::move(w);
  }
  // The target is the wrapped codec, so recursive uses pass through the wrappers too. The map
  // entry set next keeps it alive.
  forward->target = e.get();
  encoders[t] = e;
  return e;
}

DecoderPtr JsonCodec::Impl::Decoder(const Type* t) {
  // Same scheme as Encoder: the lock is held through nested builds, and the forward is cached
  // before MakeDecoder so that a type reached again from inside itself ends the recursion.
  std::lock_guard<std::recursive_mutex> lock(mu);
  auto it = decoders.find(t);
  if (it != decoders.end()) return it->second;
  auto forward = std::make_shared<ForwardDecoder>();
  decoders[t] = forward;
  DecoderPtr d = MakeDecoder(t);
  for (const auto& ext : Extensions()) {
    if (DecoderPtr w = ext->WrapDecoder(t, d)) d = std::move(w);
  }
  forward->target = d.get();
  decoders[t] = d;
  return d;
}

// The two directions are written out apart: their cases differ in the form
// capability each needs, in bytes and in map keys, and side by side each
// reads as the order in which a type's codec is chosen.
EncoderPtr JsonCodec::Impl::MakeEncoder(const Type* t) {
  for (const auto& ext : Extensions()) {
    if (EncoderPtr e = ext->MakeEncoder(t)) return e;
  }
  if (EncoderPtr e = FindRegistered(&Registrations::encoders, t, NewRefEncoder)) return e;
  const bool html = Html(this);
  // Tested before the form capabilities, so an instant is not written through a JSON or text form
  // it may carry.
  if (t->IsInstant()) return NewInstantCodec();
  // A form counts only if it has the function for this direction. A type with just unmarshal falls
  // through and is written by its text form or its kind.
  if (const JsonForm* jf = t->Get<JsonForm>(kJsonFormCapability); jf && jf->marshal) {
    return NewJsonFormCodec(jf, t);
  }
  if (const TextForm* tf = t->Get<TextForm>(kTextFormCapability); tf && tf->marshal) {
    return NewTextFormCodec(tf, t, html);
  }
  // Null for kinds that are not scalars, which the switch then handles.
  if (EncoderPtr e = NewScalarCodec(t->kind(), html)) return e;
  switch (t->kind()) {
    case Kind::kList: return MakeListEncoder(this, t);
    case Kind::kArray: return MakeArrayEncoder(this, t);
    case Kind::kMap: return MakeMapEncoder(this, t);
    case Kind::kRecord: return MakeRecordEncoder(this, t);
    case Kind::kReference: return NewRefEncoder(t, Encoder(t->Elem()));
    case Kind::kDynamic: return NewAnyEncoder(this);
    default: return NewUnsupportedCodec(t);  // scalars are handled above
  }
}

DecoderPtr JsonCodec::Impl::MakeDecoder(const Type* t) {
  for (const auto& ext : Extensions()) {
    if (DecoderPtr d = ext->MakeDecoder(t)) return d;
  }
  if (DecoderPtr d = FindRegistered(&Registrations::decoders, t, NewRefDecoder)) return d;
  const bool html = Html(this);
  if (t->IsInstant()) return NewInstantCodec();
  // Chosen independently of encoding: a type with only marshal is written by its form but read by
  // the later cases.
  if (const JsonForm* jf = t->Get<JsonForm>(kJsonFormCapability); jf && jf->unmarshal) {
    return NewJsonFormCodec(jf, t);
  }
  if (const TextForm* tf = t->Get<TextForm>(kTextFormCapability); tf && tf->unmarshal) {
    return NewTextFormCodec(tf, t, html);
  }
  if (DecoderPtr d = NewScalarCodec(t->kind(), html)) return d;
  switch (t->kind()) {
    case Kind::kList: return MakeListDecoder(this, t);
    case Kind::kArray: return MakeArrayDecoder(this, t);
    case Kind::kMap: return MakeMapDecoder(this, t);
    case Kind::kRecord: return MakeRecordDecoder(this, t);
    case Kind::kReference: return NewRefDecoder(t, Decoder(t->Elem()));
    case Kind::kDynamic: return NewAnyDecoder(this);
    default: return NewUnsupportedCodec(t);  // scalars are handled above
  }
}

// --- JsonCodec -----------------------------------------------------------------

JsonCodec::JsonCodec(CodecOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>(this)) {}

// Frees only idle readers and writers; those on loan must be returned before the codec is
// destroyed.
JsonCodec::~JsonCodec() {
  for (JsonReader* r : impl_->readers) delete r;
  for (JsonWriter* w : impl_->writers) delete w;
}

// The codec's cache owns the result, so the pointer must not be used after the JsonCodec is gone.
const CodecEncoder* JsonCodec::EncoderOf(const Type* type) const { return impl_->Encoder(type).get(); }
const CodecDecoder* JsonCodec::DecoderOf(const Type* type) const { return impl_->Decoder(type).get(); }

void JsonCodec::Encode(ConstValueRef value, JsonWriter& w) const {
  if (value.type == nullptr) {
    w.WriteNull();
    return;
  }
  // Nested encoders that write values of run-time types (WriteValue) must
  // use this configuration, so a writer without an owner gets it meanwhile.
  const bool adopt = w.codec() == nullptr;
  if (adopt) w.set_codec(this);
  impl_->CachedEncoder(impl_->top_encoder, value.type)->Encode(value.ptr, w);
  // Only the call that lent its codec takes it back. A nested WriteValue finds the codec set and
  // leaves it in place for the outer call.
  if (adopt) w.set_codec(nullptr);
}

ErrorOr<std::string> JsonCodec::Marshal(ConstValueRef value) const {
  JsonWriter* w = BorrowWriter();
  Encode(value, *w);
  // Error and text are copied out before ReturnWriter, which resets the writer and may delete it.
  Error err = w->error();
  std::string out;
  if (!err) out = w->buffer();
  ReturnWriter(w);
  if (err) return err;
  return out;
}

void JsonCodec::Decode(JsonReader& r, ValueRef value) const {
  if (value.type == nullptr) {
    r.ReportError("ReadVal", "can only unmarshal into a typed value");
    return;
  }
  // WhatIsNext has to run first, since it is what looks at the input. Empty input gets its own
  // message here; other invalid input goes on to the decoder.
  if (r.WhatIsNext() == ValueType::kInvalid && r.error() == jsonio::EndOfInput()) {
    r.ReportError("ReadVal", "unexpected end of JSON input");
    return;
  }
  const bool adopt = r.codec() == nullptr;
  if (adopt) r.set_codec(this);
  impl_->CachedDecoder(impl_->top_decoder, value.type)->Decode(value.ptr, r);
  if (adopt) r.set_codec(nullptr);
}

Error JsonCodec::Unmarshal(std::string_view json, ValueRef value) const {
  JsonReader* r = BorrowReader(json);
  Decode(*r, value);
  // Checked only after a successful decode, so the first error is kept. Reading a number from "1
  // 2" stops after 1 and fails here because of the 2.
  if (!r->failed() && !r->AtEnd()) {
    r->ReportError("Unmarshal", "there are bytes left after unmarshal");
  }
  Error err = r->failed() ? r->error() : Error();
  ReturnReader(r);
  return err;
}

JsonReader* JsonCodec::BorrowReader(std::string_view bytes) const {
  JsonReader* r = nullptr;
  {
    std::lock_guard<std::mutex> lock(impl_->pool_mu);
    if (!impl_->readers.empty()) {
      r = impl_->readers.back();
      impl_->readers.pop_back();
    }
  }
  if (r == nullptr) r = new JsonReader();
  // Set on every loan, so nothing a previous borrower changed carries over.
  r->set_codec(this);
  r->set_max_depth(options_.max_depth);
  r->SetAttachment(Attachment());
  r->ResetBytes(bytes);
  return r;
}

void JsonCodec::ReturnReader(JsonReader* r) const {
  if (r == nullptr) return;
  // Cleared before pooling, so an idle reader does not hold on to the caller's attachment, error
  // or input. Once pushed, another thread may take it at once, so it must not be touched after
  // that.
  r->SetAttachment(Attachment());
  r->SetError(Error());
  r->ResetBytes(std::string_view());
  {
    std::lock_guard<std::mutex> lock(impl_->pool_mu);
    // With 64 already idle, the reader is deleted instead, after the lock is released.
    if (impl_->readers.size() < kMaxPooled) {
      impl_->readers.push_back(r);
      return;
    }
  }
  delete r;
}

JsonWriter* JsonCodec::BorrowWriter() const {
  JsonWriter* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(impl_->pool_mu);
    if (!impl_->writers.empty()) {
      w = impl_->writers.back();
      impl_->writers.pop_back();
    }
  }
  if (w == nullptr) w = new JsonWriter();
  w->Reset();
  w->set_codec(this);
  w->set_indent_step(options_.indent_step);
  return w;
}

void JsonCodec::ReturnWriter(JsonWriter* w) const {
  if (w == nullptr) return;
  w->Reset();
  {
    std::lock_guard<std::mutex> lock(impl_->pool_mu);
    if (impl_->writers.size() < kMaxPooled) {
      impl_->writers.push_back(w);
      return;
    }
  }
  delete w;
}

const JsonCodec& DefaultCodec() {
  // Never deleted, so it can still be used during static destruction.
  static const JsonCodec* codec = [] {
    CodecOptions o;
    o.escape_html = true;
    return new JsonCodec(std::move(o));
  }();
  return *codec;
}

void ReadValue(JsonReader& r, ValueRef value) {
  // A reader already tied to a codec keeps that configuration for nested values; otherwise Decode
  // lends it the default one for the length of the call.
  const JsonCodec* c = r.codec() != nullptr ? r.codec() : &DefaultCodec();
  c->Decode(r, value);
}

void WriteValue(JsonWriter& w, ConstValueRef value) {
  const JsonCodec* c = w.codec() != nullptr ? w.codec() : &DefaultCodec();
  c->Encode(value, w);
}

}  // namespace sorvik::json
