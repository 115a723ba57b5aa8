/*
 * Turns values whose type is described at run time into JSON text and back. For a type asked for,
 * Impl builds a codec once, from extensions, registrations, the type's own forms and its kind, and
 * keeps it; a forwarding entry made before the build lets recursive types refer to themselves. A
 * top-level call finds its codec through a small lock-free cache, and nested codecs then work on
 * the caller's JsonReader or JsonWriter, which also carries the error. Readers and writers are
 * pooled and must be returned before the codec is destroyed. Registrations affect only types a
 * codec has not built yet.
 */
#include "core/json/json.h"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/instant/instant.h"
#include "core/strings/strings.h"
#include "core/text/text.h"

namespace sorvik::json {

// --- Extension defaults --------------------------------------------------------

EncoderPtr CodecExtension::MakeEncoder(const Type*) { return nullptr; }
// A null result from a Make hook means no opinion: Impl goes on to the next extension and then to
// the built-in rules, so an extension overrides only the hooks it needs.
DecoderPtr CodecExtension::MakeDecoder(const Type*) { return nullptr; }
EncoderPtr CodecExtension::MakeKeyEncoder(const Type*) { return nullptr; }
DecoderPtr CodecExtension::MakeKeyDecoder(const Type*) { return nullptr; }
// The Wrap hooks run after a codec has been made and may return another one around it. Handing
// back the argument leaves the codec unchanged, and Impl treats null the same way.
EncoderPtr CodecExtension::WrapEncoder(const Type*, EncoderPtr encoder) { return encoder; }
DecoderPtr CodecExtension::WrapDecoder(const Type*, DecoderPtr decoder) { return decoder; }
void CodecExtension::OnStruct(RecordBindings&) {}

// --- Process-wide registrations -------------------------------------------------

namespace {

// State shared by the codecs of the process; mu guards the three containers. It is not recursive,
// so no code may build a codec or call Extensions() while holding it.
struct Registrations {
  std::mutex mu;
  std::vector<std::shared_ptr<CodecExtension>> extensions;
  std::unordered_map<const Type*, EncoderPtr> encoders;
  std::unordered_map<const Type*, DecoderPtr> decoders;
};

Registrations& Registered() {
  static auto* r = new Registrations;
  return *r;
}

}  // namespace

// Extensions are kept in registration order, which is also the order in which their hooks run. A
// codec reads the list while it builds a type, so types it has already built do not change.
void RegisterExtension(std::shared_ptr<CodecExtension> extension) {
  Registrations& r = Registered();
  std::lock_guard<std::mutex> lock(r.mu);
  r.extensions.push_back(std::move(extension));
}

// A later call for the same type replaces the earlier encoder, but a codec that has already built
// this type keeps the one it found then.
void RegisterTypeEncoder(const Type* type, EncoderPtr encoder) {
  Registrations& r = Registered();
  std::lock_guard<std::mutex> lock(r.mu);
  r.encoders[type] = std::move(encoder);
}

void RegisterTypeDecoder(const Type* type, DecoderPtr decoder) {
  Registrations& r = Registered();
  std::lock_guard<std::mutex> lock(r.mu);
  r.decoders[type] = std::move(decoder);
}

// --- Codec internals -------------------------------------------------------------

struct JsonCodec::Impl {
  explicit Impl(const JsonCodec* c) : codec(c) {}

  // Encoder and Decoder look a type up and build it when needed. MakeEncoder and MakeDecoder
  // choose the codec and must be reached through them, since the guard against endless recursion
  // sits there.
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
  // Returns the encoder for t. If slot's memo is for t, one atomic load is enough; otherwise the
  // memo is found or made under mu and slot is pointed at it. Threads that alternate types on one
  // slot overwrite each other's entry, which costs speed but not correctness, as each goes on with
  // its own m.
  const CodecEncoder* CachedEncoder(std::atomic<const EncoderMemo*>& slot, const Type* t) {
    const EncoderMemo* m = slot.load(std::memory_order_acquire);
    if (m == nullptr || m->type != t) {
      std::lock_guard<std::recursive_mutex> lock(mu);
      // Encoder(t) can run extension code that comes back here and adds memos. The reference
      // survives that, because unordered_map does not move its elements when it grows; a flat map
      // would.
      auto& memo = encoder_memos[t];
      if (!memo) memo.reset(new EncoderMemo{t, Encoder(t)});
      m = memo.get();
      // The release store pairs with the acquire load above, so a thread that sees the pointer
      // also sees the finished memo behind it.
      slot.store(m, std::memory_order_release);
    }
    return m->encoder.get();
  }
  // Works as CachedEncoder does, with its own slots and memos. Memos are not removed before the
  // codec goes away, so a pointer in a slot stays valid while the codec lives.
  const CodecDecoder* CachedDecoder(std::atomic<const DecoderMemo*>& slot, const Type* t) {
    const DecoderMemo* m = slot.load(std::memory_order_acquire);
    if (m == nullptr || m->type != t) {
      std::lock_guard<std::recursive_mutex> lock(mu);
      auto& memo = decoder_memos[t];
      if (!memo) memo.reset(new DecoderMemo{t, Decoder(t)});
      m = memo.get();
      slot.store(m, std::memory_order_release);
    }
    return m->decoder.get();
  }

  const JsonCodec* codec;
  std::recursive_mutex mu;  // building may recurse through extensions
  std::unordered_map<const Type*, std::unique_ptr<EncoderMemo>> encoder_memos;
  std::unordered_map<const Type*, std::unique_ptr<DecoderMemo>> decoder_memos;
  std::atomic<const EncoderMemo*> top_encoder{nullptr};
  std::atomic<const DecoderMemo*> top_decoder{nullptr};
  // Finished codecs by type, and forwarding ones for types still being built. These tables keep
  // alive the codecs that raw pointers elsewhere refer to.
  std::unordered_map<const Type*, EncoderPtr> encoders;
  std::unordered_map<const Type*, DecoderPtr> decoders;

  std::mutex pool_mu;
  std::vector<JsonReader*> readers;
  std::vector<JsonWriter*> writers;
};

namespace {

constexpr size_t kMaxPooled = 64;

bool Html(const JsonCodec::Impl* impl) { return impl->codec->options().escape_html; }

// std::string::assign takes a general replace path (it must allow for
// overlap); clear-and-append is a plain copy into the existing capacity, and
// grows by exactly what is needed.
inline void AssignText(std::string& dst, std::string_view src) {
  dst.clear();
  dst.append(src.data(), src.size());
}

void WriteText(JsonWriter& w, std::string_view s, bool html) {
  if (html) {
    w.WriteStringEscapeHTML(s);
  } else {
    w.WriteString(s);
  }
}

// Stands in for an encoder while its type is being built, so recursive
// types can refer to themselves.
class ForwardEncoder : public CodecEncoder {
 public:
  bool IsEmpty(const void* v) const override { return target->IsEmpty(v); }
  void Encode(const void* v, JsonWriter& w) const override { target->Encode(v, w); }
  // Set by Impl::Encoder once the real encoder is ready and null until then, so nothing may encode
  // through this object during the build. It is a plain pointer because the real encoder can own
  // this object, and an owning pointer back would form a cycle.
  const CodecEncoder* target = nullptr;
};

class ForwardDecoder : public CodecDecoder {
 public:
  void Decode(void* v, JsonReader& r) const override { target->Decode(v, r); }
  const CodecDecoder* target = nullptr;
};

// --- Scalars ---

class BoolCodec : public CodecEncoder, public CodecDecoder {
 public:
  bool IsEmpty(const void* v) const override { return !*static_cast<const bool*>(v); }
  void Encode(const void* v, JsonWriter& w) const override { w.WriteBool(*static_cast<const bool*>(v)); }
  // The value is stored only after a successful read, so malformed input leaves the old one. The
  // number and text codecs below follow the same pattern.
  void Decode(void* v, JsonReader& r) const override {
    // Null leaves the value as it is.
    if (r.ReadNull()) return;
    bool b = r.ReadBool();
    if (!r.failed()) *static_cast<bool*>(v) = b;
  }
};

// Picks the reader's call for the width of T, so a narrow integer is read by the function for that
// very width. int64_t and uint64_t reach the last two branches, which tell them apart by sign.
template <class T>
T ReadIntegerOf(JsonReader& r) {
  if constexpr (std::is_same_v<T, int8_t>) return r.ReadInt8();
  else if constexpr (std::is_same_v<T, int16_t>) return r.ReadInt16();
  else if constexpr (std::is_same_v<T, int32_t>) return r.ReadInt32();
  else if constexpr (std::is_same_v<T, uint8_t>) return r.ReadUint8();
  else if constexpr (std::is_same_v<T, uint16_t>) return r.ReadUint16();
  else if constexpr (std::is_same_v<T, uint32_t>) return r.ReadUint32();
  else if constexpr (std::is_signed_v<T>) return static_cast<T>(r.ReadInt64());
  else return static_cast<T>(r.ReadUint64());
}

template <class T>
class IntCodec : public CodecEncoder, public CodecDecoder {
 public:
  bool IsEmpty(const void* v) const override { return *static_cast<const T*>(v) == 0; }
  void Encode(const void* v, JsonWriter& w) const override {
    if constexpr (std::is_signed_v<T>) {
      w.WriteInt64(static_cast<int64_t>(*static_cast<const T*>(v)));
    } else {
      w.WriteUint64(static_cast<uint64_t>(*static_cast<const T*>(v)));
    }
  }
  void Decode(void* v, JsonReader& r) const override {
    // Null leaves the value as it is.
    if (r.ReadNull()) return;
    T x = ReadIntegerOf<T>(r);
    if (!r.failed()) *static_cast<T*>(v) = x;
  }
};

template <class T>
class FloatCodec : public CodecEncoder, public CodecDecoder {
 public:
  bool IsEmpty(const void* v) const override { return *static_cast<const T*>(v) == 0; }
  void Encode(const void* v, JsonWriter& w) const override {
    // A float has a writer call of its own: widened to double first, 0.1f would print as
    // 0.10000000149011612.
    if constexpr (sizeof(T) == 4) {
      w.WriteFloat32(*static_cast<const T*>(v));
    } else {
      w.WriteFloat64(*static_cast<const T*>(v));
    }
  }
  void Decode(void* v, JsonReader& r) const override {
    // Null leaves the value as it is.
    if (r.ReadNull()) return;
    T x;
    if constexpr (sizeof(T) == 4) {
      x = r.ReadFloat32();
    } else {
      x = r.ReadFloat64();
    }
    if (!r.failed()) *static_cast<T*>(v) = x;
  }
};

class StringCodec : public CodecEncoder, public CodecDecoder {
 public:
  explicit StringCodec(bool html) : html_(html) {}
  bool IsEmpty(const void* v) const override { return static_cast<const std::string*>(v)->empty(); }
  void Encode(const void* v, JsonWriter& w) const override {
    WriteText(w, *static_cast<const std::string*>(v), html_);
  }
  void Decode(void* v, JsonReader& r) const override {
    // Null leaves the value as it is.
    if (r.ReadNull()) return;
    std::string_view s = r.ReadString();
    if (!r.failed()) AssignText(*static_cast<std::string*>(v), s);
  }

 private:
  bool html_;
};

// --- Instants ---

constexpr int64_t kYear0Unix = -62167219200;     // 0000-01-01T00:00:00Z
constexpr int64_t kYear10000Unix = 253402300800;  // 10000-01-01T00:00:00Z

class InstantCodec : public CodecEncoder, public CodecDecoder {
 public:
  // An instant is not treated as empty, not even the zero one, so omitempty has no effect on
  // instants.
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    const Instant& t = *static_cast<const Instant*>(v);
    int64_t sec = t.Unix();
    // RFC 3339 has four-digit years only; the zone may move the edge a day.
    if (sec < kYear0Unix + 86400 || sec >= kYear10000Unix - 86400) {
      // Reached only below -62167132800 or from 253402214400 seconds on. In between, the year is
      // bound to be within the limits and need not be computed.
      int64_t year = t.Year();
      if (year < 0 || year > 9999) {
        w.SetError(Error::New("Time.MarshalJSON: year outside of range [0,9999]"));
        return;
      }
    }
    t.AppendQuotedRFC3339(w.mutable_buffer(), 9);
  }
  void Decode(void* v, JsonReader& r) const override {
    ValueType next = r.WhatIsNext();
    if (next == ValueType::kNull) {
      r.ReadNull();
      return;
    }
    if (next != ValueType::kString) {
      r.Skip();
      if (!r.failed()) r.ReportError("unmarshalerDecoder", "Time.UnmarshalJSON: input is not a JSON string");
      return;
    }
    std::string_view s = r.ReadString();
    if (r.failed()) return;
    ErrorOr<Instant> t = Instant::ParseRFC3339(s);
    if (!t.ok()) {
      r.ReportError("unmarshalerDecoder", t.error().message());
      return;
    }
    *static_cast<Instant*>(v) = *t;
  }
};

// --- Own JSON form and text form ---

class JsonFormCodec : public CodecEncoder, public CodecDecoder {
 public:
  JsonFormCodec(const JsonForm* form, const Type* type) : form_(form), type_(type) {}
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    if (form_->marshal == nullptr) {
      w.SetError(Errorf("unsupported type: {}", type_->String()));
      return;
    }
    std::string out;
    Error err = form_->marshal(v, &out);
    if (err) {
      w.SetError(err);
      return;
    }
    // One trailing newline is dropped, so a marshal that ends its text like a line, 5 and a
    // newline, does not disturb the surrounding layout. The rest goes out as marshal gave it.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    w.WriteRaw(out);
  }
  void Decode(void* v, JsonReader& r) const override {
    // The whole next value is taken as raw bytes, null included, and left to unmarshal to
    // interpret. The reader is past the value by then, so a failing unmarshal does not leave it in
    // the middle.
    std::string_view raw = r.SkipAndReturnBytes();
    if (r.failed()) return;
    if (form_->unmarshal == nullptr) {
      r.ReportError("unmarshalerDecoder", fmt::format("unsupported type: {}", type_->String()));
      return;
    }
    std::string copy(raw);
    Error err = form_->unmarshal(v, copy);
    if (err) r.ReportError("unmarshalerDecoder", err.message());
  }

 private:
  const JsonForm* form_;
  const Type* type_;
};

class TextFormCodec : public CodecEncoder, public CodecDecoder {
 public:
  TextFormCodec(const TextForm* form, const Type* type, bool html)
      : form_(form), type_(type), html_(html) {}
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    if (form_->marshal == nullptr) {
      w.SetError(Errorf("unsupported type: {}", type_->String()));
      return;
    }
    std::string out;
    Error err = form_->marshal(v, &out);
    if (err) {
      w.SetError(err);
      return;
    }
    WriteText(w, out, html_);
  }
  void Decode(void* v, JsonReader& r) const override {
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      return;
    }
    std::string_view s = r.ReadString();
    if (r.failed()) return;
    if (form_->unmarshal == nullptr) {
      r.ReportError("textUnmarshalerDecoder", fmt::format("unsupported type: {}", type_->String()));
      return;
    }
    std::string copy(s);
    Error err = form_->unmarshal(v, copy);
    if (err) r.ReportError("textUnmarshalerDecoder", err.message());
  }

 private:
  const TextForm* form_;
  const Type* type_;
  bool html_;
};

// Types the codec cannot represent (e.g. maps with boolean keys).
class UnsupportedCodec : public CodecEncoder, public CodecDecoder {
 public:
  // Takes the place of a real codec, so that building a type succeeds and the error appears only
  // when such a value is coded. A record may thus contain such a field; it fails once the field is
  // written or its name turns up in the input.
  explicit UnsupportedCodec(const Type* type) : type_(type) {}
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void*, JsonWriter& w) const override {
    w.SetError(Errorf("unsupported type: {}", type_->String()));
  }
  void Decode(void*, JsonReader& r) const override {
    r.Skip();
    r.ReportError("ReadVal", fmt::format("unsupported type: {}", type_->String()));
  }

 private:
  const Type* type_;
};

// --- Lists and arrays ---

class ListEncoder : public CodecEncoder {
 public:
  ListEncoder(const Type* t, EncoderPtr elem) : ops_(t->list_ops()), elem_size_(t->Elem()->Size()), elem_(std::move(elem)) {}
  bool IsEmpty(const void* v) const override { return ops_.size(v) == 0; }
  void Encode(const void* v, JsonWriter& w) const override {
    size_t n = ops_.size(v);
    if (n == 0) {
      w.WriteEmptyArray();
      return;
    }
    const char* p = static_cast<const char*>(ops_.at(const_cast<void*>(v), 0));
    w.WriteArrayStart();
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) w.WriteMore();
      elem_->Encode(p + i * elem_size_, w);
    }
    w.WriteArrayEnd();
  }

 private:
  ListOps ops_;
  size_t elem_size_;
  EncoderPtr elem_;
};

class ListDecoder : public CodecDecoder {
 public:
  ListDecoder(const Type* t, DecoderPtr elem) : ops_(t->list_ops()), elem_(std::move(elem)) {}
  // Clears first, then appends one element per array item and decodes into it. After malformed
  // input the list holds what was read so far, possibly with a half-filled last element.
  void Decode(void* v, JsonReader& r) const override {
    // The reader takes null for an empty array: the list ends up empty.
    ops_.clear(v);
    bool first = true;
    while (r.ReadArray()) {
      // Skips the smallest growth steps; Go's append grows the same way.
      if (first) ops_.reserve(v, 4);
      first = false;
      elem_->Decode(ops_.append(v), r);
    }
  }

 private:
  ListOps ops_;
  DecoderPtr elem_;
};

class BytesEncoder : public CodecEncoder {
 public:
  bool IsEmpty(const void* v) const override { return static_cast<const std::vector<uint8_t>*>(v)->empty(); }
  void Encode(const void* v, JsonWriter& w) const override {
    const auto& b = *static_cast<const std::vector<uint8_t>*>(v);
    std::string& out = w.mutable_buffer();
    out.push_back('"');
    out += strings::Base64Encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    out.push_back('"');
  }
};

class BytesDecoder : public CodecDecoder {
 public:
  explicit BytesDecoder(DecoderPtr list) : list_(std::move(list)) {}
  void Decode(void* v, JsonReader& r) const override {
    if (r.WhatIsNext() != ValueType::kString) {
      list_->Decode(v, r);  // null, or an array of numbers
      return;
    }
    std::string_view s = r.ReadString();
    if (r.failed()) return;
    ErrorOr<std::string> bytes = strings::Base64Decode(s);
    if (!bytes.ok()) {
      r.ReportError("base64Codec", bytes.error().message());
      return;
    }
    static_cast<std::vector<uint8_t>*>(v)->assign(bytes->begin(), bytes->end());
  }

 private:
  DecoderPtr list_;
};

class ArrayEncoder : public CodecEncoder {
 public:
  ArrayEncoder(const Type* t, EncoderPtr elem) : len_(t->Len()), elem_size_(t->Elem()->Size()), elem_(std::move(elem)) {}
  bool IsEmpty(const void*) const override { return len_ == 0; }
  void Encode(const void* v, JsonWriter& w) const override {
    if (len_ == 0) {
      w.WriteEmptyArray();
      return;
    }
    const char* p = static_cast<const char*>(v);
    w.WriteArrayStart();
    for (size_t i = 0; i < len_; ++i) {
      if (i > 0) w.WriteMore();
      elem_->Encode(p + i * elem_size_, w);
    }
    w.WriteArrayEnd();
  }

 private:
  size_t len_, elem_size_;
  EncoderPtr elem_;
};

class ArrayDecoder : public CodecDecoder {
 public:
  ArrayDecoder(const Type* t, DecoderPtr elem) : type_(t->Elem()), len_(t->Len()), elem_(std::move(elem)) {}
  // i counts the items in the input, not those stored. For length 2, [7] leaves i at 1 and element
  // 1 is reset; [7, 8, 9] skips the 9 and leaves i at 3, so nothing is reset.
  void Decode(void* v, JsonReader& r) const override {
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      return;
    }
    char* p = static_cast<char*>(v);
    size_t i = 0;
    while (r.ReadArray()) {
      if (i < len_) {
        elem_->Decode(p + i * type_->Size(), r);
      } else {
        r.Skip();
      }
      ++i;
    }
    // Without this return, a syntax error would wipe elements that were not reached.
    if (r.failed()) return;
    // Elements the input did not give are reset, as Go does.
    for (; i < len_; ++i) {
      type_->Destroy(p + i * type_->Size());
      type_->Construct(p + i * type_->Size());
    }
  }

 private:
  const Type* type_;
  size_t len_;
  DecoderPtr elem_;
};

// --- Maps ---

enum class KeyMode { kString, kSigned, kUnsigned, kText, kCustom, kUnsupported };

// The order of the tests sets the precedence: an extension's key codec wins, then a string kind is
// used as it is even if it has a text form, then a text form, also for integer kinds, and last the
// integer kinds. Other keys, such as booleans without a text form, are unsupported.
KeyMode KeyModeOf(const Type* key, bool has_custom) {
  if (has_custom) return KeyMode::kCustom;
  Kind k = key->kind();
  if (k == Kind::kString) return KeyMode::kString;
  const TextForm* tf = key->Get<TextForm>(kTextFormCapability);
  if (tf != nullptr) return KeyMode::kText;
  if (IsIntegerKind(k)) return IsSignedKind(k) ? KeyMode::kSigned : KeyMode::kUnsigned;
  return KeyMode::kUnsupported;
}

// Reads the key at the width of its kind, as reading more would touch neighbouring memory. kInt
// and kInt64 share the 64-bit default, so k has to be a signed integer kind.
int64_t LoadSigned(const void* p, Kind k) {
  switch (k) {
    case Kind::kInt8: return *static_cast<const int8_t*>(p);
    case Kind::kInt16: return *static_cast<const int16_t*>(p);
    case Kind::kInt32: return *static_cast<const int32_t*>(p);
    default: return *static_cast<const int64_t*>(p);
  }
}
uint64_t LoadUnsigned(const void* p, Kind k) {
  switch (k) {
    case Kind::kUint8: return *static_cast<const uint8_t*>(p);
    case Kind::kUint16: return *static_cast<const uint16_t*>(p);
    case Kind::kUint32: return *static_cast<const uint32_t*>(p);
    default: return *static_cast<const uint64_t*>(p);
  }
}
// Stores only if v fits the kind: 300 for kInt8 exceeds 127, so the result is false and p is
// unchanged. ParseKey turns false into an error.
bool StoreSigned(void* p, Kind k, int64_t v) {
  switch (k) {
    case Kind::kInt8:
      if (v < INT8_MIN || v > INT8_MAX) return false;
      *static_cast<int8_t*>(p) = static_cast<int8_t>(v);
      return true;
    case Kind::kInt16:
      if (v < INT16_MIN || v > INT16_MAX) return false;
      *static_cast<int16_t*>(p) = static_cast<int16_t>(v);
      return true;
    case Kind::kInt32:
      if (v < INT32_MIN || v > INT32_MAX) return false;
      *static_cast<int32_t*>(p) = static_cast<int32_t>(v);
      return true;
    default: *static_cast<int64_t*>(p) = v; return true;
  }
}
bool StoreUnsigned(void* p, Kind k, uint64_t v) {
  switch (k) {
    case Kind::kUint8:
      if (v > UINT8_MAX) return false;
      *static_cast<uint8_t*>(p) = static_cast<uint8_t>(v);
      return true;
    case Kind::kUint16:
      if (v > UINT16_MAX) return false;
      *static_cast<uint16_t*>(p) = static_cast<uint16_t>(v);
      return true;
    case Kind::kUint32:
      if (v > UINT32_MAX) return false;
      *static_cast<uint32_t*>(p) = static_cast<uint32_t>(v);
      return true;
    default: *static_cast<uint64_t*>(p) = v; return true;
  }
}

class MapEncoder : public CodecEncoder {
 public:
  MapEncoder(const Type* t, KeyMode mode, EncoderPtr key, EncoderPtr value, bool sort, bool html)
      : ops_(t->map_ops()), key_type_(t->Key()), mode_(mode), key_(std::move(key)),
        value_(std::move(value)), sort_(sort), html_(html) {}
  bool IsEmpty(const void* v) const override { return ops_.size(v) == 0; }
  // String keys are written while walking the map. Other keys are first turned into text and
  // collected, since their order in the map need not be the order of their texts: the integers 9
  // and 10 sort as "10", "9".
  void Encode(const void* v, JsonWriter& w) const override {
    if (ops_.size(v) == 0) {
      w.WriteEmptyObject();
      return;
    }
    if (mode_ == KeyMode::kString) {
      // std::map keeps text keys in ascending byte order already.
      struct Ctx {
        const MapEncoder* self;
        JsonWriter* w;
        bool first;
      } ctx{this, &w, true};
      w.WriteObjectStart();
      ops_.for_each(v, &ctx, [](void* c, const void* key, const void* value) {
        Ctx& x = *static_cast<Ctx*>(c);
        if (!x.first) x.w->WriteMore();
        x.first = false;
        x.w->WriteObjectField(*static_cast<const std::string*>(key), x.self->html_);
        x.self->value_->Encode(value, *x.w);
      });
      w.WriteObjectEnd();
      return;
    }
    struct Entry {
      std::string key;  // the key's text, or its JSON text for custom encoders
      // Points into the map being encoded, which must not change until the entries are written.
      const void* value;
    };
    struct Ctx {
      const MapEncoder* self;
      JsonWriter* w;
      std::vector<Entry> entries;
    } ctx{this, &w, {}};
    ops_.for_each(v, &ctx, [](void* c, const void* key, const void* value) {
      Ctx& x = *static_cast<Ctx*>(c);
      x.entries.push_back({x.self->KeyText(key, *x.w), value});
    });
    // KeyText reports trouble on w, so a bad key stops here before any part of the object is
    // written.
    if (w.error()) return;
    if (sort_) {
      std::sort(ctx.entries.begin(), ctx.entries.end(),
                [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }
    w.WriteObjectStart();
    bool first = true;
    for (const Entry& e : ctx.entries) {
      if (!first) w.WriteMore();
      first = false;
      // A custom key's text is already complete JSON, so it goes out raw and the colon, with a
      // space when indenting, is added by hand. WriteObjectField would quote it a second time.
      if (mode_ == KeyMode::kCustom) {
        w.WriteRaw(e.key);
        w.WriteRawByte(':');
        if (w.indent_step() > 0) w.WriteRawByte(' ');
      } else {
        w.WriteObjectField(e.key, html_);
      }
      value_->Encode(e.value, w);
    }
    w.WriteObjectEnd();
  }

 private:
  // Gives the text an entry is sorted and written by. On failure the error is set on w and the
  // returned text is not used, as Encode returns before writing.
  std::string KeyText(const void* key, JsonWriter& w) const {
    switch (mode_) {
      case KeyMode::kSigned: return std::to_string(LoadSigned(key, key_type_->kind()));
      case KeyMode::kUnsigned: return std::to_string(LoadUnsigned(key, key_type_->kind()));
      case KeyMode::kText: {
        const TextForm* tf = key_type_->Get<TextForm>(kTextFormCapability);
        std::string out;
        if (tf->marshal == nullptr) {
          w.SetError(Errorf("unsupported type: {}", key_type_->String()));
        } else if (Error err = tf->marshal(key, &out)) {
          w.SetError(err);
        }
        return out;
      }
      case KeyMode::kCustom: {
        JsonWriter kw;
        key_->Encode(key, kw);
        if (kw.error()) w.SetError(kw.error());
        return kw.TakeBuffer();
      }
      default: return {};
    }
  }

  MapOps ops_;
  const Type* key_type_;
  KeyMode mode_;
  EncoderPtr key_;
  EncoderPtr value_;
  bool sort_, html_;
};

class MapDecoder : public CodecDecoder {
 public:
  MapDecoder(const JsonCodec::Impl* impl, const Type* t, KeyMode mode, DecoderPtr key, DecoderPtr value)
      : impl_(impl), ops_(t->map_ops()), key_type_(t->Key()), mode_(mode), key_(std::move(key)),
        value_(std::move(value)) {}
  // Only null clears the map here. An object adds to what is already there, so keys the input does
  // not mention stay.
  void Decode(void* v, JsonReader& r) const override {
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      ops_.clear(v);
      return;
    }
    if (mode_ == KeyMode::kString) {
      std::string key;
      std::string_view name;
      while (r.ReadObject(&name)) {
        AssignText(key, name);
        value_->Decode(ops_.insert(v, &key), r);
      }
      return;
    }
    // The key's type is known only at run time, so one scratch key is created here, parsed into
    // for each member and deleted after the loop. A bad key leaves by break, not return, so that
    // Delete still runs.
    void* key = key_type_->New();
    std::string_view name;
    while (r.ReadObject(&name)) {
      if (!ParseKey(name, key, r)) break;
      value_->Decode(ops_.insert(v, key), r);
    }
    key_type_->Delete(key);
  }

 private:
  bool ParseKey(std::string_view name, void* key, JsonReader& r) const {
    Kind k = key_type_->kind();
    switch (mode_) {
      case KeyMode::kSigned: {
        int64_t x = 0;
        // from_chars takes no leading blanks or plus sign, and the pointer check demands that the
        // whole name is used: "12a" stops after two characters and is refused, as is an empty
        // name.
        auto res = std::from_chars(name.data(), name.data() + name.size(), x);
        if (res.ec != std::errc() || res.ptr != name.data() + name.size() || !StoreSigned(key, k, x)) {
          return BadKey(name, r);
        }
        return true;
      }
      case KeyMode::kUnsigned: {
        uint64_t x = 0;
        auto res = std::from_chars(name.data(), name.data() + name.size(), x);
        if (res.ec != std::errc() || res.ptr != name.data() + name.size() || !StoreUnsigned(key, k, x)) {
          return BadKey(name, r);
        }
        return true;
      }
      case KeyMode::kText: {
        const TextForm* tf = key_type_->Get<TextForm>(kTextFormCapability);
        std::string copy(name);
        Error err = tf->unmarshal ? tf->unmarshal(key, copy)
                                  : Errorf("unsupported type: {}", key_type_->String());
        if (err) {
          r.ReportError("ReadMapCB", err.message());
          return false;
        }
        return true;
      }
      case KeyMode::kCustom: {
        // The key decoder expects JSON, but name is the bare text, so it is quoted again and read
        // through a second reader. quoted stays in scope until that reader has been returned.
        JsonWriter quoted;
        quoted.WriteString(name);
        JsonReader* kr = impl_->codec->BorrowReader(quoted.buffer());
        key_->Decode(key, *kr);
        bool ok = !kr->failed();
        // The error is copied before ReturnReader, which clears it.
        if (!ok) r.SetError(kr->error());
        impl_->codec->ReturnReader(kr);
        return ok;
      }
      default: return BadKey(name, r);
    }
  }
  bool BadKey(std::string_view name, JsonReader& r) const {
    r.ReportError("ReadMapCB", fmt::format("cannot unmarshal {} into map key of type {}",
                                           text::Quote(name), key_type_->String()));
    return false;
  }

  const JsonCodec::Impl* impl_;
  MapOps ops_;
  const Type* key_type_;
  KeyMode mode_;
  DecoderPtr key_;
  DecoderPtr value_;
};

// --- References and dynamic values ---

class RefEncoder : public CodecEncoder {
 public:
  RefEncoder(const Type* t, EncoderPtr elem) : get_(t->ref_ops().get), elem_(std::move(elem)) {}
  bool IsEmpty(const void* v) const override { return get_(v) == nullptr; }
  void Encode(const void* v, JsonWriter& w) const override {
    const void* target = get_(v);
    if (target == nullptr) {
      w.WriteNull();
    } else {
      elem_->Encode(target, w);
    }
  }

 private:
  void* (*get_)(const void*);
  EncoderPtr elem_;
};

class RefDecoder : public CodecDecoder {
 public:
  RefDecoder(const Type* t, DecoderPtr elem) : ops_(t->ref_ops()), elem_(std::move(elem)) {}
  // Null resets the reference itself; other input is decoded into the target that allocate
  // returns.
  void Decode(void* v, JsonReader& r) const override {
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      ops_.reset(v);
      return;
    }
    elem_->Decode(ops_.allocate(v), r);
  }

 private:
  RefOps ops_;
  DecoderPtr elem_;
};

class AnyEncoder : public CodecEncoder {
 public:
  explicit AnyEncoder(JsonCodec::Impl* impl) : impl_(impl) {}
  bool IsEmpty(const void* v) const override { return static_cast<const Any*>(v)->empty(); }
  void Encode(const void* v, JsonWriter& w) const override {
    const Any& a = *static_cast<const Any*>(v);
    if (a.empty()) {
      w.WriteNull();
      return;
    }
    impl_->CachedEncoder(last_, a.type())->Encode(a.get(), w);
  }

 private:
  JsonCodec::Impl* impl_;
  // Changed inside the const Encode, possibly by several threads at once, hence mutable and
  // atomic.
  mutable std::atomic<const JsonCodec::Impl::EncoderMemo*> last_{nullptr};
};

// Chooses the stored type from the JSON: std::string, double, bool, a vector or a string-keyed map
// of Any, or empty for null. Numbers take the double path, so integers above 9007199254740992 can
// lose their last digits.
void ReadGeneric(JsonReader& r, Any& out) {
  switch (r.WhatIsNext()) {
    case ValueType::kString: {
      std::string_view s = r.ReadString();
      if (!r.failed()) out.Set<std::string>(std::string(s));
      return;
    }
    case ValueType::kNumber: {
      double d = r.ReadFloat64();
      if (!r.failed()) out.Set<double>(d);
      return;
    }
    case ValueType::kBool: {
      bool b = r.ReadBool();
      if (!r.failed()) out.Set<bool>(b);
      return;
    }
    case ValueType::kNull:
      r.ReadNull();
      out.Reset();
      return;
    case ValueType::kArray: {
      auto& list = out.Set<std::vector<Any>>({});
      while (r.ReadArray()) ReadGeneric(r, list.emplace_back());
      return;
    }
    case ValueType::kObject: {
      // A repeated name finds the same map entry, so {"a":1,"a":"x"} ends with "x".
      auto& map = out.Set<std::map<std::string, Any>>({});
      std::string_view key;
      while (r.ReadObject(&key)) ReadGeneric(r, map[std::string(key)]);
      return;
    }
    case ValueType::kInvalid: r.Skip(); return;
  }
}

class AnyDecoder : public CodecDecoder {
 public:
  explicit AnyDecoder(JsonCodec::Impl* impl) : impl_(impl) {}
  void Decode(void* v, JsonReader& r) const override {
    Any& a = *static_cast<Any*>(v);
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      a.Reset();
      return;
    }
    // An empty Any takes the type the JSON suggests, while a filled one keeps its type and decodes
    // into the value it holds. Input 3 gives a double in the first case and an int64_t if the Any
    // held one.
    if (a.empty()) {
      ReadGeneric(r, a);
      return;
    }
    impl_->CachedDecoder(last_, a.type())->Decode(a.get(), r);
  }

 private:
  JsonCodec::Impl* impl_;
  mutable std::atomic<const JsonCodec::Impl::DecoderMemo*> last_{nullptr};
};

// --- The "string" option ---

bool Quotable(const Type* t) {
  // Looks through one unnamed reference, so a reference to an integer is quotable like the integer
  // itself; a reference to a reference is not.
  if (t->kind() == Kind::kReference && !t->IsNamed()) t = t->Elem();
  Kind k = t->kind();
  return k == Kind::kBool || IsIntegerKind(k) || IsFloatKind(k) || k == Kind::kString;
}

bool IsStringish(const Type* t) {
  if (t->kind() == Kind::kReference && !t->IsNamed()) t = t->Elem();
  return t->kind() == Kind::kString;
}

class StringModeEncoder : public CodecEncoder {
 public:
  StringModeEncoder(const Type* t, EncoderPtr inner, bool html)
      : is_string_(IsStringish(t)), ref_get_(t->kind() == Kind::kReference ? t->ref_ops().get : nullptr),
        inner_(std::move(inner)), html_(html) {}
  bool IsEmpty(const void* v) const override { return inner_->IsEmpty(v); }
  void Encode(const void* v, JsonWriter& w) const override {
    if (ref_get_ != nullptr && ref_get_(v) == nullptr) {
      w.WriteNull();
      return;
    }
    // A string is encoded twice: ab becomes "ab" in the inner writer and then "\"ab\"" in the
    // output. Simply adding quotes, as for numbers, would leave the inner ones unescaped.
    if (is_string_) {
      JsonWriter inner;
      inner_->Encode(v, inner);
      if (inner.error()) w.SetError(inner.error());
      WriteText(w, inner.buffer(), html_);
      return;
    }
    w.WriteRawByte('"');
    inner_->Encode(v, w);
    w.WriteRawByte('"');
  }

 private:
  bool is_string_;
  void* (*ref_get_)(const void*);
  EncoderPtr inner_;
  bool html_;
};

class StringModeDecoder : public CodecDecoder {
 public:
  StringModeDecoder(const JsonCodec::Impl* impl, const Type* t, DecoderPtr inner)
      : impl_(impl), type_(t), inner_(std::move(inner)) {}
  void Decode(void* v, JsonReader& r) const override {
    ValueType next = r.WhatIsNext();
    if (next == ValueType::kNull) {
      inner_->Decode(v, r);
      return;
    }
    if (next != ValueType::kString) {
      r.Skip();
      if (!r.failed()) {
        r.ReportError("stringModeDecoder", fmt::format("expects a quoted value for {}", type_->String()));
      }
      return;
    }
    std::string text(r.ReadString());
    if (r.failed()) return;
    JsonReader* sub = impl_->codec->BorrowReader(text);
    inner_->Decode(v, *sub);
    // AtEnd makes sure the quoted text is one value and nothing more: "12" passes, "12 3" does
    // not. Both answers are taken before the reader goes back and is reset.
    bool ok = !sub->failed() && sub->AtEnd();
    impl_->codec->ReturnReader(sub);
    if (!ok) {
      r.ReportError("stringModeDecoder",
                    fmt::format("invalid use of ,string struct tag, trying to unmarshal {} into {}",
                                text::Quote(text), type_->String()));
    }
  }

 private:
  const JsonCodec::Impl* impl_;
  const Type* type_;
  DecoderPtr inner_;
};

// --- Records ---

// How to reach a (possibly lifted) field from the record being coded.
struct Step {
  size_t offset;
  const RefOps* deref;  // set when the step lands on a reference to follow
};

// The path from a record to a field. A field of the record itself is one step at a fixed offset,
// which simple and offset short-cut; a lifted field has one step per embedding level and one for
// itself.
struct Access {
  std::vector<Step> steps;
  bool simple = true;
  size_t offset = 0;

  // Must run after each change to steps, since Get and Reach rely on simple without looking at
  // them.
  void Finish() {
    simple = steps.size() == 1 && steps[0].deref == nullptr;
    offset = simple ? steps[0].offset : 0;
  }
  // Null when an embedded reference on the way is missing.
  const void* Get(const void* base) const {
    if (simple) return static_cast<const char*>(base) + offset;
    const void* p = base;
    // With the steps {8, reference} and {16, none}, p becomes base + 8, then the target stored
    // there, then that target + 16.
    for (const Step& s : steps) {
      p = static_cast<const char*>(p) + s.offset;
      if (s.deref != nullptr) {
        p = s.deref->get(p);
        if (p == nullptr) return nullptr;
      }
    }
    return p;
  }
  // Allocates embedded references on the way.
  void* Reach(void* base) const {
    if (simple) return static_cast<char*>(base) + offset;
    // RecordDecoder calls this only for a member it has matched, so an embedded reference stays
    // null if none of its fields occur in the input.
    void* p = base;
    for (const Step& s : steps) {
      p = static_cast<char*>(p) + s.offset;
      if (s.deref != nullptr) p = s.deref->allocate(p);
    }
    return p;
  }
};

// A field after all hooks ran and the tag options were applied.
struct BoundField {
  FieldBinding binding;
  bool omitempty = false;
  bool tagged = false;  // its JSON name comes from the tag
  Access access;
};

// A field that is not exported gets no names, which keeps it out of both builders, while hooks can
// still see it and give it some.
std::vector<std::string> FieldNames(const RecordField& f, std::string_view tag_name) {
  if (!f.exported) return {};
  return {tag_name.empty() ? f.name : std::string(tag_name)};
}

// "id,omitempty" gives "id", and a tag without a comma is the name as a whole. An empty result
// means the tag names nothing.
std::string_view TagName(std::string_view tag) { return tag.substr(0, tag.find(',')); }

// Looks only behind the first comma, so a field named "string" does not switch that option on. For
// "id,omitempty,string", the first pass compares "omitempty" and the second "string".
bool HasOption(std::string_view tag, std::string_view option) {
  size_t comma = tag.find(',');
  while (comma != std::string_view::npos) {
    tag.remove_prefix(comma + 1);
    comma = tag.find(',');
    if (tag.substr(0, comma) == option) return true;
  }
  return false;
}

// Compares the index paths element by element, which gives declaration order with lifted fields at
// the place of their embedded record: {0}, {1, 0}, {1, 1}, {2}.
bool LevelsLess(const BoundField& a, const BoundField& b) {
  return a.binding.levels < b.binding.levels;
}

// The index of the field that owns `name` by Go's rules, or -1.
int Dominant(const std::vector<BoundField>& fields, const std::vector<int>& candidates) {
  // Only the candidates at the smallest depth compete. One alone wins; among several, a single
  // tagged one wins; otherwise the name belongs to nobody. Depths 1, 2, 2 give the first field,
  // while two untagged fields at depth 1 give -1 and the name is dropped.
  size_t depth = std::numeric_limits<size_t>::max();
  for (int i : candidates) depth = std::min(depth, fields[i].binding.levels.size());
  int found = -1, count = 0, tagged = -1, tagged_count = 0;
  for (int i : candidates) {
    if (fields[i].binding.levels.size() != depth) continue;
    found = i;
    ++count;
    if (fields[i].tagged) {
      tagged = i;
      ++tagged_count;
    }
  }
  if (count == 1) return found;
  if (tagged_count == 1) return tagged;
  return -1;
}

// A text field's value seen through its layout.
struct TextView {
  const std::string* text;
  bool exists;

  // A negative exists_offset means the text has no presence flag and counts as present; otherwise
  // the byte at that offset is the flag. text points into the value, so a view must not outlive
  // it.
  TextView(const TextLayout& layout, const void* value)
      : text(reinterpret_cast<const std::string*>(static_cast<const char*>(value) + layout.text_offset)),
        exists(layout.exists_offset < 0 ||
               *(static_cast<const char*>(value) + layout.exists_offset) != 0) {}
};

// Writes the fields in the order given. Compact output uses keys prepared at build time, while
// indented output goes through the writer's layout calls. The rules on what to leave out are
// spelled out in both paths and have to be changed together.
class RecordEncoder : public CodecEncoder {
 public:
  struct Field {
    std::string name;
    std::string key;  // `,"name":`, escaped: the separator and the name in one write
    EncoderPtr encoder;
    bool omitempty;
    Access access;
    std::optional<TextLayout> text;  // the encoder's plain-text layout, if any
  };
  RecordEncoder(std::vector<Field> fields, bool html) : fields_(std::move(fields)), html_(html) {
    for (Field& f : fields_) f.text = f.encoder->PlainText();
  }

  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    if (w.indent_step() > 0) {
      EncodeIndented(v, w);
      return;
    }
    w.WriteRawByte('{');
    bool first = true;
    for (const Field& f : fields_) {
      const void* p = f.access.Get(v);
      // A lifted field below a null embedded reference has no address and is left out, with or
      // without omitempty.
      if (p == nullptr) continue;
      if (f.text) {
        // Most fields of log events: written here rather than through the
        // encoder, which would do the same.
        const TextView t(*f.text, p);
        if (f.omitempty && (!t.exists || (f.text->blank_is_empty && t.text->empty()))) continue;
        // The stored key starts with a comma, so the first member written drops one byte: ,"id":
        // becomes "id":. first turns false only when something is written, so skipped fields do
        // not leave a stray comma.
        w.WriteRaw(first ? std::string_view(f.key).substr(1) : std::string_view(f.key));
        first = false;
        if (t.exists) {
          w.WriteString(*t.text);
        } else {
          w.WriteNull();
        }
        continue;
      }
      if (f.omitempty && f.encoder->IsEmpty(p)) continue;
      w.WriteRaw(first ? std::string_view(f.key).substr(1) : std::string_view(f.key));
      first = false;
      f.encoder->Encode(p, w);
    }
    w.WriteRawByte('}');
  }

 private:
  void EncodeIndented(const void* v, JsonWriter& w) const {
    // Remembered so that an object whose fields were all left out can be cut back to here and
    // written as an empty object, without what WriteObjectStart added.
    size_t mark = w.size();
    w.WriteObjectStart();
    bool first = true;
    for (const Field& f : fields_) {
      const void* p = f.access.Get(v);
      if (p == nullptr || (f.omitempty && f.encoder->IsEmpty(p))) continue;
      if (!first) w.WriteMore();
      first = false;
      w.WriteObjectField(f.name, html_);
      f.encoder->Encode(p, w);
    }
    w.WriteObjectEnd();
    if (first) {
      w.Truncate(mark);
      w.WriteEmptyObject();
    }
  }

  std::vector<Field> fields_;
  bool html_;
};

// Matches members to fields in steps of rising cost: the bytes of the next expected name, that
// name after parsing, then the hash tables. Fields the input does not mention keep their values.
class RecordDecoder : public CodecDecoder {
 public:
  struct Field {
    DecoderPtr decoder;
    Access access;
    std::optional<TextLayout> text;  // the decoder's plain-text layout, if any
  };
  RecordDecoder(std::vector<Field> fields, std::vector<std::pair<std::string, int>> names,
                bool case_sensitive)
      : fields_(std::move(fields)), names_(std::move(names)), case_sensitive_(case_sensitive) {
    for (Field& f : fields_) f.text = f.decoder->PlainText();
    // exact_ maps a name to its position in names_, so that a hit can also move the hint; folded_
    // maps straight to the field. emplace keeps the first entry if two names fold alike.
    for (size_t i = 0; i < names_.size(); ++i) {
      exact_.emplace(names_[i].first, static_cast<int>(i));
      tokens_.push_back(Token(names_[i].first));
    }
    if (!case_sensitive_) {
      for (const auto& [name, index] : names_) folded_.emplace(Fold(name), index);
    }
  }

  void Decode(void* v, JsonReader& r) const override {
    // The reader takes null for an empty object: the record is left as it is.
    std::string_view key;
    // Position in names_ of the member expected next. For the names a, b, c and the input order a,
    // c, b it goes 0, 1, 3, 2, and only c and b need the hash table.
    size_t hint = 0;
    for (;;) {
      int index;
      if (hint < tokens_.size() && !tokens_[hint].empty() && r.ReadObjectToken(tokens_[hint])) {
        // The member expected next, recognised by its bytes alone.
        index = names_[hint++].second;
      } else {
        if (!r.ReadObject(&key)) break;
        index = Find(key, hint);
        if (index < 0) {
          // Unknown members cause no error, but their value has to be consumed before the next
          // name can be read.
          r.Skip();
          continue;
        }
      }
      const Field& f = fields_[index];
      void* p = f.access.Reach(v);
      if (f.text && r.WhatIsNext() == ValueType::kString) {
        // Most fields of log events: read here rather than through the
        // decoder, which would do the same.
        const std::string_view text = r.ReadString();
        char* base = static_cast<char*>(p);
        // Clear-and-append copies into the storage the text already has (a
        // reused record keeps it), where assign takes its general path.
        auto* out = reinterpret_cast<std::string*>(base + f.text->text_offset);
        out->clear();
        out->append(text.data(), text.size());
        if (f.text->exists_offset >= 0) base[f.text->exists_offset] = !r.failed();
        continue;
      }
      f.decoder->Decode(p, r);
    }
  }

 private:
  // `"name":` for a name that JSON writes without escapes; empty otherwise.
  static std::string Token(std::string_view name) {
    // A name with a quote, backslash or control character appears in JSON with escapes, not as its
    // raw bytes. It gets no token, and Decode uses ReadObject for it.
    for (const char c : name) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::string();
    }
    std::string token = "\"";
    token.append(name);
    token.append("\":");
    return token;
  }

  // Lowers ASCII letters only; other bytes, UTF-8 sequences among them, stay as they are.
  static std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  static bool SameName(const std::string& a, std::string_view b) {
    return a.size() == b.size() && internal::EqualBytes(a.data(), b.data(), b.size());
  }

  // Members usually come in field order: try the next one first.
  int Find(std::string_view key, size_t& hint) const {
    if (hint < names_.size() && SameName(names_[hint].first, key)) {
      return names_[hint++].second;
    }
    auto it = exact_.find(absl::string_view(key.data(), key.size()));
    if (it != exact_.end()) {
      // Resumes behind the member just found, so input that leaves out some fields but keeps their
      // order is soon back on the short path.
      hint = static_cast<size_t>(it->second) + 1;
      return names_[it->second].second;
    }
    if (case_sensitive_) return -1;
    auto f = folded_.find(Fold(key));
    return f == folded_.end() ? -1 : f->second;
  }

  std::vector<Field> fields_;
  std::vector<std::pair<std::string, int>> names_;  // in field order
  std::vector<std::string> tokens_;                 // Token of each name
  absl::flat_hash_map<std::string, int> exact_;   // name -> position in names_
  absl::flat_hash_map<std::string, int> folded_;  // folded name -> field
  bool case_sensitive_;
};

// Describes a record: bindings, hooks, tag options, lifted embedded fields.
std::vector<BoundField> Describe(JsonCodec::Impl* impl, const Type* t,
                                 std::vector<const Type*>& chain) {
  const CodecOptions& opts = impl->codec->options();
  RecordBindings rb;
  rb.type = t;
  rb.codec = impl->codec;
  std::vector<BoundField> lifted;
  for (const RecordField& f : t->Fields()) {
    std::string tag = LookupTag(f.tag, opts.tag_key).value_or("");
    // Only the tag "-" alone hides a field; "-," gives it the name "-".
    if (tag == "-") continue;
    std::string_view name = TagName(tag);
    // An embedded field with a name in its tag is an ordinary member. Without one its fields are
    // lifted, but only if it is a record or a reference to one; instants stay members with a codec
    // of their own.
    if (f.embedded && name.empty()) {
      const Type* inner = f.type;
      const RefOps* deref = nullptr;
      if (inner->kind() == Kind::kReference && inner->Elem()->kind() == Kind::kRecord) {
        deref = &inner->ref_ops();
        inner = inner->Elem();
      }
      if (inner->kind() == Kind::kRecord && !inner->IsInstant()) {
        // chain lists the records being expanded, from the outermost down. An embedded type
        // already in it would expand without end, so it is dropped. pop_back lets a sibling field
        // embed the same type again.
        if (std::find(chain.begin(), chain.end(), inner) != chain.end()) continue;
        chain.push_back(inner);
        std::vector<BoundField> inner_fields = Describe(impl, inner, chain);
        chain.pop_back();
        for (BoundField& bf : inner_fields) {
          // Each level puts itself in front, so field 0 inside the embedded field 2 gets the
          // levels {2, 0}, and its first step leads to the embedded record.
          bf.binding.levels.insert(bf.binding.levels.begin(), f.index);
          bf.access.steps.insert(bf.access.steps.begin(), Step{f.offset, deref});
          bf.access.Finish();
          lifted.push_back(std::move(bf));
        }
        continue;
      }
    }
    FieldBinding b;
    b.field = f;
    b.from_names = FieldNames(f, name);
    b.to_names = b.from_names;
    // This recurses into Encoder and Decoder; for a type still under construction they return the
    // forwarding object.
    b.encoder = impl->Encoder(f.type);
    b.decoder = impl->Decoder(f.type);
    b.levels = {f.index};
    rb.fields.push_back(std::move(b));
  }

  // The hooks see the record's own fields, unexported ones included, but not the lifted ones;
  // those went through the hooks when their own record was described.
  for (const auto& ext : impl->Extensions()) ext->OnStruct(rb);

  std::vector<BoundField> out;
  for (FieldBinding& b : rb.fields) {
    BoundField bf;
    // Tag options are applied after the hooks, so string mode wraps whatever codec a hook put in.
    // A hook may also have removed a codec, hence the null checks.
    std::string tag = LookupTag(b.field.tag, opts.tag_key).value_or("");
    bf.tagged = !TagName(tag).empty();
    bf.omitempty = HasOption(tag, "omitempty");
    if (HasOption(tag, "string") && Quotable(b.field.type)) {
      if (b.encoder) b.encoder = std::make_shared<StringModeEncoder>(b.field.type, b.encoder, opts.escape_html);
      if (b.decoder) b.decoder = std::make_shared<StringModeDecoder>(impl, b.field.type, b.decoder);
    }
    bf.access.steps = {Step{b.field.offset, nullptr}};
    bf.access.Finish();
    bf.binding = std::move(b);
    out.push_back(std::move(bf));
  }
  for (BoundField& bf : lifted) out.push_back(std::move(bf));
  // Own and lifted fields were gathered apart; sorting by index path brings them back into
  // declaration order. Fields with equal paths, which a hook can create, keep their relative
  // order.
  std::stable_sort(out.begin(), out.end(), LevelsLess);
  return out;
}

// `,"name":`: the separator and the member's name, escaped.
std::string MemberKey(std::string_view name, bool html) {
  JsonWriter w;
  w.WriteRawByte(',');
  w.WriteObjectField(name, html);
  return w.TakeBuffer();
}

EncoderPtr BuildRecordEncoder(JsonCodec::Impl* impl, const std::vector<BoundField>& fields) {
  bool html = Html(impl);
  // All fields that claim a name are listed, even those without an encoder, so such a field can
  // win a name and thereby keep it out of the output.
  std::unordered_map<std::string, std::vector<int>> by_name;
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const std::string& n : fields[i].binding.to_names) by_name[n].push_back(static_cast<int>(i));
  }
  std::vector<RecordEncoder::Field> out;
  for (size_t i = 0; i < fields.size(); ++i) {
    const BoundField& bf = fields[i];
    if (!bf.binding.encoder) continue;
    for (const std::string& n : bf.binding.to_names) {
      if (Dominant(fields, by_name[n]) != static_cast<int>(i)) continue;
      out.push_back({n, MemberKey(n, html), bf.binding.encoder, bf.omitempty, bf.access, std::nullopt});
    }
  }
  return std::make_shared<RecordEncoder>(std::move(out), html);
}

DecoderPtr BuildRecordDecoder(JsonCodec::Impl* impl, const std::vector<BoundField>& fields) {
  std::unordered_map<std::string, std::vector<int>> by_name;
  for (size_t i = 0; i < fields.size(); ++i) {
    for (const std::string& n : fields[i].binding.from_names) by_name[n].push_back(static_cast<int>(i));
  }
  std::vector<RecordDecoder::Field> out;
  std::vector<std::pair<std::string, int>> names;
  for (size_t i = 0; i < fields.size(); ++i) {
    const BoundField& bf = fields[i];
    if (!bf.binding.decoder) continue;
    bool used = false;
    for (const std::string& n : bf.binding.from_names) {
      if (Dominant(fields, by_name[n]) != static_cast<int>(i)) continue;
      // out.size() is the index the field gets when it is pushed below. It is pushed exactly when
      // at least one name refers to it, so the indexes in names match out.
      names.emplace_back(n, static_cast<int>(out.size()));
      used = true;
    }
    if (used) out.push_back({bf.binding.decoder, bf.access, std::nullopt});
  }
  return std::make_shared<RecordDecoder>(std::move(out), std::move(names),
                                         impl->codec->options().case_sensitive);
}

}  // namespace

std::vector<std::shared_ptr<CodecExtension>> JsonCodec::Impl::Extensions() {
  std::vector<std::shared_ptr<CodecExtension>> all;
  {
    // The list is copied under the lock, so hooks run without holding it and may themselves
    // register things or cause codecs to be built.
    Registrations& reg = Registered();
    std::lock_guard<std::mutex> lock(reg.mu);
    all = reg.extensions;
  }
  const auto& own = codec->options().extensions;
  all.insert(all.end(), own.begin(), own.end());
  return all;
}

EncoderPtr JsonCodec::Impl::Encoder(const Type* t) {
  // Held for the whole build, so other threads do not see the forwarding entry or an unfinished
  // codec. Nested types lock it again on the same thread.
  std::lock_guard<std::recursive_mutex> lock(mu);
  auto it = encoders.find(t);
  if (it != encoders.end()) return it->second;
  auto forward = std::make_shared<ForwardEncoder>();
  // Entered before building: a record that refers to itself finds this entry instead of recursing
  // without end.
  encoders[t] = forward;
  EncoderPtr e = MakeEncoder(t);
  for (const auto& ext : Extensions()) {
    // Extensions wrap in order, so the last one ends up outermost. The null test keeps e if a hook
    // returns nothing.
    if (EncoderPtr w = ext->WrapEncoder(t, e)) e = std::move(w);
  }
  // Set after wrapping, so that references from inside a recursive type pass through the wrappers
  // as well. The table entry is then replaced and keeps the target alive.
  forward->target = e.get();
  encoders[t] = e;
  return e;
}

DecoderPtr JsonCodec::Impl::Decoder(const Type* t) {
  std::lock_guard<std::recursive_mutex> lock(mu);
  auto it = decoders.find(t);
  if (it != decoders.end()) return it->second;
  // The same sequence as in Encoder: forwarding entry, build, wrap, point the forwarder at the
  // result, replace the entry.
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

namespace {

template <class Ptr, class Map>
Ptr FindRegistered(const Map& map, const Type* t) {
  auto it = map.find(t);
  return it == map.end() ? nullptr : it->second;
}

// The codecs of booleans, numbers and texts serve both directions; nullptr
// for any other kind.
template <class Ptr>
Ptr ScalarCodec(Kind kind, bool html) {
  switch (kind) {
    case Kind::kBool: return std::make_shared<BoolCodec>();
    case Kind::kInt8: return std::make_shared<IntCodec<int8_t>>();
    case Kind::kInt16: return std::make_shared<IntCodec<int16_t>>();
    case Kind::kInt32: return std::make_shared<IntCodec<int32_t>>();
    case Kind::kInt64:
    // kInt and kInt64 share a codec, so a value of kind kInt must occupy 64 bits; the same holds
    // for kUint below.
    case Kind::kInt: return std::make_shared<IntCodec<int64_t>>();
    case Kind::kUint8: return std::make_shared<IntCodec<uint8_t>>();
    case Kind::kUint16: return std::make_shared<IntCodec<uint16_t>>();
    case Kind::kUint32: return std::make_shared<IntCodec<uint32_t>>();
    case Kind::kUint64:
    case Kind::kUint: return std::make_shared<IntCodec<uint64_t>>();
    case Kind::kFloat32: return std::make_shared<FloatCodec<float>>();
    case Kind::kFloat64: return std::make_shared<FloatCodec<double>>();
    case Kind::kString: return std::make_shared<StringCodec>(html);
    default: return nullptr;
  }
}

}  // namespace

// The first match wins, so the order is the precedence: extensions, registered encoders, instants,
// the type's own JSON form, its text form, scalars, then the structural kinds. Moving a step
// changes how types that fit several of them are written.
EncoderPtr JsonCodec::Impl::MakeEncoder(const Type* t) {
  for (const auto& ext : Extensions()) {
    if (EncoderPtr e = ext->MakeEncoder(t)) return e;
  }
  {
    // The lock ends with this block because the calls further down take it again through
    // Extensions(), and it is not recursive.
    Registrations& reg = Registered();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (EncoderPtr e = FindRegistered<EncoderPtr>(reg.encoders, t)) return e;
    // A registered encoder for a type also serves references to it, with null handled by
    // RefEncoder.
    if (t->kind() == Kind::kReference) {
      if (EncoderPtr e = FindRegistered<EncoderPtr>(reg.encoders, t->Elem())) {
        return std::make_shared<RefEncoder>(t, e);
      }
    }
  }
  bool html = Html(this);
  if (t->IsInstant()) return std::make_shared<InstantCodec>();
  if (const JsonForm* jf = t->Get<JsonForm>(kJsonFormCapability); jf && jf->marshal) {
    return std::make_shared<JsonFormCodec>(jf, t);
  }
  if (const TextForm* tf = t->Get<TextForm>(kTextFormCapability); tf && tf->marshal) {
    return std::make_shared<TextFormCodec>(tf, t, html);
  }
  if (EncoderPtr e = ScalarCodec<EncoderPtr>(t->kind(), html)) return e;
  switch (t->kind()) {
    case Kind::kList:
      if (t->Elem()->kind() == Kind::kUint8 && !t->Elem()->IsNamed()) {
        return std::make_shared<BytesEncoder>();
      }
      return std::make_shared<ListEncoder>(t, Encoder(t->Elem()));
    case Kind::kArray: return std::make_shared<ArrayEncoder>(t, Encoder(t->Elem()));
    case Kind::kMap: {
      EncoderPtr custom;
      for (const auto& ext : Extensions()) {
        if ((custom = ext->MakeKeyEncoder(t->Key()))) break;
      }
      KeyMode mode = KeyModeOf(t->Key(), custom != nullptr);
      if (mode == KeyMode::kUnsupported) return std::make_shared<UnsupportedCodec>(t);
      return std::make_shared<MapEncoder>(t, mode, custom, Encoder(t->Elem()),
                                          codec->options().sort_map_keys, html);
    }
    case Kind::kRecord: {
      std::vector<const Type*> chain{t};
      return BuildRecordEncoder(this, Describe(this, t, chain));
    }
    case Kind::kReference: return std::make_shared<RefEncoder>(t, Encoder(t->Elem()));
    case Kind::kDynamic: return std::make_shared<AnyEncoder>(this);
    default: break;  // scalars are handled above
  }
  return std::make_shared<UnsupportedCodec>(t);
}

// Mirrors MakeEncoder step by step, testing unmarshal where that tests marshal. A type that offers
// only half of a form can therefore be written by one rule and read by another.
DecoderPtr JsonCodec::Impl::MakeDecoder(const Type* t) {
  for (const auto& ext : Extensions()) {
    if (DecoderPtr d = ext->MakeDecoder(t)) return d;
  }
  {
    Registrations& reg = Registered();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (DecoderPtr d = FindRegistered<DecoderPtr>(reg.decoders, t)) return d;
    if (t->kind() == Kind::kReference) {
      if (DecoderPtr d = FindRegistered<DecoderPtr>(reg.decoders, t->Elem())) {
        return std::make_shared<RefDecoder>(t, d);
      }
    }
  }
  bool html = Html(this);
  if (t->IsInstant()) return std::make_shared<InstantCodec>();
  if (const JsonForm* jf = t->Get<JsonForm>(kJsonFormCapability); jf && jf->unmarshal) {
    return std::make_shared<JsonFormCodec>(jf, t);
  }
  if (const TextForm* tf = t->Get<TextForm>(kTextFormCapability); tf && tf->unmarshal) {
    return std::make_shared<TextFormCodec>(tf, t, html);
  }
  if (DecoderPtr d = ScalarCodec<DecoderPtr>(t->kind(), html)) return d;
  switch (t->kind()) {
    case Kind::kList: {
      auto list = std::make_shared<ListDecoder>(t, Decoder(t->Elem()));
      if (t->Elem()->kind() == Kind::kUint8 && !t->Elem()->IsNamed()) {
        return std::make_shared<BytesDecoder>(list);
      }
      return list;
    }
    case Kind::kArray: return std::make_shared<ArrayDecoder>(t, Decoder(t->Elem()));
    case Kind::kMap: {
      DecoderPtr custom;
      for (const auto& ext : Extensions()) {
        if ((custom = ext->MakeKeyDecoder(t->Key()))) break;
      }
      KeyMode mode = KeyModeOf(t->Key(), custom != nullptr);
      // KeyModeOf does not look at which functions a text form has. Without unmarshal no key could
      // be parsed, so the map is declared unsupported as a whole.
      if (mode == KeyMode::kText && t->Key()->Get<TextForm>(kTextFormCapability)->unmarshal == nullptr) {
        mode = KeyMode::kUnsupported;
      }
      if (mode == KeyMode::kUnsupported) return std::make_shared<UnsupportedCodec>(t);
      return std::make_shared<MapDecoder>(this, t, mode, custom, Decoder(t->Elem()));
    }
    case Kind::kRecord: {
      std::vector<const Type*> chain{t};
      return BuildRecordDecoder(this, Describe(this, t, chain));
    }
    case Kind::kReference: return std::make_shared<RefDecoder>(t, Decoder(t->Elem()));
    case Kind::kDynamic: return std::make_shared<AnyDecoder>(this);
    default: break;  // scalars are handled above
  }
  return std::make_shared<UnsupportedCodec>(t);
}

// --- JsonCodec -----------------------------------------------------------------

JsonCodec::JsonCodec(CodecOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(this)) {}

// Frees only the idle objects in the pools. Borrowed readers and writers must be returned before
// this, as returning one uses impl_.
JsonCodec::~JsonCodec() {
  for (JsonReader* r : impl_->readers) delete r;
  for (JsonWriter* w : impl_->writers) delete w;
}

// The pointer is not owning; the codec's table keeps the finished encoder for as long as the codec
// lives.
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
  // A writer that already has a codec keeps it. One adopted here is released again, so it does not
  // hold a pointer to this codec after the call.
  if (adopt) w.set_codec(this);
  impl_->CachedEncoder(impl_->top_encoder, value.type)->Encode(value.ptr, w);
  if (adopt) w.set_codec(nullptr);
}

ErrorOr<std::string> JsonCodec::Marshal(ConstValueRef value) const {
  JsonWriter* w = BorrowWriter();
  Encode(value, *w);
  // Error and text are copied out before ReturnWriter, which resets the writer. On error the
  // partial text is not returned.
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
  if (r.WhatIsNext() == ValueType::kInvalid && r.error() == EndOfInput()) {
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
  // Decode reads one value and stops, so extra text, as in {} x, is only noticed here. An earlier
  // error is kept instead.
  if (!r->failed() && !r->AtEnd()) {
    r->ReportError("Unmarshal", "there are bytes left after unmarshal");
  }
  Error err = r->failed() ? r->error() : Error();
  ReturnReader(r);
  return err;
}

// Hands out an idle reader or a new one, prepared afresh each time because a pooled object last
// served another call. The caller must pass it to ReturnReader, also after errors.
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
  r->set_codec(this);
  r->set_max_depth(options_.max_depth);
  r->SetAttachment(Attachment());
  r->ResetBytes(bytes);
  return r;
}

void JsonCodec::ReturnReader(JsonReader* r) const {
  if (r == nullptr) return;
  // Attachment, error and bytes are dropped before pooling, so an idle reader does not hold on to
  // the last caller's data.
  r->SetAttachment(Attachment());
  r->SetError(Error());
  r->ResetBytes(std::string_view());
  {
    std::lock_guard<std::mutex> lock(impl_->pool_mu);
    if (impl_->readers.size() < kMaxPooled) {
      impl_->readers.push_back(r);
      return;
    }
  }
  // Reached when 64 readers are already idle; the deletion happens outside the lock.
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
  // Reset comes before the codec and the indent step are set, so that it cannot undo them.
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

// Built on first use, which C++ makes thread-safe for a function-local static. It is never
// deleted, so it stays usable until the process ends.
const JsonCodec& DefaultCodec() {
  static const JsonCodec* codec = [] {
    CodecOptions o;
    o.escape_html = true;
    return new JsonCodec(std::move(o));
  }();
  return *codec;
}

// Lets a codec read a nested value of another type. The reader's own codec is used, so options and
// extensions stay the same down the tree; a reader without one gets the default codec.
void ReadValue(JsonReader& r, ValueRef value) {
  const JsonCodec* c = r.codec() != nullptr ? r.codec() : &DefaultCodec();
  c->Decode(r, value);
}

// The writing counterpart. JsonCodec::Encode lends its codec to a writer without one, so nested
// calls made from there do not fall back to the default.
void WriteValue(JsonWriter& w, ConstValueRef value) {
  const JsonCodec* c = w.codec() != nullptr ? w.codec() : &DefaultCodec();
  c->Encode(value, w);
}

}  // namespace sorvik::json
