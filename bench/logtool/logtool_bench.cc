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
// The same file stored as gzip -6 and zstd -3 is read against the plain
// one (goals: at most 1.3 times its user CPU with one thread, 1.2 times
// its wall time with two, 16 MB more peak memory). The decoders alone
// (`zstd -dc`, and ISA-L's `igzip -dc` when installed) show the floor of
// those ratios: what decoding costs before a line is parsed. These runs are
// why compressed input is read and decoded by one thread of the pipeline:
// read by whichever thread was free, zstd input took twice the user CPU,
// its window of megabytes moving from core to core.
//
// The file (LOGTOOL_BENCH_FILE, default /tmp/logtool-bench/compliance.jsonl)
// is generated when missing, LOGTOOL_BENCH_MB megabytes (default 110);
// FILE.gz and FILE.zst are made beside it when missing or older.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/process.h"
#include "common/whole_process.h"

namespace {

constexpr char kJq[] = "/usr/bin/jq";
// The five standard members that logtool adds, as constants where logtool
// computes them (row identifier, parse time).
constexpr char kJqProgram[] =
    R"(. + {s_log_type:"Compliance.History",s_row_id:"96a1411dc334979cff99b0f43101",)"
    R"(s_schema_version:0,s_event_time:.lastUpdated,s_parse_time:"2026-12-15T13:02:28.173531063Z"})";

std::string input_file;

void RunBenchmark(benchmark::State& state, const std::vector<std::string>& args) {
  bench::MeasureProcess(state, args);
  if (state.error_occurred()) return;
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

void RunLogtool(benchmark::State& state, const std::string& file) {
  RunBenchmark(state,
               {LOGTOOL_BINARY, "parse", "-threads", std::to_string(state.range(0)), "Compliance.History", file});
}

void BM_Logtool(benchmark::State& state) { RunLogtool(state, input_file); }
void BM_LogtoolGzip(benchmark::State& state) { RunLogtool(state, input_file + ".gz"); }
void BM_LogtoolZstd(benchmark::State& state) { RunLogtool(state, input_file + ".zst"); }
BENCHMARK(BM_Logtool)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogtoolGzip)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogtoolZstd)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The decoders alone, output to /dev/null.
void BM_ZstdDecode(benchmark::State& state) {
  RunBenchmark(state, {"/usr/bin/zstd", "-q", "-d", "-c", input_file + ".zst"});
}
BENCHMARK(BM_ZstdDecode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IgzipDecode(benchmark::State& state) {
  if (access("/usr/bin/igzip", X_OK) != 0) {
    state.SkipWithError("no /usr/bin/igzip (Debian package isal)");
    return;
  }
  RunBenchmark(state, {"/usr/bin/igzip", "-d", "-c", input_file + ".gz"});
}
BENCHMARK(BM_IgzipDecode)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Makes FILE.gz and FILE.zst unless they are newer than the file.
bool EnsureCompressed() {
  namespace fs = std::filesystem;
  const std::string gz = input_file + ".gz", zst = input_file + ".zst";
  auto fresh = [](const std::string& packed) {
    std::error_code ec;
    return fs::exists(packed) && fs::last_write_time(packed, ec) >= fs::last_write_time(input_file, ec);
  };
  // The file name goes to the shell as an argument, never as code.
  if (!fresh(gz) && !bench::RunToEnd({"/bin/sh", "-c", "exec gzip -6 -c \"$1\" >\"$1.gz\"", "sh", input_file})) {
    fs::remove(gz);
    return false;
  }
  return fresh(zst) || bench::RunToEnd({"/usr/bin/zstd", "-q", "-3", "-f", input_file, "-o", zst});
}

// Makes the input file with the project's generator unless it exists.
bool EnsureInput() {
  const char* file = std::getenv("LOGTOOL_BENCH_FILE");
  input_file = file != nullptr && *file != '\0' ? file : "/tmp/logtool-bench/compliance.jsonl";
  if (std::filesystem::exists(input_file)) return true;
  const char* mb = std::getenv("LOGTOOL_BENCH_MB");
  std::filesystem::create_directories(std::filesystem::path(input_file).parent_path());
  std::fprintf(stderr, "logtool_bench: generating %s\n", input_file.c_str());
  if (!bench::RunToEnd({"/usr/bin/python3", GEN_SCRIPT, input_file, mb != nullptr ? mb : "110"})) {
    std::filesystem::remove(input_file);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::InitializeInterleaved(argc, argv)) return 1;
  if (!EnsureInput()) {
    std::fprintf(stderr, "logtool_bench: cannot make %s\n", input_file.c_str());
    return 1;
  }
  if (!EnsureCompressed()) {
    std::fprintf(stderr, "logtool_bench: cannot compress %s (Debian packages gzip and zstd)\n", input_file.c_str());
    return 1;
  }
  bench::MedianReporter reporter;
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
  for (auto [encoding, decoder] : {std::pair{"Gzip", "BM_IgzipDecode"}, std::pair{"Zstd", "BM_ZstdDecode"}}) {
    const std::string packed = std::string("BM_Logtool") + encoding;
    const std::string packed_one = packed + "/threads:1", packed_two = packed + "/threads:2";
    if (auto& u = reporter.user; u.count(one) && u.count(packed_one) && u[one] > 0) {
      std::printf("ratio %s/plain user CPU, 1 thread: %.2f (goal <= 1.3)\n", encoding, u[packed_one] / u[one]);
      if (u.count(decoder) && u[decoder] > 0) {
        std::printf("  %s alone: %.1f ms user CPU, %.2f of the plain parse's; logtool adds %.1f ms, %.2f times that\n",
                    decoder, 1000 * u[decoder], u[decoder] / u[one], 1000 * (u[packed_one] - u[one]),
                    (u[packed_one] - u[one]) / u[decoder]);
      }
    }
    if (w.count(two) && w.count(packed_two)) {
      std::printf("ratio %s/plain wall time, 2 threads: %.2f (goal <= 1.2)\n", encoding, w[packed_two] / w[two]);
    }
    auto& peak = reporter.peak_mb;
    for (const auto& [plain, name] : {std::pair{one, packed_one}, std::pair{two, packed_two}}) {
      if (!peak.count(plain) || !peak.count(name)) continue;
      std::printf("peak memory %s: %.1f MB, plain %.1f MB: %+.1f MB (goal <= +16)\n", name.c_str(), peak[name],
                  peak[plain], peak[name] - peak[plain]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
