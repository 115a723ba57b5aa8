// The codecs of maps, by the kind of their keys.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/json/json_internal.h"
#include "core/text/text.h"

namespace sorvik::json::codec_internal {
namespace {

// --- Maps ---

enum class KeyMode { kString, kSigned, kUnsigned, kText, kCustom, kUnsupported };

// The order of the tests is the precedence: an extension's key codec wins over the key's kind, a
// string kind over a text form, and a text form over a plain integer. An integer type with a text
// form is therefore written as that text, not as a number. What remains, such as a float key with
// no codec of its own, is unsupported.
KeyMode KeyModeOf(const Type* key, bool has_custom) {
  if (has_custom) return KeyMode::kCustom;
  Kind k = key->kind();
  if (k == Kind::kString) return KeyMode::kString;
  const TextForm* tf = key->Get<TextForm>(kTextFormCapability);
  if (tf != nullptr) return KeyMode::kText;
  if (IsIntegerKind(k)) return IsSignedKind(k) ? KeyMode::kSigned : KeyMode::kUnsigned;
  return KeyMode::kUnsupported;
}

// The kind sets how many bytes are read, so it must be the key's real kind. Kinds without a case
// are read as eight bytes.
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
// Returns false when the value doesn't fit the kind and leaves the target untouched. For kInt8,
// 200 is above 127 and is refused rather than wrapped to -56. The eight-byte case needs no check,
// since v already has that range.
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
// Same contract as StoreSigned with only an upper bound to test: 256 is refused for kUint8, 255 is
// stored.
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

// String keys are streamed straight from the map. Other keys are first turned into text and
// gathered, because they may need sorting and because a failing key has to be noticed before the
// object is opened.
class MapEncoder : public CodecEncoder {
 public:
  MapEncoder(const Type* t, KeyMode mode, EncoderPtr key, EncoderPtr value, bool sort, bool html)
      : ops_(t->map_ops()),
        key_type_(t->Key()),
        mode_(mode),
        key_(std::move(key)),
        value_(std::move(value)),
        sort_(sort),
        html_(html) {}
  bool IsEmpty(const void* v) const override { return ops_.size(v) == 0; }
  void Encode(const void* v, JsonWriter& w) const override {
    if (ops_.size(v) == 0) {
      w.WriteEmptyObject();
      return;
    }
    // This path doesn't look at sort_. It requires that the key is stored as a std::string, which
    // kString stands for.
    if (mode_ == KeyMode::kString) {
      // std::map keeps text keys in ascending byte order already.
      struct Ctx {
        const MapEncoder* self;
        JsonWriter* w;
        bool first;
      } ctx{this, &w, true};
      w.WriteObjectStart();
      // The callback captures nothing, so its state travels through the context pointer. The first
      // flag lives there too, since it must last from one entry to the next.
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
      // Points at the value inside the map, so the map must not change until the last entry is
      // written.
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
    // KeyText reports failures through w while the loop runs on. Stopping here means that a bad
    // key leaves no half-written object in the output.
    if (w.error()) return;
    if (sort_) {
      // Keys are compared as text, not as numbers: 2, 10 and 1 come out as "1", "10", "2". Entries
      // with equal text have no fixed order among themselves.
      std::sort(ctx.entries.begin(), ctx.entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }
    w.WriteObjectStart();
    bool first = true;
    for (const Entry& e : ctx.entries) {
      if (!first) w.WriteMore();
      first = false;
      // A custom key is JSON already, and WriteObjectField would quote it a second time. The
      // colon, and the space when indenting, must then be added by hand.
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
  // An error goes to w, not to the caller. The returned text may then be empty or incomplete, and
  // Encode drops it.
  std::string KeyText(const void* key, JsonWriter& w) const {
    switch (mode_) {
      case KeyMode::kSigned: return std::to_string(LoadSigned(key, key_type_->kind()));
      case KeyMode::kUnsigned: return std::to_string(LoadUnsigned(key, key_type_->kind()));
      case KeyMode::kText: {
        const TextForm* tf = key_type_->Get<TextForm>(kTextFormCapability);
        std::string out;
        // KeyModeOf checks just that a text form exists, so one that lacks marshal is found out
        // here, at the first key encoded.
        if (tf->marshal == nullptr) {
          w.SetError(Errorf("unsupported type: {}", key_type_->String()));
        } else if (Error err = tf->marshal(key, &out)) {
          w.SetError(err);
        }
        return out;
      }
      case KeyMode::kCustom: {
        // The key gets a writer of its own so that its text can be sorted before it reaches w. An
        // error there has to be carried over, or it would vanish with kw.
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

// Null clears the map. An object is added to what the map holds, because nothing is cleared on
// that path.
class MapDecoder : public CodecDecoder {
 public:
  MapDecoder(const JsonCodec::Impl* impl, const Type* t, KeyMode mode, DecoderPtr key, DecoderPtr value)
      : impl_(impl),
        ops_(t->map_ops()),
        key_type_(t->Key()),
        mode_(mode),
        key_(std::move(key)),
        value_(std::move(value)) {}
  void Decode(void* v, JsonReader& r) const override {
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      ops_.clear(v);
      return;
    }
    if (mode_ == KeyMode::kString) {
      // One buffer serves all members and is overwritten for each, so an entry in the map can't be
      // backed by it.
      std::string key;
      std::string_view name;
      while (r.ReadObject(&name)) {
        AssignText(key, name);
        value_->Decode(ops_.insert(v, &key), r);
      }
      return;
    }
    // The key's type is known only at run time, so its scratch storage comes from the type itself
    // and must go back through Delete.
    void* key = key_type_->New();
    std::string_view name;
    while (r.ReadObject(&name)) {
      // Leaves the loop instead of the method, so that the key is still deleted. ParseKey has
      // reported the error by then.
      if (!ParseKey(name, key, r)) break;
      value_->Decode(ops_.insert(v, key), r);
    }
    key_type_->Delete(key);
  }

 private:
  // False means that an error has already been set on r; callers need not add one.
  bool ParseKey(std::string_view name, void* key, JsonReader& r) const {
    Kind k = key_type_->kind();
    switch (mode_) {
      case KeyMode::kSigned: {
        int64_t x = 0;
        auto res = std::from_chars(name.data(), name.data() + name.size(), x);
        // from_chars stops at the first character it can't use, so the end pointer must be checked
        // as well: "12x" parses as 12 but ends before the x. An empty name and a value beyond 64
        // bits fail through ec, a value too wide for the key through StoreSigned.
        if (res.ec != std::errc() || res.ptr != name.data() + name.size() || !StoreSigned(key, k, x)) {
          return BadKey(name, r);
        }
        return true;
      }
      case KeyMode::kUnsigned: {
        uint64_t x = 0;
        // For an unsigned target from_chars accepts no minus sign, so "-1" is a bad key and
        // doesn't wrap around.
        auto res = std::from_chars(name.data(), name.data() + name.size(), x);
        if (res.ec != std::errc() || res.ptr != name.data() + name.size() || !StoreUnsigned(key, k, x)) {
          return BadKey(name, r);
        }
        return true;
      }
      case KeyMode::kText: {
        const TextForm* tf = key_type_->Get<TextForm>(kTextFormCapability);
        std::string copy(name);
        Error err = tf->unmarshal ? tf->unmarshal(key, copy) : Errorf("unsupported type: {}", key_type_->String());
        if (err) {
          r.ReportError("ReadMapCB", err.message());
          return false;
        }
        return true;
      }
      case KeyMode::kCustom: {
        // A key decoder reads JSON, but name comes without its quotes, so it is written as a JSON
        // string again. That buffer must outlive the borrowed reader.
        JsonWriter quoted;
        quoted.WriteString(name);
        JsonReader* kr = impl_->codec->BorrowReader(quoted.buffer());
        key_->Decode(key, *kr);
        bool ok = !kr->failed();
        // The error is taken over before the reader is returned, as kr must not be used after
        // that.
        if (!ok) r.SetError(kr->error());
        impl_->codec->ReturnReader(kr);
        return ok;
      }
      default: return BadKey(name, r);
    }
  }
  bool BadKey(std::string_view name, JsonReader& r) const {
    r.ReportError("ReadMapCB",
                  fmt::format("cannot unmarshal {} into map key of type {}", text::Quote(name), key_type_->String()));
    return false;
  }

  const JsonCodec::Impl* impl_;
  MapOps ops_;
  const Type* key_type_;
  KeyMode mode_;
  DecoderPtr key_;
  DecoderPtr value_;
};

}  // namespace

EncoderPtr MakeMapEncoder(JsonCodec::Impl* impl, const Type* t) {
  EncoderPtr custom;
  // The first extension that offers a key encoder wins, and later ones aren't asked. If none does,
  // custom stays null, which is fine because key_ is used in kCustom mode alone.
  for (const auto& ext : impl->Extensions()) {
    if ((custom = ext->MakeKeyEncoder(t->Key()))) break;
  }
  KeyMode mode = KeyModeOf(t->Key(), custom != nullptr);
  if (mode == KeyMode::kUnsupported) return NewUnsupportedCodec(t);
  return std::make_shared<MapEncoder>(t, mode, custom, impl->Encoder(t->Elem()), impl->codec->options().sort_map_keys,
                                      Html(impl));
}

DecoderPtr MakeMapDecoder(JsonCodec::Impl* impl, const Type* t) {
  DecoderPtr custom;
  for (const auto& ext : impl->Extensions()) {
    if ((custom = ext->MakeKeyDecoder(t->Key()))) break;
  }
  KeyMode mode = KeyModeOf(t->Key(), custom != nullptr);
  // A text form that can't be read is refused while the codec is built. The key isn't retried as a
  // number even if its kind is an integer, since the encoder would write it in its text form.
  if (mode == KeyMode::kText && t->Key()->Get<TextForm>(kTextFormCapability)->unmarshal == nullptr) {
    mode = KeyMode::kUnsupported;
  }
  if (mode == KeyMode::kUnsupported) return NewUnsupportedCodec(t);
  return std::make_shared<MapDecoder>(impl, t, mode, custom, impl->Decoder(t->Elem()));
}

}  // namespace sorvik::json::codec_internal
