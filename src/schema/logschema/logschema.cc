/*
 * Translates between value type names such as "bigint" and the C++ types that hold them, and gives
 * RawMessage its JSON codec. The lookups share one set of tables built on first use, so they work
 * before Init; the codec is registered only by Init.
 */
#include "schema/logschema/logschema.h"

#include "core/instant/instant.h"
#include "core/json/json.h"
#include "logmodel/null/null.h"

namespace sorvik::logschema {
namespace {

// Writes the kept text as it is; reads any well-formed value's bytes.
class RawMessageCodec final : public json::CodecEncoder, public json::CodecDecoder {
 public:
  bool IsEmpty(const void* value) const override { return static_cast<const RawMessage*>(value)->empty(); }
  void Encode(const void* value, jsonio::JsonWriter& w) const override {
    const auto* raw = static_cast<const RawMessage*>(value);
    // Empty text would leave a hole in the JSON output, so null stands in. Other text goes out
    // unescaped and must already be valid JSON.
    w.WriteRaw(raw->empty() ? std::string_view("null") : std::string_view(*raw));
  }
  void Decode(void* value, jsonio::JsonReader& r) const override {
    std::string_view bytes = r.SkipAndReturnBytes();
    // On malformed input the target keeps its old value.
    if (r.failed()) return;
    static_cast<RawMessage*>(value)->assign(bytes);
  }
};

// The two maps are not mirror images: several types share one name in reverse. Uint8 gives
// "smallint", which leads forward to Int16.
struct Tables {
  std::map<ValueType, const Type*> forward;
  std::map<const Type*, ValueType> reverse;
  RE2 invalid_chars{"[^A-Za-z0-9_]"};
};

const Tables& tables() {
  // Never deleted, so references and views handed out stay valid until the program ends.
  static const Tables* const built = [] {
    auto* t = new Tables;
    t->forward = {
        {"string", TypeOf<null::String>()}, {"bigint", TypeOf<null::Int64>()},   {"int", TypeOf<null::Int32>()},
        {"float", TypeOf<null::Float64>()}, {"smallint", TypeOf<null::Int16>()}, {"boolean", TypeOf<null::Bool>()},
        {"json", TypeOf<RawMessage>()},     {"timestamp", TypeOf<Instant>()},
    };
    for (const auto& [vt, type] : t->forward) t->reverse.emplace(type, vt);
    t->reverse.emplace(TypeOf<null::Float32>(), "float");
    t->reverse.emplace(TypeOf<null::Int8>(), "smallint");
    t->reverse.emplace(TypeOf<null::Uint64>(), "bigint");
    // Widened because 4294967295 exceeds the int maximum of 2147483647.
    t->reverse.emplace(TypeOf<null::Uint32>(), "bigint");
    t->reverse.emplace(TypeOf<null::Uint16>(), "int");
    t->reverse.emplace(TypeOf<null::Uint8>(), "smallint");
    return t;
  }();
  return *built;
}

}  // namespace

Error Init() {
  // A second registration replaces the first with an equal codec.
  auto codec = std::make_shared<RawMessageCodec>();
  json::RegisterTypeEncoder(TypeOf<RawMessage>(), codec);
  json::RegisterTypeDecoder(TypeOf<RawMessage>(), codec);
  (void)tables();
  return Error();
}

const std::map<ValueType, const Type*>& ValueTypes() { return tables().forward; }
const std::map<const Type*, ValueType>& TypeValueTypes() { return tables().reverse; }

// An unknown type gives an empty view.
std::string_view ValueTypeOf(const Type* type) {
  const auto& m = tables().reverse;
  auto it = m.find(type);
  return it == m.end() ? std::string_view() : std::string_view(it->second);
}

const Type* TypeOfValueType(std::string_view value_type) {
  const auto& m = tables().forward;
  auto it = m.find(std::string(value_type));
  return it == m.end() ? nullptr : it->second;
}

const RE2& InvalidFieldChars() { return tables().invalid_chars; }

}  // namespace sorvik::logschema
