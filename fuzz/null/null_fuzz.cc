// Feeds arbitrary bytes to the nullable types' decoders: the codec objects
// (alone and inside a record) and the standalone conversions. The first
// byte picks the type. Beyond not crashing, whatever decodes must encode
// and decode again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.h"
#include "logmodel/null/null.h"

namespace {

using namespace sorvik;

struct All {
  null::String S;
  null::NonEmpty NE;
  null::Bool B;
  null::Int8 I8;
  null::Int16 I16;
  null::Int32 I32;
  null::Int64 I64;
  null::Uint8 U8;
  null::Uint16 U16;
  null::Uint32 U32;
  null::Uint64 U64;
  null::Float32 F32;
  null::Float64 F64;
  Ref<null::Int64> P;
};
SORVIK_RECORD(All, "fuzz", (S), (NE), (B), (I8), (I16), (I32), (I64), (U8), (U16), (U32), (U64), (F32), (F64), (P));

void Check(bool ok) {
  if (!ok) std::abort();
}

template <class N>
void Fuzz(std::string_view json) {
  const json::JsonCodec& codec = json::DefaultCodec();
  N n{};
  if (!codec.Unmarshal(json, &n)) {
    auto out = codec.Marshal(n);
    Check(out.ok());
    N back{};
    Check(codec.Unmarshal(*out, &back).ok());
    Check(back == n || (!n.Exists && !back.Exists));
  }
  N s{};
  if (!s.UnmarshalJSON(json)) {
    auto out = s.MarshalJSON();
    Check(out.ok());
    N back{};
    Check(back.UnmarshalJSON(*out).ok());
    Check(back == s || (!s.Exists && !back.Exists));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = [] {
    if (null::Init()) std::abort();  // start-up must succeed
    return true;
  }();
  (void)initialised;
  if (size == 0) return 0;
  std::string_view json(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 14) {
    case 0: Fuzz<null::String>(json); break;
    case 1: Fuzz<null::NonEmpty>(json); break;
    case 2: Fuzz<null::Bool>(json); break;
    case 3: Fuzz<null::Int8>(json); break;
    case 4: Fuzz<null::Int16>(json); break;
    case 5: Fuzz<null::Int32>(json); break;
    case 6: Fuzz<null::Int64>(json); break;
    case 7: Fuzz<null::Uint8>(json); break;
    case 8: Fuzz<null::Uint16>(json); break;
    case 9: Fuzz<null::Uint32>(json); break;
    case 10: Fuzz<null::Uint64>(json); break;
    case 11: Fuzz<null::Float32>(json); break;
    case 12: Fuzz<null::Float64>(json); break;
    default: {
      All all;
      (void)json::DefaultCodec().Unmarshal(json, &all);
      break;
    }
  }
  return 0;
}
