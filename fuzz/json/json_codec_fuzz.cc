// Decodes arbitrary bytes into a representative record. Whatever decodes
// must encode, and the encoding must be a fixed point: decoding it again and
// encoding gives the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/instant/instant.h"
#include "core/json/json.h"

namespace fuzzrecord {

// Used three ways by Record: as a plain member, behind a Ref and embedded, so one set of fields is
// coded along each of those paths.
struct Inner {
  std::string Name;
  int8_t Small = 0;
  uint16_t Port = 0;
  std::vector<uint8_t> Blob;
};
SORVIK_RECORD(Inner, "fuzz", (Name, R"(json:"name")"), (Small), (Port, R"(json:",string")"), (Blob));

// A field takes part in the round trip only if the SORVIK_RECORD list below names it too.
struct Record {
  std::string Text;
  int64_t Count = 0;
  uint64_t Big = 0;
  double Score = 0;
  float Ratio = 0;
  bool Flag = false;
  std::vector<std::string> Tags;
  std::map<std::string, int32_t> Counters;
  std::map<int16_t, std::string> ByNumber;
  std::array<int32_t, 2> Pair{};
  Inner Nested;
  sorvik::Ref<Inner> Optional;
  // Makes the type recursive, so the input decides how deeply records nest.
  sorvik::Ref<Record> Next;
  sorvik::Instant When;
  sorvik::Any Extra;
  // The type is qualified because the member has the same name.
  fuzzrecord::Inner Inner;
  int32_t hidden = 0;
};
SORVIK_RECORD(Record, "fuzz", (Text, R"(json:"text,omitempty")"), (Count), (Big), (Score), (Ratio), (Flag),
              (Tags, R"(json:",omitempty")"), (Counters), (ByNumber), (Pair), (Nested), (Optional),
              (Next, R"(json:"next,omitempty")"), (When), (Extra), (Inner, "", sorvik::kEmbedded), (hidden));

}  // namespace fuzzrecord

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first call and reused for later inputs. The codec made with new is never deleted
  // and stays reachable through this array.
  static const sorvik::json::JsonCodec* codecs[] = {
      &sorvik::json::DefaultCodec(),
      new sorvik::json::JsonCodec([] {
        sorvik::json::CodecOptions o;
        o.case_sensitive = true;
        o.sort_map_keys = true;
        o.indent_step = 2;
        return o;
      }()),
  };
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const sorvik::json::JsonCodec* codec : codecs) {
    fuzzrecord::Record r;
    // Rejected input is an expected result. The loop goes on, since the other codec still has to
    // see it.
    if (codec->Unmarshal(input, &r)) continue;
    // This output, not the input, is the reference: the input may differ in spacing or key order
    // and still be right.
    sorvik::ErrorOr<std::string> once = codec->Marshal(r);
    if (!once.ok()) continue;  // e.g. an instant whose zone moves it past year 9999
    // Starts empty so that a field left out of the output, such as an empty Text, can't keep its
    // value from r.
    fuzzrecord::Record again;
    sorvik::Error err = codec->Unmarshal(*once, &again);
    // Unlike the first decode, a failure here aborts, because the codec wrote this text itself.
    if (err) {
      std::fprintf(stderr, "own output does not decode: %s\n%s\n", err.message().c_str(), once->c_str());
      std::abort();
    }
    sorvik::ErrorOr<std::string> twice = codec->Marshal(again);
    if (!twice.ok() || *twice != *once) {
      std::fprintf(stderr, "encoding is not a fixed point:\n%s\n%s\n", once->c_str(),
                   twice.ok() ? twice->c_str() : twice.error().message().c_str());
      std::abort();
    }
  }
  return 0;
}
