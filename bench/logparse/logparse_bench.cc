// The log library's hot path: one JSON line in, one validated Result, one
// JSON row out (ParseLog + encoding with the package's codec), against a
// RapidJSON DOM parse + Writer round trip of the same line as the peer.
// Also: the same work with one parser per thread on two threads, to show
// that throughput scales, and a check that encoding, once warm, allocates
// nothing per row beyond the output buffer. RapidJSON's round trip runs on
// one and two threads as well, so that our scaling sits next to what the
// machine gives a library with no shared state.
//
// The summary prints the ratio of medians and the paired ratio (goal <=
// 1.0), both scaling factors, rows per second on two threads over one (goal:
// at least 1.75, as close to 2 as RapidJSON's), and the allocations per line
// once warm (goal <= 3).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/jsonio/writer.h"
#include "core/startup/startup.h"
#include "logmodel/null/null.h"
#include "logmodel/rows/parser.h"
#include "logmodel/rows/rows.h"

// Counts allocations, to check the encoder's steady state. Only while a
// single-threaded count is running: a counter bumped on every allocation
// would be a shared write of its own in the threaded runs. (GCC takes the
// malloc/free pair of these replacements for a mismatch once inlined.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
static std::atomic<bool> g_counting{false};
static std::atomic<long> g_allocations{0};
void* operator new(size_t n) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace bench {

using namespace sorvik;
using namespace sorvik::sorviklog;
using namespace sorvik::rows;

struct Resource {
  null::String ARN;
  null::String Type;
};
SORVIK_RECORD(Resource, "bench", (ARN, R"(json:"ARN" sorvik:"aws_arn")"), (Type, R"(json:"type")"));

struct Event {
  Instant EventTime;
  null::String EventName;
  null::String EventSource;
  null::String AWSRegion;
  null::String SourceIPAddress;
  null::String UserAgent;
  null::String RecipientAccountID;
  null::String RequestID;
  null::String SharedEventID;
  null::String ErrorCode;
  null::Bool ReadOnly;
  null::Int64 Bytes;
  null::String Domain;
  null::String PrincipalARN;
  std::vector<Resource> Resources;
};
SORVIK_RECORD(Event, "bench", (EventTime, R"(json:"eventTime" validate:"required" tcodec:"rfc3339" event_time:"true")"),
              (EventName, R"(json:"eventName" validate:"required")"),
              (EventSource, R"(json:"eventSource" sorvik:"domain")"), (AWSRegion, R"(json:"awsRegion")"),
              (SourceIPAddress, R"(json:"sourceIPAddress" sorvik:"ip")"), (UserAgent, R"(json:"userAgent")"),
              (RecipientAccountID, R"(json:"recipientAccountId" sorvik:"aws_account_id")"),
              (RequestID, R"(json:"requestID")"), (SharedEventID, R"(json:"sharedEventID")"),
              (ErrorCode, R"(json:"errorCode")"), (ReadOnly, R"(json:"readOnly")"), (Bytes, R"(json:"bytes")"),
              (Domain, R"(json:"domain" sorvik:"domain")"), (PrincipalARN, R"(json:"principalArn" sorvik:"aws_arn")"),
              (Resources, R"(json:"resources")"));

const std::string& Line() {
  static const std::string line =
      R"j({"eventTime":"2024-03-05T07:08:09.123456Z","eventName":"AssumeRole",)j"
      R"j("eventSource":"sts.amazonaws.com","awsRegion":"us-east-1","sourceIPAddress":"203.0.113.17",)j"
      R"j("userAgent":"aws-sdk-go/1.44.0 (go1.20; linux; amd64)","recipientAccountId":"123456789012",)j"
      R"j("requestID":"7c2a3d5e-1f7b-4c1e-9b9f-0123456789ab","sharedEventID":"0f9e8d7c-6b5a-4321-8765-43210fedcba9",)j"
      R"j("errorCode":null,"readOnly":true,"bytes":"2048","domain":"api.example.com",)j"
      R"j("principalArn":"arn:aws:sts::123456789012:assumed-role/Admin/jdoe@example.com",)j"
      R"j("resources":[{"ARN":"arn:aws:iam::123456789012:role/Admin","type":"AWS::IAM::Role"},)j"
      R"j({"ARN":"arn:aws:s3:::example-bucket","type":"AWS::S3::Bucket"}]})j";
  return line;
}

// The log-event model's start-up, once; a failing step stops the program.
void Init() {
  static const std::vector<startup::Step> steps = EventModelSteps();
  startup::RunSteps(steps);
}

JSONParserFactory Factory() {
  JSONParserFactory f;
  f.LogType = "AWS.CloudTrail";
  f.Version = 1;
  f.NewEvent = [] { return Any::New(TypeOf<Event>()); };
  return f;
}

// One line through the parser and the encoder, as logtool runs it: the
// results go into a list reused from line to line, the row into `w`.
bool ParseAndEncode(LogParser& parser, std::vector<Result>& results, jsonio::JsonWriter& w) {
  if (parser.ParseLogInto(Line(), results)) return false;
  w.Reset();
  EncodeResult(results[0], w);
  return !w.error();
}

// The same through ParseLog, which returns a new list for each line.
bool ParseLogAndEncode(LogParser& parser, jsonio::JsonWriter& w) {
  auto results = parser.ParseLog(Line());
  if (!results.ok()) return false;
  w.Reset();
  EncodeResult((*results)[0], w);
  return !w.error();
}

void BM_Ours(benchmark::State& state) {
  Init();
  auto parser = std::move(*Factory().NewParser(Any()));
  jsonio::JsonWriter w;
  w.set_codec(&JSON());
  std::vector<Result> results;
  for (auto _ : state) {
    if (!ParseAndEncode(*parser, results, w)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(w.buffer().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Line().size()));
}
BENCHMARK(BM_Ours)->Repetitions(5)->ReportAggregatesOnly(false);

bool RapidJSONRoundTrip(const std::string& in, rapidjson::StringBuffer& sb) {
  rapidjson::Document d;
  d.Parse(in.data(), in.size());
  if (d.HasParseError()) return false;
  sb.Clear();
  rapidjson::Writer<rapidjson::StringBuffer> writer(sb);
  d.Accept(writer);
  return true;
}

void BM_RapidJSON(benchmark::State& state) {
  const std::string& in = Line();
  rapidjson::StringBuffer sb;
  for (auto _ : state) {
    if (!RapidJSONRoundTrip(in, sb)) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(sb.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_RapidJSON)->Repetitions(5)->ReportAggregatesOnly(false);

// One parser per thread; items per second should double from 1 to 2 threads.
void BM_OursThreads(benchmark::State& state) {
  Init();
  auto parser = std::move(*Factory().NewParser(Any()));
  jsonio::JsonWriter w;
  w.set_codec(&JSON());
  std::vector<Result> results;
  for (auto _ : state) {
    if (!ParseAndEncode(*parser, results, w)) state.SkipWithError("parse failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursThreads)->Threads(1)->Threads(2)->UseRealTime()->Repetitions(5);

// The scaling peer: the same line through RapidJSON, one document and
// buffer per thread.
void BM_RapidJSONThreads(benchmark::State& state) {
  const std::string& in = Line();
  rapidjson::StringBuffer sb;
  for (auto _ : state) {
    if (!RapidJSONRoundTrip(in, sb)) state.SkipWithError("rapidjson parse error");
    benchmark::DoNotOptimize(sb.GetString());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RapidJSONThreads)->Threads(1)->Threads(2)->UseRealTime()->Repetitions(5);

// Allocations per row of encoding alone, once warm (parsing allocates the
// event and the result; that is not counted here).
long EncodeAllocationsPerRow() {
  Init();
  auto parser = std::move(*Factory().NewParser(Any()));
  auto results = parser->ParseLog(Line());
  if (!results.ok()) return -1;
  jsonio::JsonWriter w;
  w.set_codec(&JSON());
  for (int i = 0; i < 100; ++i) {
    Result r = (*results)[0];
    w.Reset();
    EncodeResult(r, w);
  }
  constexpr int kRows = 1000;
  std::vector<Result> rows(kRows, (*results)[0]);
  g_allocations.store(0);
  g_counting.store(true);
  for (Result& r : rows) {
    w.Reset();
    EncodeResult(r, w);
  }
  g_counting.store(false);
  return g_allocations.load() / kRows;
}

// Allocations per line of the whole path (parse, validate, encode), once
// warm. Left are the row ID (too long to live inside its string) and the
// texts of records in the event's lists, which a reused event does not keep;
// through ParseLog also the list of results.
double LineAllocations(bool parse_log) {
  Init();
  auto parser = std::move(*Factory().NewParser(Any()));
  jsonio::JsonWriter w;
  w.set_codec(&JSON());
  std::vector<Result> results;
  auto line = [&] { return parse_log ? ParseLogAndEncode(*parser, w) : ParseAndEncode(*parser, results, w); };
  for (int i = 0; i < 100; ++i) line();
  constexpr int kLines = 1000;
  g_allocations.store(0);
  g_counting.store(true);
  for (int i = 0; i < kLines; ++i) line();
  g_counting.store(false);
  return static_cast<double>(g_allocations.load()) / kLines;
}

// The same ratio measured in adjacent batches: a batch of lines through our
// path, then the same number through RapidJSON, timed by this thread's CPU
// clock, many times over; the median of the per-pair ratios. Neighbouring
// batches see the same load from other processes, so on a busy machine this
// figure moves far less than the ratio of two separate medians.
double PairedRatio() {
  Init();
  auto parser = std::move(*Factory().NewParser(Any()));
  jsonio::JsonWriter w;
  w.set_codec(&JSON());
  std::vector<Result> results;
  rapidjson::StringBuffer sb;
  auto cpu_ns = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
  };
  constexpr int kBatch = 100, kPairs = 301;
  for (int i = 0; i < kBatch; ++i) {
    ParseAndEncode(*parser, results, w);
    RapidJSONRoundTrip(Line(), sb);
  }
  std::vector<double> ratios;
  for (int p = 0; p < kPairs; ++p) {
    const double t0 = cpu_ns();
    for (int i = 0; i < kBatch; ++i) ParseAndEncode(*parser, results, w);
    const double t1 = cpu_ns();
    for (int i = 0; i < kBatch; ++i) RapidJSONRoundTrip(Line(), sb);
    const double t2 = cpu_ns();
    if (t2 > t1) ratios.push_back((t1 - t0) / (t2 - t1));
  }
  if (ratios.empty()) return 0;
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
  return ratios[ratios.size() / 2];
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> medians;
  // Median rows per second and CPU time per row by "<function>/<threads>".
  // On a busy machine the rates say little; CPU time per row still shows
  // contention, which makes each row dearer on two threads.
  std::map<std::string, double> rates;
  std::map<std::string, double> cpu;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        medians[r.run_name.function_name] = r.GetAdjustedCPUTime();
        auto it = r.counters.find("items_per_second");
        if (it != r.counters.end()) {
          const std::string key = r.run_name.function_name + "/" + std::to_string(r.threads);
          rates[key] = it->second.value;
          cpu[key] = r.GetAdjustedCPUTime();
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Rows per second on two threads over one, or 0 when not measured.
  double Scaling(const std::string& name) {
    if (!rates.count(name + "/1") || !rates.count(name + "/2") || rates[name + "/1"] == 0) return 0;
    return rates[name + "/2"] / rates[name + "/1"];
  }
};

}  // namespace bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& m = reporter.medians;
  if (m.count("BM_Ours") && m.count("BM_RapidJSON")) {
    std::printf("input %zu bytes\nratio parse+validate+encode / rapidjson round trip: %.3f (goal <= 1.0)\n",
                bench::Line().size(), m["BM_Ours"] / m["BM_RapidJSON"]);
  }
  for (const char* name : {"BM_OursThreads", "BM_RapidJSONThreads"}) {
    if (double scaling = reporter.Scaling(name); scaling > 0) {
      const std::string n(name);
      std::printf("%s: %.0f rows/s on 1 thread, %.0f on 2, scaling %.2f; CPU per row %.0f ns on 1, %.0f ns on 2\n",
                  name, reporter.rates[n + "/1"], reporter.rates[n + "/2"], scaling, reporter.cpu[n + "/1"],
                  reporter.cpu[n + "/2"]);
    }
  }
  if (double ours = reporter.Scaling("BM_OursThreads"), peer = reporter.Scaling("BM_RapidJSONThreads");
      ours > 0 && peer > 0) {
    std::printf("scaling 2 threads / 1: ours %.2f, rapidjson %.2f (goal: ours >= 1.75, close to rapidjson's)\n", ours,
                peer);
  }
  std::printf("paired ratio, median of adjacent batches: %.3f (goal <= 1.0)\n", bench::PairedRatio());
  std::printf("allocations per encoded row, warm: %ld (goal 0)\n", bench::EncodeAllocationsPerRow());
  std::printf("allocations per line, parse + validate + encode, warm: %.1f (goal <= 3); through ParseLog: %.1f\n",
              bench::LineAllocations(false), bench::LineAllocations(true));
  return 0;
}
