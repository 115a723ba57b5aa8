// Decodes arbitrary bytes into a record with one field per time-codec kind
// (and one whose tag does not resolve), then encodes the result. Neither
// direction may crash, hang or trip the sanitizers. The bytes are also read
// as one RFC 3339 text by Instant's parser, direct where it can be, and by
// the general one, which must agree, as must both writers on what was read.
//
// Run (after configuring with -DSORVIK_FUZZ=ON, CC=clang, CXX=clang++):
//   build-fuzz/fuzz/tcodec/tcodec_fuzz fuzz/tcodec/corpus -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/instant/testrfc3339.h"
#include "core/json/json.h"
#include "time/tcodec/tcodec.h"

namespace tcfuzz {

struct Row {
  sorvik::Instant Rfc;
  sorvik::Instant Unix;
  sorvik::Instant Ms;
  sorvik::Instant Ns;
  sorvik::Instant Syslog;
  sorvik::Instant Multi;
  sorvik::Ref<sorvik::Instant> Ptr;
  sorvik::Ref<sorvik::Instant> PtrMulti;
  sorvik::Instant Broken;
};
SORVIK_RECORD(Row, "tcfuzz", (Rfc, R"(json:"rfc" tcodec:"rfc3339")"), (Unix, R"(json:"unix" tcodec:"unix")"),
              (Ms, R"(json:"ms" tcodec:"unix_ms")"), (Ns, R"(json:"ns" tcodec:"unix_ns")"),
              (Syslog, R"(json:"syslog" tcodec:"%b %e %H:%M:%S %z")"),
              (Multi, R"(json:"multi" tcodec:"formats: [unix_ms, rfc3339, '%Y-%j']")"),
              (Ptr, R"(json:"ptr,omitempty" tcodec:"unix_us")"),
              (PtrMulti, R"(json:"ptr_multi,omitempty" tcodec:"formats: [unix, rfc3339]")"),
              (Broken, R"(json:"broken" tcodec:"formats: [")"));

[[noreturn]] void Mismatch(const char* what, const std::string& got, const std::string& want) {
  std::fprintf(stderr, "%s: direct %s, general %s\n", what, got.c_str(), want.c_str());
  std::abort();
}

void CheckDirectForms(std::string_view input) {
  sorvik::ErrorOr<sorvik::Instant> got = sorvik::Instant::ParseRFC3339(input);
  sorvik::ErrorOr<sorvik::Instant> want = sorvik::instant_testing::ParseRFC3339General(input);
  if (got.ok() != want.ok()) Mismatch("parse", got.ok() ? "ok" : "error", want.ok() ? "ok" : "error");
  if (!got.ok()) {
    if (got.error().message() != want.error().message()) {
      Mismatch("parse error", got.error().message(), want.error().message());
    }
    return;
  }
  if (!(*got == *want)) Mismatch("parse", got->ToString(), want->ToString());
  for (int digits = 0; digits <= 9; ++digits) {
    std::string direct, general;
    got->AppendRFC3339(direct, digits);
    sorvik::instant_testing::AppendRFC3339General(general, *want, digits);
    if (direct != general) Mismatch("format", direct, general);
  }
}

}  // namespace tcfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const sorvik::json::JsonCodec* codec = [] {
    if (sorvik::tcodec::Init()) std::abort();  // start-up must succeed
    return new sorvik::json::JsonCodec();
  }();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tcfuzz::Row row;
  (void)codec->Unmarshal(input, &row);
  // Encoding always fails on the broken field; everything before it must
  // still be written without crashing.
  (void)codec->Marshal(row);
  tcfuzz::CheckDirectForms(input);
  return 0;
}
