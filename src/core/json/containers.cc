// The codecs of lists (bytes included), fixed arrays, references and
// dynamic values.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_internal.h"
#include "core/strings/strings.h"

namespace sorvik::json::codec_internal {
namespace {

// --- Lists and arrays ---

class ListEncoder : public CodecEncoder {
 public:
  ListEncoder(const Type* t, EncoderPtr elem)
      : ops_(t->list_ops()), elem_size_(t->Elem()->Size()), elem_(std::move(elem)) {}
  bool IsEmpty(const void* v) const override { return ops_.size(v) == 0; }
  // Works for different list types through their table of operations: it asks for the address of
  // element 0 and reaches element i at i times the element size. The list must therefore store its
  // elements in one contiguous block.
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
  // Replaces the list's content: old elements are cleared first and stay gone even if the input
  // turns out to be malformed. Each new element is appended first and then decoded in place.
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

// Writes bytes as one base64 string, so {1, 2, 3} comes out as "AQID" and an empty list as "", not
// as an empty array.
class BytesEncoder : public CodecEncoder {
 public:
  bool IsEmpty(const void* v) const override { return static_cast<const std::vector<uint8_t>*>(v)->empty(); }
  void Encode(const void* v, JsonWriter& w) const override {
    const auto& b = *static_cast<const std::vector<uint8_t>*>(v);
    // Base64 text holds no quote, backslash or control character, so it can go straight into the
    // buffer without escaping.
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
    // The bytes are decoded into a temporary and assigned only on success, so text that is not
    // valid base64 leaves the old content in place.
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
  ArrayEncoder(const Type* t, EncoderPtr elem)
      : len_(t->Len()), elem_size_(t->Elem()->Size()), elem_(std::move(elem)) {}
  // Only an array type of length 0 counts as empty; an array full of zero values does not.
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
  // With length 3, the input [1, 2] decodes elements 0 and 1 and resets element 2, while [1, 2, 3,
  // 4] fills all three and skips the fourth. Null leaves the array as it is.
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
    if (r.failed()) return;
    // Elements the input did not give are reset, as Go does.
    for (; i < len_; ++i) {
      // The slot already holds a live element, so it is destroyed before a new one is constructed
      // in the same memory; constructing over it would skip its destructor.
      type_->Destroy(p + i * type_->Size());
      type_->Construct(p + i * type_->Size());
    }
  }

 private:
  const Type* type_;
  size_t len_;
  DecoderPtr elem_;
};

// --- References and dynamic values ---

class RefEncoder : public CodecEncoder {
 public:
  RefEncoder(const Type* t, EncoderPtr elem) : get_(t->ref_ops().get), elem_(std::move(elem)) {}
  // Only a null reference is empty; one that points at zero or at an empty text is not.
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
    // The held type is known only now, so the encoder is looked up per value; last_ lets repeated
    // values of one type skip the lock.
    impl_->CachedEncoder(last_, a.type())->Encode(a.get(), w);
  }

 private:
  JsonCodec::Impl* impl_;
  mutable std::atomic<const JsonCodec::Impl::EncoderMemo*> last_{nullptr};
};

// Fills out with the plain type for whatever comes next: text, double, bool, a list or a map of
// further dynamic values, or nothing for null. Numbers become double, so 9007199254740993 is
// stored as 9007199254740992.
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
      // The container is placed in out first and filled through the reference, so after a failure
      // midway the elements read so far remain.
      auto& list = out.Set<std::vector<Any>>({});
      while (r.ReadArray()) ReadGeneric(r, list.emplace_back());
      return;
    }
    case ValueType::kObject: {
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
    // An empty value takes the type the JSON suggests; a filled one keeps its type and is decoded
    // into. Reading 3 gives a double in the first case and an integer if the value held one.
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

// Named uint8 types are left out, so a list of them is coded element by element with that type's
// own codec.
bool IsBytes(const Type* list) { return list->Elem()->kind() == Kind::kUint8 && !list->Elem()->IsNamed(); }

}  // namespace

EncoderPtr MakeListEncoder(JsonCodec::Impl* impl, const Type* t) {
  if (IsBytes(t)) return std::make_shared<BytesEncoder>();
  return std::make_shared<ListEncoder>(t, impl->Encoder(t->Elem()));
}

DecoderPtr MakeListDecoder(JsonCodec::Impl* impl, const Type* t) {
  // Built for bytes as well, because BytesDecoder hands null and arrays of numbers to it.
  auto list = std::make_shared<ListDecoder>(t, impl->Decoder(t->Elem()));
  if (IsBytes(t)) return std::make_shared<BytesDecoder>(list);
  return list;
}

EncoderPtr MakeArrayEncoder(JsonCodec::Impl* impl, const Type* t) {
  return std::make_shared<ArrayEncoder>(t, impl->Encoder(t->Elem()));
}

DecoderPtr MakeArrayDecoder(JsonCodec::Impl* impl, const Type* t) {
  return std::make_shared<ArrayDecoder>(t, impl->Decoder(t->Elem()));
}

// Takes a finished codec for the target instead of looking one up, so the caller decides which one
// follows the reference.
EncoderPtr NewRefEncoder(const Type* t, EncoderPtr target) {
  return std::make_shared<RefEncoder>(t, std::move(target));
}

DecoderPtr NewRefDecoder(const Type* t, DecoderPtr target) {
  return std::make_shared<RefDecoder>(t, std::move(target));
}

EncoderPtr NewAnyEncoder(JsonCodec::Impl* impl) { return std::make_shared<AnyEncoder>(impl); }
DecoderPtr NewAnyDecoder(JsonCodec::Impl* impl) { return std::make_shared<AnyDecoder>(impl); }

}  // namespace sorvik::json::codec_internal
