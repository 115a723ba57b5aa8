// Round trip of a representative record (decode its JSON text, encode it
// back) through our codec, RapidJSON (DOM parse + Writer) and nlohmann-json
// (parse + dump), on the same bytes. The summary line gives the ratios of
// our time to each peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include "core/json/json.h"

namespace benchrecord {

struct Location {
  std::string Street;
  std::string City;
  int32_t Zip = 0;
  double Latitude = 0;
  double Longitude = 0;
};
SORVIK_RECORD(Location, "bench", (Street, R"(json:"street")"), (City, R"(json:"city")"), (Zip, R"(json:"zip")"),
              (Latitude, R"(json:"lat")"), (Longitude, R"(json:"lon")"));

struct Event {
  std::string EventID;
  std::string Message;
  std::string UserAgent;
  int64_t Sequence = 0;
  int32_t Port = 0;
  uint64_t Bytes = 0;
  double Score = 0;
  double Duration = 0;
  bool Success = false;
  std::vector<std::string> Tags;
  std::map<std::string, std::string> Labels;
  Location Where;
  std::string Region;
};
SORVIK_RECORD(Event, "bench", (EventID, R"(json:"eventId")"), (Message, R"(json:"message")"),
              (UserAgent, R"(json:"userAgent")"), (Sequence, R"(json:"sequence")"), (Port, R"(json:"port")"),
              (Bytes, R"(json:"bytes")"), (Score, R"(json:"score")"), (Duration, R"(json:"duration")"),
              (Success, R"(json:"success")"), (Tags, R"(json:"tags")"), (Labels, R"(json:"labels")"),
              (Where, R"(json:"where")"), (Region, R"(json:"region,omitempty")"));

}  // namespace benchrecord

namespace {

using benchrecord::Event;

const std::string& Input() {
  static const std::string text = [] {
    Event e;
    e.EventID = "3f2c9a4e-1b7d-4c8e-9f00-2a6b5d7e8c91";
    e.Message = "user \"admin\" logged in from 10.0.0.12\n\tsession=\\abc\\ caf\xc3\xa9 ok";
    e.UserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko)";
    e.Sequence = 9007199254740993;
    e.Port = 8443;
    e.Bytes = 18446744073709551000u;
    e.Score = 0.987654321;
    e.Duration = 1234.5678;
    e.Success = true;
    e.Tags = {"auth", "login", "prod", "eu-west-1", "tier:gold"};
    e.Labels = {{"env", "production"}, {"team", "identity"}, {"cost-center", "4711"}};
    e.Where = {"1 Main St", "Springfield", 12345, 48.8566, 2.3522};
    e.Region = "eu-west-1";
    sorvik::json::CodecOptions o;
    return *sorvik::json::JsonCodec(o).Marshal(e);
  }();
  return text;
}

const sorvik::json::JsonCodec& Codec() {
  static const sorvik::json::JsonCodec* codec = new sorvik::json::JsonCodec(sorvik::json::CodecOptions{});
  return *codec;
}

void BM_Ours(benchmark::State& state) {
  const std::string& in = Input();
  const auto& codec = Codec();
  sorvik::jsonio::JsonWriter w;
  for (auto _ : state) {
    Event e;
    sorvik::Error err = codec.Unmarshal(in, &e);
    if (err) state.SkipWithError(err.message().c_str());
    w.Reset();
    codec.Encode(sorvik::ConstValueRef::Of(e), w);
    benchmark::DoNotOptimize(w.buffer().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Ours);

// The two halves of our round trip, to see where time goes.
void BM_OursDecodeOnly(benchmark::State& state) {
  const std::string& in = Input();
  const auto& codec = Codec();
  for (auto _ : state) {
    Event e;
    sorvik::Error err = codec.Unmarshal(in, &e);
    benchmark::DoNotOptimize(e.Tags.data());
  }
}
BENCHMARK(BM_OursDecodeOnly);

void BM_OursEncodeOnly(benchmark::State& state) {
  const auto& codec = Codec();
  Event e;
  (void)codec.Unmarshal(Input(), &e);
  sorvik::jsonio::JsonWriter w;
  for (auto _ : state) {
    w.Reset();
    codec.Encode(sorvik::ConstValueRef::Of(e), w);
    benchmark::DoNotOptimize(w.buffer().data());
  }
}
BENCHMARK(BM_OursEncodeOnly);

void BM_RapidJSON(benchmark::State& state) {
  const std::string& in = Input();
  // The output buffer and the writer are reused, as our side reuses its
  // JsonWriter; the document is fresh each time, as our record is.
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(in.data(), in.size());
    if (d.HasParseError()) state.SkipWithError("rapidjson parse error");
    sb.Clear();
    writer.Reset(sb);
    d.Accept(writer);
    benchmark::DoNotOptimize(sb.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_RapidJSON);

void BM_Nlohmann(benchmark::State& state) {
  const std::string& in = Input();
  for (auto _ : state) {
    nlohmann::json j = nlohmann::json::parse(in);
    std::string out = j.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Nlohmann);

// Keeps the per-iteration CPU time of each benchmark for the summary line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark.
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        times[name] = r.GetAdjustedCPUTime();
        medians.insert(name);
      } else if (r.run_type == Run::RT_Iteration && !medians.count(name)) {
        times[name] = r.GetAdjustedCPUTime();
      }
    }
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

}  // namespace

// `json_bench --fixed=<ours|rapidjson|nlohmann> <n>` runs n round trips and
// exits: a load-independent comparison under `valgrind --tool=callgrind`
// (subtract the run with n = 0 for the set-up cost).
int RunFixed(const std::string& which, long n) {
  const std::string& in = Input();
  size_t sink = 0;
  sorvik::jsonio::JsonWriter w;
  rapidjson::StringBuffer sb;
  rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
  for (long i = 0; i < n; ++i) {
    if (which == "ours") {
      Event e;
      (void)Codec().Unmarshal(in, &e);
      w.Reset();
      Codec().Encode(sorvik::ConstValueRef::Of(e), w);
      sink += w.buffer().size();
    } else if (which == "rapidjson") {
      rapidjson::Document d;
      d.Parse(in.data(), in.size());
      sb.Clear();
      writer.Reset(sb);
      d.Accept(writer);
      sink += sb.GetSize();
    } else {
      sink += nlohmann::json::parse(in).dump().size();
    }
  }
  std::printf("%s x %ld: %zu bytes\n", which.c_str(), n, sink);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--fixed") return RunFixed(argv[2], std::atol(argv[3]));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The three must agree on the text before their speed means anything.
  {
    Event e;
    std::string ours = *Codec().Marshal(e);
    (void)Codec().Unmarshal(Input(), &e);
    ours = *Codec().Marshal(e);
    rapidjson::Document d;
    d.Parse(Input().data(), Input().size());
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
    d.Accept(writer);
    std::string nl = nlohmann::json::parse(Input()).dump();
    std::printf("input %zu bytes; ours %s rapidjson, %s nlohmann\n", Input().size(),
                ours == sb.GetString() ? "matches" : "DIFFERS FROM",
                ours == nl ? "matches" : "differs from (key order/number form)");
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  if (t.count("BM_Ours") && t.count("BM_RapidJSON") && t.count("BM_Nlohmann")) {
    std::printf("ratio ours/rapidjson: %.3f (goal <= 1.0)\nratio ours/nlohmann: %.3f (goal <= 0.333)\n",
                t["BM_Ours"] / t["BM_RapidJSON"], t["BM_Ours"] / t["BM_Nlohmann"]);
  }
  benchmark::Shutdown();
  return 0;
}
