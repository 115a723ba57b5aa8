// Not for other packages: what the codec's source files share. codec.cc
// builds the tree of encoders and decoders (the dispatch by kind) and runs
// JsonCodec; scalars.cc, containers.cc, maps.cc and records.cc hold the
// codecs of each kind of type.
//
// Every codec's Encode and Decode is a virtual call already, so the split
// costs the hot path nothing; the small helpers the codecs call per value
// are inline here.
#ifndef SORVIK_CORE_JSON_JSON_INTERNAL_H_
#define SORVIK_CORE_JSON_JSON_INTERNAL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/json.h"
#include "core/types/types.h"

namespace sorvik::json {

struct JsonCodec::Impl {
  explicit Impl(const JsonCodec* c) : codec(c) {}

  EncoderPtr Encoder(const Type* t);
  DecoderPtr Decoder(const Type* t);
  EncoderPtr MakeEncoder(const Type* t);
  DecoderPtr MakeDecoder(const Type* t);
  std::vector<std::shared_ptr<CodecExtension>> Extensions();

  // Lock-free lookups for values whose type is known only at run time
  // (top-level calls, dynamic values): a one-entry cache per call site,
  // pointing at a per-type memo that lives as long as the codec.
  struct EncoderMemo {
    const Type* type;
    EncoderPtr encoder;
  };
  struct DecoderMemo {
    const Type* type;
    DecoderPtr decoder;
  };
  const CodecEncoder* CachedEncoder(std::atomic<const EncoderMemo*>& slot, const Type* t) {
    return Cached(slot, encoder_memos, t, [&] { return Encoder(t); })->encoder.get();
  }
  const CodecDecoder* CachedDecoder(std::atomic<const DecoderMemo*>& slot, const Type* t) {
    return Cached(slot, decoder_memos, t, [&] { return Decoder(t); })->decoder.get();
  }
  // The memo of `t` (made by `make` once), left in `slot` for the next call.
  template <typename Memo, typename Make>
  const Memo* Cached(std::atomic<const Memo*>& slot, std::unordered_map<const Type*, std::unique_ptr<Memo>>& memos,
                     const Type* t, Make make) {
    const Memo* m = slot.load(std::memory_order_acquire);
    if (m == nullptr || m->type != t) {
      std::lock_guard<std::recursive_mutex> lock(mu);
      auto& memo = memos[t];
      if (!memo) memo.reset(new Memo{t, make()});
      m = memo.get();
      slot.store(m, std::memory_order_release);
    }
    return m;
  }

  const JsonCodec* codec;
  std::recursive_mutex mu;  // building may recurse through extensions
  std::unordered_map<const Type*, std::unique_ptr<EncoderMemo>> encoder_memos;
  std::unordered_map<const Type*, std::unique_ptr<DecoderMemo>> decoder_memos;
  std::atomic<const EncoderMemo*> top_encoder{nullptr};
  std::atomic<const DecoderMemo*> top_decoder{nullptr};
  std::unordered_map<const Type*, EncoderPtr> encoders;
  std::unordered_map<const Type*, DecoderPtr> decoders;

  std::mutex pool_mu;
  std::vector<JsonReader*> readers;
  std::vector<JsonWriter*> writers;
};

namespace codec_internal {

// The registrations of RegisterExtension, RegisterTypeEncoder and
// RegisterTypeDecoder, for every codec of the process.
struct Registrations {
  std::mutex mu;
  std::vector<std::shared_ptr<CodecExtension>> extensions;
  std::unordered_map<const Type*, EncoderPtr> encoders;
  std::unordered_map<const Type*, DecoderPtr> decoders;
};
Registrations& Registered();

inline bool Html(const JsonCodec::Impl* impl) { return impl->codec->options().escape_html; }

// std::string::assign takes a general replace path (it must allow for
// overlap); clear-and-append is a plain copy into the existing capacity, and
// grows by exactly what is needed.
inline void AssignText(std::string& dst, std::string_view src) {
  dst.clear();
  dst.append(src.data(), src.size());
}

inline void WriteText(JsonWriter& w, std::string_view s, bool html) {
  if (html) {
    w.WriteStringEscapeHTML(s);
  } else {
    w.WriteString(s);
  }
}

// --- scalars.cc: codecs that serve both directions ---

class TwoWayCodec : public CodecEncoder, public CodecDecoder {};
using TwoWayPtr = std::shared_ptr<TwoWayCodec>;

// Booleans, sized integers, floats and texts; null for any other kind.
TwoWayPtr NewScalarCodec(Kind kind, bool html);
// RFC 3339 texts.
TwoWayPtr NewInstantCodec();
// A type's own JSON form or text form; either direction may be missing, and
// is then reported as unsupported.
TwoWayPtr NewJsonFormCodec(const JsonForm* form, const Type* type);
TwoWayPtr NewTextFormCodec(const TextForm* form, const Type* type, bool html);
// Types the codec cannot represent (e.g. maps with boolean keys).
TwoWayPtr NewUnsupportedCodec(const Type* type);

// --- containers.cc: lists, arrays, references and dynamic values ---

// Lists of unnamed bytes are base64 texts; their decoder also reads null and
// arrays of numbers.
EncoderPtr MakeListEncoder(JsonCodec::Impl* impl, const Type* t);
DecoderPtr MakeListDecoder(JsonCodec::Impl* impl, const Type* t);
EncoderPtr MakeArrayEncoder(JsonCodec::Impl* impl, const Type* t);
DecoderPtr MakeArrayDecoder(JsonCodec::Impl* impl, const Type* t);
// A reference `t` followed to the codec of what it points to.
EncoderPtr NewRefEncoder(const Type* t, EncoderPtr target);
DecoderPtr NewRefDecoder(const Type* t, DecoderPtr target);
// Dynamic values: coded by the type they hold, looked up per value.
EncoderPtr NewAnyEncoder(JsonCodec::Impl* impl);
DecoderPtr NewAnyDecoder(JsonCodec::Impl* impl);

// --- maps.cc ---

// By key kind: texts, integers, types with a text form, or keys an extension
// codes; other keys are unsupported.
EncoderPtr MakeMapEncoder(JsonCodec::Impl* impl, const Type* t);
DecoderPtr MakeMapDecoder(JsonCodec::Impl* impl, const Type* t);

// --- records.cc ---

// Fields bound by their tags and the extensions' OnStruct, embedded records
// lifted, names owned by Go's rules.
EncoderPtr MakeRecordEncoder(JsonCodec::Impl* impl, const Type* t);
DecoderPtr MakeRecordDecoder(JsonCodec::Impl* impl, const Type* t);

}  // namespace codec_internal
}  // namespace sorvik::json

#endif  // SORVIK_CORE_JSON_JSON_INTERNAL_H_
