/*
 * Turns interpreter values into JSON by passing control back and forth with the codec. WriteValue
 * chooses by kind and hands a container to the codec, which finds the encoder registered for its
 * type; that encoder calls WriteValue again for each element. Init must therefore have registered
 * the encoders before a container is written. Each WriteValue call raises a per-thread depth,
 * which is what ends the descent into a container that holds itself. Failures are left in the
 * writer, and only a key that is not a string cuts its container short.
 */
#include "services/starlarkencoders/starlarkencoders.h"

#include "core/json/json.h"

namespace sorvik::starlarkencoders {
namespace {

using starlark::Dict;
using starlark::List;
using starlark::NoneType;
using starlark::Tuple;
using starlark::Value;

// The codec needs a typed object to find NoneEncoder by, and a Value holding None has no such
// object behind it.
const NoneType kNone;

// Depth of WriteValue calls on this thread.
thread_local int depth = 0;

// Does not look at the writer's error between elements, so one bad element leaves the others
// written and the array closed.
void WriteElements(jsonio::JsonWriter& w, const std::vector<Value>& elems) {
  w.WriteArrayStart();
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) w.WriteMore();
    WriteValue(w, elems[i]);
  }
  w.WriteArrayEnd();
}

class ListEncoder : public json::CodecEncoder {
 public:
  bool IsEmpty(const void* value) const override { return static_cast<const List*>(value)->size() == 0; }
  void Encode(const void* value, jsonio::JsonWriter& w) const override {
    const List& list = *static_cast<const List*>(value);
    // Locks the list against changes while it is written.
    auto guard = list.Iterate();
    // A list met again inside itself is locked once per level, and each guard takes back its own
    // count on the way out.
    WriteElements(w, list.elements());
  }
};

class TupleEncoder : public json::CodecEncoder {
 public:
  bool IsEmpty(const void* value) const override { return static_cast<const Tuple*>(value)->size() == 0; }
  void Encode(const void* value, jsonio::JsonWriter& w) const override {
    // Tuples have no changing methods, so no guard is needed here.
    WriteElements(w, static_cast<const Tuple*>(value)->elements());
  }
};

class DictEncoder : public json::CodecEncoder {
 public:
  bool IsEmpty(const void* value) const override { return static_cast<const Dict*>(value)->size() == 0; }
  void Encode(const void* value, jsonio::JsonWriter& w) const override {
    const Dict& dict = *static_cast<const Dict*>(value);
    w.WriteObjectStart();
    bool first = true;
    for (const auto& [key, member] : dict.items()) {
      if (!first) w.WriteMore();
      first = false;
      if (key.kind() != starlark::Kind::kString) {
        std::string message = fmt::format("JSON key [{}] is not a string", key.String());
        // Both errors stay visible: the writer keeps only its first one.
        if (w.error()) message = w.error().message() + "; " + message;
        w.ClearError();
        w.SetError(Error::New(std::move(message)));
        // Leaves before WriteObjectEnd, with the comma already out: {"ok": 1, 1: 2} yields
        // {"ok":1, and nothing more.
        return;
      }
      w.WriteObjectField(key.string_value());
      WriteValue(w, member);
    }
    w.WriteObjectEnd();
  }
};

class NoneEncoder : public json::CodecEncoder {
 public:
  bool IsEmpty(const void*) const override { return true; }
  void Encode(const void*, jsonio::JsonWriter& w) const override { w.WriteNull(); }
};

// For records that hold interpreter values through the Value handle.
class ValueEncoder : public json::CodecEncoder {
 public:
  // Not the interpreter's truth value: False, 0, 0.0 and "" are false there but are not empty
  // here, so an omit-empty field still writes them.
  bool IsEmpty(const void* value) const override {
    const Value& v = *static_cast<const Value*>(value);
    switch (v.kind()) {
      case starlark::Kind::kNone: return true;
      case starlark::Kind::kList: return v.list()->size() == 0;
      case starlark::Kind::kTuple: return v.tuple()->size() == 0;
      case starlark::Kind::kDict: return v.dict()->size() == 0;
      default: return false;
    }
  }
  void Encode(const void* value, jsonio::JsonWriter& w) const override {
    // Cannot loop back here for the same value, because WriteValue hands the codec what the handle
    // holds and never the handle itself.
    WriteValue(w, *static_cast<const Value*>(value));
  }
};

// Lowers the depth on every way out of WriteValue, early returns included, so the count is back to
// its old value for the next sibling.
struct DepthScope {
  DepthScope() { ++depth; }
  ~DepthScope() { --depth; }
};

}  // namespace

Error Init() {
  // A second registration replaces the first with an equal encoder.
  json::RegisterTypeEncoder(TypeOf<List>(), std::make_shared<ListEncoder>());
  json::RegisterTypeEncoder(TypeOf<Dict>(), std::make_shared<DictEncoder>());
  json::RegisterTypeEncoder(TypeOf<NoneType>(), std::make_shared<NoneEncoder>());
  json::RegisterTypeEncoder(TypeOf<Tuple>(), std::make_shared<TupleEncoder>());
  json::RegisterTypeEncoder(TypeOf<Value>(), std::make_shared<ValueEncoder>());
  return Error();
}

void WriteValue(jsonio::JsonWriter& w, const Value& value) {
  DepthScope scope;
  // The outermost value counts as 1, so call 1000 still writes and call 1001 is refused. A scalar
  // inside 1000 nested lists is already too deep.
  if (depth > kMaxDepth) {
    w.SetError(Error::New("starlark value nested too deeply"));
    return;
  }
  switch (value.kind()) {
    case starlark::Kind::kInt: {
      const starlark::BigInt& i = value.int_value();
      // Empty when the integer does not fit int64_t, as with 2^64.
      if (auto small = i.Int64()) {
        w.WriteInt64(*small);
      } else {
        w.WriteRaw(i.ToString());  // exact digits, as a JSON number
      }
      return;
    }
    case starlark::Kind::kNone: json::WriteValue(w, ConstValueRef::Of(kNone)); return;
    case starlark::Kind::kBool: {
      // The accessor returns by value; the local gives the codec an object that lives through the
      // write. The float case does the same.
      bool b = value.bool_value();
      json::WriteValue(w, ConstValueRef::Of(b));
      return;
    }
    case starlark::Kind::kFloat: {
      double f = value.float_value();
      json::WriteValue(w, ConstValueRef::Of(f));
      return;
    }
    case starlark::Kind::kString: json::WriteValue(w, ConstValueRef::Of(value.string_value())); return;
    // Passes the list itself, not the shared pointer, so that the type matches the one registered
    // in Init.
    case starlark::Kind::kList: json::WriteValue(w, ConstValueRef::Of(*value.list())); return;
    case starlark::Kind::kTuple: json::WriteValue(w, ConstValueRef::Of(*value.tuple())); return;
    case starlark::Kind::kDict: json::WriteValue(w, ConstValueRef::Of(*value.dict())); return;
    case starlark::Kind::kModule:
    case starlark::Kind::kBuiltin: w.SetError(Errorf("unsupported type: {}", value.Type())); return;
  }
}

}  // namespace sorvik::starlarkencoders
