// Whole runs of `logtool parse Compliance.History FILE` with one and two
// threads, side by side with two peers on the same file: `jq -c` adding the
// same five standard members to each line, and the limit peer simdjson_emit
// (simdjson validates each line and writes it back with those members).
// Each iteration is a fresh process with its output going to /dev/null,
// timed by wall clock; its user CPU comes from wait4. Repetitions are
// interleaved, so a change of load on the shared machine falls on all the
// commands alike. The summary gives the ratios of the medians (goals:
// logtool 10 times as fast as jq, at most 1.5 times the user CPU of
// simdjson_emit, two threads 1.7 times as fast as one).
//
// The file (LOGTOOL_BENCH_FILE, default /tmp/logtool-bench/compliance.jsonl)
// is generated when missing, LOGTOOL_BENCH_MB megabytes (default 110).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/process.h"

namespace {

constexpr char kJq[] = "/usr/bin/jq";
// The five standard members that logtool adds, as constants where logtool
// computes them (row identifier, parse time).
constexpr char kJqProgram[] =
    R"(. + {s_log_type:"Compliance.History",s_row_id:"96a1411dc334979cff99b0f43101",)"
    R"(s_schema_version:0,s_event_time:.lastUpdated,s_parse_time:"2026-12-15T13:02:28.173531063Z"})";

std::string input_file;

void RunBenchmark(benchmark::State& state, const std::vector<std::string>& args) {
  double user = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bench::ProcessRun u = bench::RunQuiet(args);
    auto end = std::chrono::steady_clock::now();
    if (u.status != 0) {
      state.SkipWithError(("exit status " + std::to_string(u.status)).c_str());
      return;
    }
    user += u.user_seconds;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["user_s"] = benchmark::Counter(user, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(input_file)));
}

void BM_Jq(benchmark::State& state) {
  if (access(kJq, X_OK) != 0) {
    state.SkipWithError("no /usr/bin/jq (Debian package jq)");
    return;
  }
  RunBenchmark(state, {kJq, "-c", kJqProgram, input_file});
}
BENCHMARK(BM_Jq)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The limit peer.
void BM_SimdjsonEmit(benchmark::State& state) { RunBenchmark(state, {SIMDJSON_EMIT_BINARY, input_file}); }
BENCHMARK(BM_SimdjsonEmit)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Logtool(benchmark::State& state) {
  RunBenchmark(state, {LOGTOOL_BINARY, "parse", "-threads", std::to_string(state.range(0)),
                       "Compliance.History", input_file});
}
BENCHMARK(BM_Logtool)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(
    benchmark::kMillisecond);

// Makes the input file with the project's generator unless it exists.
bool EnsureInput() {
  const char* file = std::getenv("LOGTOOL_BENCH_FILE");
  input_file = file != nullptr && *file != '\0' ? file : "/tmp/logtool-bench/compliance.jsonl";
  if (std::filesystem::exists(input_file)) return true;
  const char* mb = std::getenv("LOGTOOL_BENCH_MB");
  std::filesystem::create_directories(std::filesystem::path(input_file).parent_path());
  std::vector<std::string> args = {"/usr/bin/python3", GEN_SCRIPT, input_file, mb != nullptr ? mb : "110"};
  std::fprintf(stderr, "logtool_bench: generating %s\n", input_file.c_str());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::filesystem::remove(input_file);
    return false;
  }
  return true;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      // Single runs count as their own median.
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (!median && !(r.run_type == Run::RT_Iteration && r.repetitions <= 1)) continue;
      std::string name = r.run_name.function_name;
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      wall[name] = r.GetAdjustedRealTime();
      if (auto it = r.counters.find("user_s"); it != r.counters.end()) user[name] = it->second.value;
    }
  }
  std::map<std::string, double> wall, user;
};

}  // namespace

int main(int argc, char** argv) {
  // Five interleaved repetitions unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  bool reps = false, interleave = false;
  for (int i = 1; i < argc; ++i) {
    reps = reps || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    interleave = interleave || std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  std::string reps_flag = "--benchmark_repetitions=5";
  std::string interleave_flag = "--benchmark_enable_random_interleaving=true";
  if (!reps) args.push_back(reps_flag.data());
  if (!interleave) args.push_back(interleave_flag.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  if (!EnsureInput()) {
    std::fprintf(stderr, "logtool_bench: cannot make %s\n", input_file.c_str());
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string jq = "BM_Jq", limit = "BM_SimdjsonEmit", one = "BM_Logtool/threads:1", two = "BM_Logtool/threads:2";
  auto& w = reporter.wall;
  std::printf("input: %s (%.1f MB)\n", input_file.c_str(),
              static_cast<double>(std::filesystem::file_size(input_file)) / 1e6);
  for (const auto& [name, t] : w) {
    std::printf("median %-22s %9.0f ms wall, %7.1f ms user CPU\n", name.c_str(), t, 1000 * reporter.user[name]);
  }
  if (w.count(jq) && w.count(one)) {
    std::printf("ratio jq/logtool (1 thread) wall time: %.2f (goal >= 10)\n", w[jq] / w[one]);
  }
  if (auto& u = reporter.user; u.count(limit) && u.count(one) && u[limit] > 0) {
    std::printf("ratio logtool (1 thread)/simdjson_emit user CPU: %.2f (goal <= 1.5)\n", u[one] / u[limit]);
  }
  if (w.count(one) && w.count(two)) {
    std::printf("ratio logtool 1 thread/2 threads wall time: %.2f (goal >= 1.7)\n", w[one] / w[two]);
  }
  benchmark::Shutdown();
  return 0;
}
