// Time-coded fields through the reflective codec against RapidJSON with the
// same conversions written by hand, on a log line with an RFC 3339 field, a
// millisecond field and a field that accepts RFC 3339 or Unix seconds (the
// multi-format decoder re-reads the value from a pooled reader). At the end
// the ratio of our CPU time to RapidJSON's is printed per case (below 1.0
// means we are faster).
#include <string>

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/peer_ratio.h"
#include "core/json/json.h"
#include "core/startup/startup.h"
#include "time/gluetimestamp/gluetimestamp.h"
#include "time/tcodec/tcodec.h"

namespace benchrec {

// Decodes and encodes one log record in two ways, through the reflective codec and through
// hand-written RapidJSON code, and times both. The decode benchmarks fill a Line from the constant
// text kLine; the encode benchmarks start from the Line that Sample decodes from the same text.
// Codec sets up the time conversions once, on first use, and every user of the reflective codec
// goes through it. The field tags and the hand-written branches must name the same keys and
// conversions, or the two sides stop doing equal work.
struct Line {
  std::string Name;
  sorvik::Instant Time;
  sorvik::Instant Ms;
  sorvik::Instant Multi;
  sorvik::Instant Other;
};
SORVIK_RECORD(Line, "benchrec", (Name, R"(json:"name")"), (Time, R"(json:"time" tcodec:"rfc3339")"),
              (Ms, R"(json:"ms" tcodec:"unix_ms")"), (Multi, R"(json:"multi" tcodec:"formats: [rfc3339, unix]")"),
              (Other, R"(json:"other" tcodec:"formats: [rfc3339, unix]")"));

}  // namespace benchrec

namespace {

using benchrec::Line;
using sorvik::Instant;

// "multi" holds a number and "other" a string, so both branches of the two-format rule are timed.
// All the times fall in the same second: 1709622489 is 2024-03-05T07:08:09Z.
const std::string kLine = R"({"name":"GetObject","time":"2024-03-05T07:08:09.123Z","ms":1709622489123,)"
                          R"("multi":1709622489.5,"other":"2024-03-05T07:08:09Z"})";

// The static initializer runs tcodec::Init before it creates the codec, and does so only once
// however many benchmarks call this. The codec is never deleted, so no destructor runs for it at
// exit.
const sorvik::json::JsonCodec& Codec() {
  static const sorvik::json::JsonCodec* codec = [] {
    sorvik::startup::StopOnError(sorvik::tcodec::Init());
    return new sorvik::json::JsonCodec();
  }();
  return *codec;
}

// The multi-format rule by hand: RFC 3339 text, else seconds.
Instant MultiByHand(const rapidjson::Value& v) {
  if (v.IsString()) {
    auto t = Instant::ParseRFC3339(std::string_view(v.GetString(), v.GetStringLength()));
    if (t.ok()) return *t;
    return Instant();
  }
  // Any other kind of value, like text that does not parse, yields a default Instant instead of an
  // error.
  if (v.IsNumber()) return sorvik::tcodec::UnixSeconds(v.GetDouble());
  return Instant();
}

void Decode_Ours(benchmark::State& state) {
  const auto& codec = Codec();
  Line line;
  for (auto _ : state) {
    sorvik::Error err = codec.Unmarshal(kLine, &line);
    if (err) state.SkipWithError(err.message().c_str());
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(Decode_Ours);

void Decode_RapidJSON(benchmark::State& state) {
  Line line;
  rapidjson::Document doc;
  for (auto _ : state) {
    doc.Parse(kLine.data(), kLine.size());
    for (auto& m : doc.GetObject()) {
      std::string_view key(m.name.GetString(), m.name.GetStringLength());
      if (key == "name") {
        line.Name.assign(m.value.GetString(), m.value.GetStringLength());
      } else if (key == "time") {
        auto t = Instant::ParseRFC3339(std::string_view(m.value.GetString(), m.value.GetStringLength()));
        if (t.ok()) line.Time = *t;
      } else if (key == "ms") {
        const int64_t ms = m.value.GetInt64();
        // Splits milliseconds into whole seconds and a remainder: 1709622489123 becomes 1709622489
        // s and 123 ms.
        line.Ms = Instant::FromUnix(ms / 1000, (ms % 1000) * sorvik::kMillisecond);
      } else if (key == "multi") {
        line.Multi = MultiByHand(m.value);
      } else if (key == "other") {
        line.Other = MultiByHand(m.value);
      }
    }
    benchmark::DoNotOptimize(line);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLine.size()));
}
BENCHMARK(Decode_RapidJSON);

Line Sample() {
  Line line;
  // A true Error means the decode failed. There is no benchmark state to report it to here, and
  // timing the encoding of a half-filled record would mean nothing.
  if (Codec().Unmarshal(kLine, &line)) std::abort();
  return line;
}

void Encode_Ours(benchmark::State& state) {
  const auto& codec = Codec();
  const Line line = Sample();
  sorvik::jsonio::JsonWriter w;
  for (auto _ : state) {
    w.Reset();
    codec.Encode(sorvik::ConstValueRef::Of(line), w);
    benchmark::DoNotOptimize(w.buffer().data());
  }
}
BENCHMARK(Encode_Ours);

void Encode_RapidJSON(benchmark::State& state) {
  const Line line = Sample();
  rapidjson::StringBuffer sb;
  std::string text;
  for (auto _ : state) {
    sb.Clear();
    // A RapidJSON writer produces one root value, so each document gets a new writer over the same
    // cleared buffer.
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartObject();
    w.Key("name");
    w.String(line.Name.data(), static_cast<rapidjson::SizeType>(line.Name.size()));
    w.Key("time");
    // The Append functions add to the end of the string, so without this clear a field would also
    // carry the text of the one before it. Clearing also lets one string serve all three time
    // fields.
    text.clear();
    line.Time.AppendRFC3339(text, 9);
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    w.Key("ms");
    w.Int64(line.Ms.UnixMillis());
    w.Key("multi");
    text.clear();
    sorvik::gluetimestamp::AppendTimestamp(text, line.Multi);
    // Written as a string although kLine supplies this field as a number, so the output is not a
    // copy of the input text.
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    w.Key("other");
    text.clear();
    sorvik::gluetimestamp::AppendTimestamp(text, line.Other);
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    w.EndObject();
    // GetString terminates the buffer and returns its start, which keeps the finished document
    // from being optimized away.
    benchmark::DoNotOptimize(sb.GetString());
  }
}
BENCHMARK(Encode_RapidJSON);

}  // namespace

int main(int argc, char** argv) { return bench::RunWithPeerRatios(argc, argv, "RapidJSON"); }
