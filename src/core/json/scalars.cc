// The codecs of booleans, numbers, texts and instants, and of types with
// their own JSON or text form: each serves both directions.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "core/instant/instant.h"
#include "core/json/json_internal.h"

namespace sorvik::json::codec_internal {
namespace {

// --- Scalars ---

class BoolCodec : public TwoWayCodec {
 public:
  bool IsEmpty(const void* v) const override { return !*static_cast<const bool*>(v); }
  void Encode(const void* v, JsonWriter& w) const override { w.WriteBool(*static_cast<const bool*>(v)); }
  void Decode(void* v, JsonReader& r) const override {
    // Null leaves the value as it is.
    if (r.ReadNull()) return;
    bool b = r.ReadBool();
    // ReadBool returns false for a read false as well as for a failure, so failed() has to be
    // asked before the target is written; on an error it keeps its old value.
    if (!r.failed()) *static_cast<bool*>(v) = b;
  }
};

// Widths up to 32 bits go to the reader of exactly that width, which checks the range: 300 for an
// int8_t is an overflow error instead of being cut to 44. The 64-bit types fall through to the
// last two branches, where the cast changes no value.
template <class T>
T ReadIntegerOf(JsonReader& r) {
  if constexpr (std::is_same_v<T, int8_t>)
    return r.ReadInt8();
  else if constexpr (std::is_same_v<T, int16_t>)
    return r.ReadInt16();
  else if constexpr (std::is_same_v<T, int32_t>)
    return r.ReadInt32();
  else if constexpr (std::is_same_v<T, uint8_t>)
    return r.ReadUint8();
  else if constexpr (std::is_same_v<T, uint16_t>)
    return r.ReadUint16();
  else if constexpr (std::is_same_v<T, uint32_t>)
    return r.ReadUint32();
  else if constexpr (std::is_signed_v<T>)
    return static_cast<T>(r.ReadInt64());
  else
    return static_cast<T>(r.ReadUint64());
}

template <class T>
class IntCodec : public TwoWayCodec {
 public:
  bool IsEmpty(const void* v) const override { return *static_cast<const T*>(v) == 0; }
  // Widening to 64 bits loses nothing, so one signed and one unsigned writer call serve every
  // width.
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
class FloatCodec : public TwoWayCodec {
 public:
  // Negative zero compares equal to 0 and so counts as empty; NaN does not.
  bool IsEmpty(const void* v) const override { return *static_cast<const T*>(v) == 0; }
  void Encode(const void* v, JsonWriter& w) const override {
    // A float stays in its own width: widened to double, 0.1f would be 0.10000000149011612.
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
    // Reading in the target's width also applies its range: 1e39 is an error for a float but an
    // ordinary double.
    if constexpr (sizeof(T) == 4) {
      x = r.ReadFloat32();
    } else {
      x = r.ReadFloat64();
    }
    if (!r.failed()) *static_cast<T*>(v) = x;
  }
};

class StringCodec : public TwoWayCodec {
 public:
  explicit StringCodec(bool html) : html_(html) {}
  bool IsEmpty(const void* v) const override { return static_cast<const std::string*>(v)->empty(); }
  void Encode(const void* v, JsonWriter& w) const override { WriteText(w, *static_cast<const std::string*>(v), html_); }
  void Decode(void* v, JsonReader& r) const override {
    // Null leaves the value as it is.
    if (r.ReadNull()) return;
    // The view points into the reader's buffer or scratch text, which a later read may move or
    // overwrite, so the text goes into the target at once.
    std::string_view s = r.ReadString();
    if (!r.failed()) AssignText(*static_cast<std::string*>(v), s);
  }

 private:
  bool html_;
};

// --- Instants ---

constexpr int64_t kYear0Unix = -62167219200;      // 0000-01-01T00:00:00Z
constexpr int64_t kYear10000Unix = 253402300800;  // 10000-01-01T00:00:00Z

class InstantCodec : public TwoWayCodec {
 public:
  // No instant counts as empty, whatever its value.
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    const Instant& t = *static_cast<const Instant*>(v);
    int64_t sec = t.Unix();
    // RFC 3339 has four-digit years only; the zone may move the edge a day.
    if (sec < kYear0Unix + 86400 || sec >= kYear10000Unix - 86400) {
      // The seconds alone clear the bulk of the range; Year() is asked just near the two ends and
      // beyond. 9999-12-31T23:30:00Z lies before the upper bound but is already in year 10000 at
      // +01:00, so it has to get here.
      int64_t year = t.Year();
      if (year < 0 || year > 9999) {
        w.SetError(Error::New("Time.MarshalJSON: year outside of range [0,9999]"));
        return;
      }
    }
    // This appends straight to the writer's buffer, so the range check must come first.
    t.AppendQuotedRFC3339(w.mutable_buffer(), 9);
  }
  void Decode(void* v, JsonReader& r) const override {
    ValueType next = r.WhatIsNext();
    // ReadString would accept null as well and return an empty view, which the date parser would
    // then get. Taking null here leaves the target unchanged.
    if (next == ValueType::kNull) {
      r.ReadNull();
      return;
    }
    if (next != ValueType::kString) {
      // Skipping first lets a malformed value report its own syntax error; the type error is for
      // values that are well formed.
      r.Skip();
      if (!r.failed()) r.ReportError("unmarshalerDecoder", "Time.UnmarshalJSON: input is not a JSON string");
      return;
    }
    std::string_view s = r.ReadString();
    if (r.failed()) return;
    // Parsing into a local result keeps the target unchanged when the text is not a valid instant.
    ErrorOr<Instant> t = Instant::ParseRFC3339(s);
    if (!t.ok()) {
      r.ReportError("unmarshalerDecoder", t.error().message());
      return;
    }
    *static_cast<Instant*>(v) = *t;
  }
};

// --- Own JSON form and text form ---

// A type's own form (JsonForm or TextForm) writes `v` into `out`; false,
// with the writer failed, when it cannot or the type has no such form.
template <typename Form>
bool MarshalWithForm(const Form* form, const Type* type, const void* v, std::string* out, JsonWriter& w) {
  // A form may have just one of its two functions, so each direction checks its own pointer.
  if (form->marshal == nullptr) {
    w.SetError(Errorf("unsupported type: {}", type->String()));
    return false;
  }
  if (Error err = form->marshal(v, out)) {
    w.SetError(err);
    return false;
  }
  return true;
}

// A type's own form reads `v` from `bytes`; a failure is reported as
// `decoder`'s.
template <typename Form>
void UnmarshalWithForm(const Form* form, const Type* type, void* v, std::string_view bytes, const char* decoder,
                       JsonReader& r) {
  // The caller has already consumed the value, so the offset in this error lies behind it.
  if (form->unmarshal == nullptr) {
    r.ReportError(decoder, fmt::format("unsupported type: {}", type->String()));
    return;
  }
  // The type's own code gets a separate copy instead of the reader's memory. The copy dies on
  // return, so unmarshal must not keep pointers into it.
  std::string copy(bytes);
  if (Error err = form->unmarshal(v, copy)) r.ReportError(decoder, err.message());
}

// Hands whole JSON values to and from the type. Null is not treated apart, unlike in
// TextFormCodec: the bytes null reach the type's unmarshal, which decides what they mean.
class JsonFormCodec : public TwoWayCodec {
 public:
  JsonFormCodec(const JsonForm* form, const Type* type) : form_(form), type_(type) {}
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    std::string out;
    if (!MarshalWithForm(form_, type_, v, &out, w)) return;
    // One trailing newline is dropped, not more: "{}\n\n" becomes "{}\n".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    // The text goes out without quoting, so marshal has to supply complete JSON, with the quotes
    // if it is a string.
    w.WriteRaw(out);
  }
  void Decode(void* v, JsonReader& r) const override {
    std::string_view raw = r.SkipAndReturnBytes();
    if (r.failed()) return;
    UnmarshalWithForm(form_, type_, v, raw, "unmarshalerDecoder", r);
  }

 private:
  const JsonForm* form_;
  const Type* type_;
};

class TextFormCodec : public TwoWayCodec {
 public:
  TextFormCodec(const TextForm* form, const Type* type, bool html) : form_(form), type_(type), html_(html) {}
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void* v, JsonWriter& w) const override {
    std::string out;
    // Marshal yields plain text, which is then written as a string in the same way as StringCodec
    // does it.
    if (MarshalWithForm(form_, type_, v, &out, w)) WriteText(w, out, html_);
  }
  void Decode(void* v, JsonReader& r) const override {
    if (r.WhatIsNext() == ValueType::kNull) {
      r.ReadNull();
      return;
    }
    std::string_view s = r.ReadString();
    if (r.failed()) return;
    UnmarshalWithForm(form_, type_, v, s, "textUnmarshalerDecoder", r);
  }

 private:
  const TextForm* form_;
  const Type* type_;
  bool html_;
};

// Building this codec reports nothing; a type without support fails when a value of it is written
// or read.
class UnsupportedCodec : public TwoWayCodec {
 public:
  explicit UnsupportedCodec(const Type* type) : type_(type) {}
  bool IsEmpty(const void*) const override { return false; }
  void Encode(const void*, JsonWriter& w) const override {
    w.SetError(Errorf("unsupported type: {}", type_->String()));
  }
  void Decode(void*, JsonReader& r) const override {
    // The reader keeps its first error, so a syntax error found by Skip wins over the one reported
    // next.
    r.Skip();
    r.ReportError("ReadVal", fmt::format("unsupported type: {}", type_->String()));
  }

 private:
  const Type* type_;
};

}  // namespace

// Returns nullptr for a kind that is not listed, which the caller must check for. The html flag
// affects strings alone.
TwoWayPtr NewScalarCodec(Kind kind, bool html) {
  switch (kind) {
    case Kind::kBool: return std::make_shared<BoolCodec>();
    case Kind::kInt8: return std::make_shared<IntCodec<int8_t>>();
    case Kind::kInt16: return std::make_shared<IntCodec<int16_t>>();
    case Kind::kInt32: return std::make_shared<IntCodec<int32_t>>();
    // The codec casts the untyped pointer to int64_t, so a kInt value must be stored in 64 bits;
    // the same goes for kUint and uint64_t.
    case Kind::kInt64:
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

TwoWayPtr NewInstantCodec() { return std::make_shared<InstantCodec>(); }

// The codec keeps both pointers without owning them, so form and type must outlive it.
TwoWayPtr NewJsonFormCodec(const JsonForm* form, const Type* type) {
  return std::make_shared<JsonFormCodec>(form, type);
}

TwoWayPtr NewTextFormCodec(const TextForm* form, const Type* type, bool html) {
  return std::make_shared<TextFormCodec>(form, type, html);
}

TwoWayPtr NewUnsupportedCodec(const Type* type) { return std::make_shared<UnsupportedCodec>(type); }

}  // namespace sorvik::json::codec_internal
