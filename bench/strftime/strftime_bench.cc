// AppendFormat and Parse against glibc's strftime and strptime + timegm, on
// the same instants and texts, in one run; prints our speed-up per case.
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "time/strftime/strftime.h"

namespace {

using sorvik::Instant;
using sorvik::Zone;

// Times formatting and parsing of timestamps in two layouts, once with the library and once with
// the C library. The inputs are 1024 fixed pseudo-random instants and the texts made from them,
// built once and shared by both sides, so each pair of benchmarks does the same work.
// RatioReporter collects CPU times while the benchmarks run, and main asks it for the ratios only
// after the last one.
constexpr const char* kIsoFormat = "%Y-%m-%dT%H:%M:%S";
constexpr const char* kCFormat = "%a %b %e %H:%M:%S %Y";

// A xorshift generator with a fixed seed, so every run and both sides see the same sequence. The
// count must stay a power of two that matches the "& 1023" in the benchmark loops: index 1024
// wraps to 0 there without a division.
const std::vector<int64_t>& Seconds() {
  static const std::vector<int64_t> seconds = [] {
    std::vector<int64_t> out;
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 1024; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      out.push_back(static_cast<int64_t>(x % 4102444800ull));  // 1970-2099
    }
    return out;
  }();
  return seconds;
}

// Texts are made on the first call for a format and reused afterwards. The returned reference
// stays valid when another format is added, since a std::map does not move its elements. Callers
// fetch it before their timed loop, so building the texts is not measured.
const std::vector<std::string>& Texts(const char* format) {
  static std::map<std::string, std::vector<std::string>> cache;
  auto& texts = cache[format];
  if (texts.empty()) {
    for (int64_t s : Seconds()) {
      texts.push_back(sorvik::strftime::Format(format, Instant::FromUnix(s, 0).UTC()));
    }
  }
  return texts;
}

void BM_FormatOurs(benchmark::State& state, const char* format) {
  std::vector<Instant> instants;
  for (int64_t s : Seconds()) instants.push_back(Instant::FromUnix(s, 0).UTC());
  std::string buf;
  // The longest text here, such as "Tue Mar  5 07:08:09 2024", has 24 characters, so the buffer
  // does not have to grow while timing.
  buf.reserve(64);
  size_t i = 0;
  for (auto _ : state) {
    buf.clear();
    sorvik::strftime::AppendFormat(buf, instants[i++ & 1023], format);
    benchmark::DoNotOptimize(buf.data());
  }
}

void BM_FormatGlibc(benchmark::State& state, const char* format) {
  const std::vector<int64_t>& seconds = Seconds();
  char buf[64];
  size_t i = 0;
  for (auto _ : state) {
    // Like AppendFormat, start from the instant: break it down, then format.
    const time_t t = static_cast<time_t>(seconds[i++ & 1023]);
    struct tm tm;
    gmtime_r(&t, &tm);
    benchmark::DoNotOptimize(::strftime(buf, sizeof buf, format, &tm));
  }
}

void BM_ParseOurs(benchmark::State& state, const char* format) {
  const std::vector<std::string>& texts = Texts(format);
  size_t i = 0;
  for (auto _ : state) {
    sorvik::ErrorOr<Instant> t = sorvik::strftime::Parse(format, texts[i++ & 1023]);
    benchmark::DoNotOptimize(t);
  }
}

void BM_ParseGlibc(benchmark::State& state, const char* format) {
  const std::vector<std::string>& texts = Texts(format);
  size_t i = 0;
  for (auto _ : state) {
    // strptime sets only the fields its format covers, so the zeroes give timegm defined values
    // for the rest. Clearing the struct is part of the measured cost.
    struct tm tm = {};
    benchmark::DoNotOptimize(strptime(texts[i++ & 1023].c_str(), format, &tm));
    benchmark::DoNotOptimize(timegm(&tm));
  }
}

BENCHMARK_CAPTURE(BM_FormatOurs, iso, kIsoFormat);
BENCHMARK_CAPTURE(BM_FormatGlibc, iso, kIsoFormat);
BENCHMARK_CAPTURE(BM_FormatOurs, ctime, kCFormat);
BENCHMARK_CAPTURE(BM_FormatGlibc, ctime, kCFormat);
BENCHMARK_CAPTURE(BM_ParseOurs, iso, kIsoFormat);
BENCHMARK_CAPTURE(BM_ParseGlibc, iso, kIsoFormat);
BENCHMARK_CAPTURE(BM_ParseOurs, ctime, kCFormat);
BENCHMARK_CAPTURE(BM_ParseGlibc, ctime, kCFormat);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions, the median of each benchmark is used; otherwise its
  // single run.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 &&
          !medians_.count(r.run_name.function_name + "/" + r.run_name.args)) {
        times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
      } else if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        const std::string name = r.run_name.str();
        // Stored under the plain run name, without the "_median" suffix that benchmark_name()
        // would add, so PrintRatios finds a median and a single run by the same key. It replaces
        // any time already stored there.
        times_[name] = r.GetAdjustedCPUTime();
        medians_.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    struct Pair {
      const char* label;
      const char* ours;
      const char* peer;
      double goal;
    } pairs[] = {
        {"format \"%Y-%m-%dT%H:%M:%S\"", "BM_FormatOurs/iso", "BM_FormatGlibc/iso", 3},
        {"format \"%a %b %e %H:%M:%S %Y\"", "BM_FormatOurs/ctime", "BM_FormatGlibc/ctime", 3},
        {"parse  \"%Y-%m-%dT%H:%M:%S\"", "BM_ParseOurs/iso", "BM_ParseGlibc/iso", 2},
        {"parse  \"%a %b %e %H:%M:%S %Y\"", "BM_ParseOurs/ctime", "BM_ParseGlibc/ctime", 2},
    };
    std::printf("\nspeed-up over glibc (glibc time / our time):\n");
    for (const Pair& p : pairs) {
      auto o = times_.find(p.ours);
      auto g = times_.find(p.peer);
      // A pair is left out when a command-line filter ran only one side of it, or neither.
      if (o == times_.end() || g == times_.end() || o->second <= 0) continue;
      // The unrounded ratio is held against the goal: 299.6 ns against 100 ns prints as 3.00x, yet
      // 2.996 does not meet a goal of 3.
      const double ratio = g->second / o->second;
      std::printf("  %-36s %6.2fx  (goal >= %.0fx: %s)\n", p.label, ratio, p.goal, ratio >= p.goal ? "met" : "NOT met");
    }
  }

 private:
  std::map<std::string, double> times_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Set before any time function is used, so the machine's local zone cannot affect the C
  // library's side.
  setenv("TZ", "UTC", 1);
  tzset();
  // By default: five interleaved repetitions of each case, compared by
  // their medians, which keeps the ratios steady on a busy machine.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  // A single argument of any kind turns off both defaults, so a caller who passes a filter must
  // also ask for repetitions.
  if (argc == 1) {
    args.push_back(reps.data());
    args.push_back(interleave.data());
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows from argv, so whatever is left is a mistake and ends
  // the program before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
