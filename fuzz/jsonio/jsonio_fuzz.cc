// Reads arbitrary bytes with the JSON reader in three ways and checks that
// they agree: a validating skip, a typed walk that writes the value back,
// and the same walk through a stream with a tiny buffer. Then a random
// sequence of calls, driven by the first input byte, must end without a
// crash or a hang. Every number literal met on the way is also read with the
// typed calls, whose fast paths must agree with the general parser (in a
// stream with a one-byte buffer they never apply), and written back as a
// float that must read again to the same value.
//
// The first byte seeds the choices; the rest is the document. The
// JSONTestSuite files make a good starting corpus:
//   jsonio_fuzz -max_len=4096 corpus/ testdata/JSONTestSuite/test_parsing
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/jsonio/reader.h"
#include "core/jsonio/testecho.h"
#include "core/jsonio/writer.h"

namespace {

using sorvik::jsonio::JsonReader;
using sorvik::jsonio::JsonWriter;
using sorvik::jsonio::ValueType;

struct ChunkSource {
  std::string_view data;
  size_t chunk;
  size_t pos = 0;

  static std::ptrdiff_t Read(void* ctx, char* dst, size_t n) {
    auto* s = static_cast<ChunkSource*>(ctx);
    size_t k = s->data.size() - s->pos;
    if (k > n) k = n;
    if (k > s->chunk) k = s->chunk;
    std::memcpy(dst, s->data.data() + s->pos, k);
    s->pos += k;
    return static_cast<std::ptrdiff_t>(k);
  }
};

template <typename Read>
void Agree(const std::string& lit, Read read) {
  const std::string in = lit + " ";
  JsonReader fast(in);
  const auto a = read(fast);
  ChunkSource src{in, 1};
  JsonReader slow;
  slow.ResetStream(&ChunkSource::Read, &src, 1);
  const auto b = read(slow);
  if (std::memcmp(&a, &b, sizeof a) != 0 || fast.failed() != slow.failed()) std::abort();
  // Same message and offset; the context shown differs with the buffer.
  auto head = [](const JsonReader& r) {
    const std::string& m = r.error().message();
    return m.substr(0, m.find(" byte of"));
  };
  if (fast.failed() && head(fast) != head(slow)) std::abort();
}

void CheckNumber(const std::string& lit) {
  Agree(lit, [](JsonReader& r) { return r.ReadInt8(); });
  Agree(lit, [](JsonReader& r) { return r.ReadInt64(); });
  Agree(lit, [](JsonReader& r) { return r.ReadUint32(); });
  Agree(lit, [](JsonReader& r) { return r.ReadUint64(); });
  Agree(lit, [](JsonReader& r) { return r.ReadFloat32(); });
  Agree(lit, [](JsonReader& r) { return r.ReadFloat64(); });
  double v = 0;
  if (std::from_chars(lit.data(), lit.data() + lit.size(), v).ec != std::errc()) return;
  std::string out;
  if (!sorvik::jsonio::AppendFloat(out, v, 64)) std::abort();
  double back = 0;
  const auto res = std::from_chars(out.data(), out.data() + out.size(), back);
  if (res.ec != std::errc() || res.ptr != out.data() + out.size() || std::memcmp(&back, &v, sizeof v) != 0) {
    std::abort();
  }
}

// Echoes with the calls chosen by a seed that changes at every value:
// strings unescaped or raw, numbers checked on the side.
void Echo(JsonReader& r, JsonWriter& w, uint32_t& seed) {
  sorvik::jsonio::testsupport::EchoValue(r, w, [&seed](ValueType kind, JsonReader& in, JsonWriter& out) {
    seed = seed * 1103515245 + 12345;
    if (kind == ValueType::kString && !(seed & 0x100)) {
      out.WriteRawByte('"');
      out.WriteRaw(in.ReadStringRaw());
      out.WriteRawByte('"');
      return true;
    }
    if (kind == ValueType::kNumber) {
      const std::string_view text = in.ReadNumberText();
      out.WriteRaw(text);
      if (!in.failed() && (seed & 0x200)) CheckNumber(std::string(text));
      return true;
    }
    return false;
  });
}

bool StrictEcho(JsonReader& r, std::string* out, uint32_t seed) {
  JsonWriter w;
  Echo(r, w, seed);
  *out = w.TakeBuffer();
  return !r.failed() && r.AtEnd();
}

void RandomCalls(JsonReader& r, uint32_t seed) {
  std::string_view key;
  for (int i = 0; i < 200; ++i) {
    seed = seed * 1103515245 + 12345;
    switch ((seed >> 16) % 22) {
      case 0: r.WhatIsNext(); break;
      case 1: r.ReadString(); break;
      case 2: r.ReadStringRaw(); break;
      case 3: r.ReadNumberText(); break;
      case 4: r.ReadNull(); break;
      case 5: r.ReadBool(); break;
      case 6: r.ReadInt8(); break;
      case 7: r.ReadInt16(); break;
      case 8: r.ReadInt32(); break;
      case 9: r.ReadInt64(); break;
      case 10: r.ReadUint8(); break;
      case 11: r.ReadUint16(); break;
      case 12: r.ReadUint32(); break;
      case 13: r.ReadUint64(); break;
      case 14: r.ReadFloat32(); break;
      case 15: r.ReadFloat64(); break;
      case 16: r.ReadBigFloat(); break;
      case 17: r.ReadArray(); break;
      case 18: r.ReadObject(&key); break;
      case 19: r.Skip(); break;
      case 20: r.SkipAndReturnBytes(); break;
      case 21: r.AtEnd(); break;
    }
    // Recover from errors now and then, to walk further into the input.
    if (r.failed() && (seed & 0x10000000)) r.SetError(sorvik::Error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t seed = data[0];
  const std::string_view doc(reinterpret_cast<const char*>(data + 1), size - 1);

  JsonReader r(doc);
  r.Skip();
  const bool skip_ok = !r.failed() && r.AtEnd();

  r.ResetBytes(doc);
  std::string echoed;
  const bool echo_ok = StrictEcho(r, &echoed, seed);

  ChunkSource src{doc, 1 + (seed & 7)};
  r.ResetStream(&ChunkSource::Read, &src, 16);
  std::string streamed;
  const bool stream_ok = StrictEcho(r, &streamed, seed);

  if (skip_ok != echo_ok || echo_ok != stream_ok) std::abort();
  if (echo_ok) {
    if (echoed != streamed) std::abort();
    // What was written back must read again to the same text.
    JsonReader again(echoed);
    std::string twice;
    if (!StrictEcho(again, &twice, seed) || twice != echoed) std::abort();
  }

  r.ResetBytes(doc);
  RandomCalls(r, seed);
  src = ChunkSource{doc, 1 + (seed & 3)};
  r.ResetStream(&ChunkSource::Read, &src, 16);
  RandomCalls(r, seed);
  return 0;
}
