// Feeds arbitrary lines to ParseLog for a record using every field kind,
// the nullable types, time codecs, the event-time mark and indicator tags.
// Every line must give a result or an error; a result must encode to a row
// that reads back as one JSON object; and the parser must still read a good
// line afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/jsonio/reader.h"
#include "core/jsonio/writer.h"
#include "core/startup/startup.h"
#include "logmodel/null/null.h"
#include "logmodel/rows/parser.h"
#include "logmodel/rows/rows.h"

namespace fuzz {

using namespace sorvik;
using namespace sorvik::sorviklog;
using namespace sorvik::rows;

// Line holds this record twice, behind a Ref and in place, so the indicator tags here are reached
// by both routes, and for Ips through a list as well.
struct Nested {
  null::String Arn;
  std::vector<null::String> Ips;
};
SORVIK_RECORD(Nested, "fuzz", (Arn, R"(json:"arn" sorvik:"aws_arn")"), (Ips, R"(json:"ips" sorvik:"ip")"));

// A fresh value of this record is the event that each line is decoded into. Three fields carry the
// event_time mark (T3339, TUnix and TPtr), so one input can offer several event times at once, one
// of them through a reference.
struct Line {
  bool B;
  int8_t I8;
  int16_t I16;
  int32_t I32;
  int64_t I64;
  Int I;
  uint8_t U8;
  uint16_t U16;
  uint32_t U32;
  uint64_t U64;
  Uint U;
  float F32;
  double F64;
  std::string S;
  std::vector<std::string> List;
  std::array<int32_t, 2> Arr;
  std::map<std::string, int64_t> Map;
  Ref<Nested> Ptr;
  Nested Rec;
  Any Dyn;
  null::String NS;
  null::NonEmpty NE;
  null::Bool NB;
  null::Int8 NI8;
  null::Int64 NI64;
  null::Uint16 NU16;
  null::Uint64 NU64;
  null::Float32 NF32;
  null::Float64 NF64;
  Instant T3339;
  Instant TUnix;
  Instant TMs;
  Instant TStrf;
  Instant TMulti;
  Ref<Instant> TPtr;
  std::vector<uint8_t> Bytes;
  Ref<std::string> Host;
  std::vector<std::string> Emails;
};
SORVIK_RECORD(Line, "fuzz", (B, R"(json:"b")"), (I8, R"(json:"i8")"), (I16, R"(json:"i16")"), (I32, R"(json:"i32")"),
              (I64, R"(json:"i64")"), (I, R"(json:"i")"), (U8, R"(json:"u8")"), (U16, R"(json:"u16")"),
              (U32, R"(json:"u32")"), (U64, R"(json:"u64")"), (U, R"(json:"u")"), (F32, R"(json:"f32")"),
              (F64, R"(json:"f64")"), (S, R"(json:"s" sorvik:"hostname")"), (List, R"(json:"list" sorvik:"url")"),
              (Arr, R"(json:"arr")"), (Map, R"(json:"map")"), (Ptr, R"(json:"ptr")"), (Rec, R"(json:"rec")"),
              (Dyn, R"(json:"dyn")"), (NS, R"(json:"ns" sorvik:"ip,domain" validate:"omitempty,min=1")"),
              (NE, R"(json:"ne" sorvik:"email")"), (NB, R"(json:"nb")"), (NI8, R"(json:"ni8")"),
              (NI64, R"(json:"ni64")"), (NU16, R"(json:"nu16")"), (NU64, R"(json:"nu64")"), (NF32, R"(json:"nf32")"),
              (NF64, R"(json:"nf64")"), (T3339, R"(json:"t3339" tcodec:"rfc3339" event_time:"true")"),
              (TUnix, R"(json:"tunix" tcodec:"unix" event_time:"true")"), (TMs, R"(json:"tms" tcodec:"unix_ms")"),
              (TStrf, R"(json:"tstrf" tcodec:"%b %d %H:%M:%S")"),
              (TMulti, R"(json:"tmulti" tcodec:"formats: [rfc3339, unix_ns]")"),
              (TPtr, R"(json:"tptr" tcodec:"unix_us" event_time:"true")"), (Bytes, R"(json:"bytes" sorvik:"aws_tag")"),
              (Host, R"(json:"host" sorvik:"net_addr")"),
              (Emails, R"(json:"emails" sorvik:"email,md5,sha1,sha256,mac,aws_arn_only")"));

// Aborts instead of using assert, which would vanish in builds that define NDEBUG; the fuzzer
// records the abort as a crash of the current input.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Builds the parser on the first call and hands the same one to every later input, so state that a
// bad line leaves behind can show up in the lines after it.
LogParser& Parser() {
  static LogParser* parser = [] {
    // Start-up must succeed: a failure is a crash with its message.
    if (Error err = startup::RunStepsOrError(EventModelSteps())) {
      std::fprintf(stderr, "start-up failed: %s\n", err.message().c_str());
      std::abort();
    }
    JSONParserFactory f;
    f.LogType = "Fuzz.Line";
    // A new Line for each event keeps values of one input out of the next. The lambdas capture
    // nothing, so they stay valid after f goes out of scope.
    f.NewEvent = [] { return Any::Of(Line{}); };
    f.NextRowID = [] { return std::string("row"); };
    // Ownership passes to the static pointer and is never given back, so no destructor runs at
    // process exit.
    return std::move(*f.NewParser(Any())).release();
  }();
  return *parser;
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace sorvik;
  // The view carries its own length: the bytes need no terminating NUL and may contain NULs.
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto& parser = fuzz::Parser();
  auto results = parser.ParseLog(line);
  if (results.ok()) {
    // One input line gives exactly one result, which is what lets the code below encode only
    // element 0.
    fuzz::Check(results->size() == 1);
    jsonio::JsonWriter w;
    // The codec has to be set before EncodeResult, which writes the row through this writer.
    w.set_codec(&rows::JSON());
    rows::EncodeResult((*results)[0], w);
    // The writer keeps an encoding error instead of returning it, so it is asked here; the row is
    // read back only when there is none.
    if (!w.error()) {
      // A row is one JSON object, nothing after it.
      jsonio::JsonReader r(w.buffer());
      fuzz::Check(r.WhatIsNext() == jsonio::ValueType::kObject);
      // Skip reads past the whole value. Only then can failed() tell whether the value was well
      // formed and AtEnd() whether bytes follow it: a row followed by a second object would pass
      // the first two checks and stop at the last.
      r.Skip();
      fuzz::Check(!r.failed());
      fuzz::Check(r.AtEnd());
    }
  } else {
    fuzz::Check(!results.error().message().empty());
  }
  // Runs for refused lines too. The line sets only S, so it also needs the parser to accept an
  // event whose other fields are all absent.
  auto again = parser.ParseLog(R"({"s":"ok.example"})");
  fuzz::Check(again.ok());
  return 0;
}
