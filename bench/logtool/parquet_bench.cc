// Whole runs of `logtool parse -format parquet -o OUT Compliance.History
// FILE` with one and two threads, side by side with the peer a data-lake
// user would otherwise pick: DuckDB converting the same file,
// `COPY (SELECT * FROM read_json(FILE)) TO OUT (FORMAT parquet, COMPRESSION
// zstd)`, with the same number of threads (duckdb_convert.mjs, through
// Node.js and @duckdb/node-api from scripts/setup.sh). The same logtool run
// with JSON output is the CPU baseline.
//
// Each iteration is a fresh process timed by wall clock; its user CPU and
// peak memory come from wait4. Repetitions are interleaved, so a change of
// load on the shared machine falls on all the commands alike. The summary
// prints the four ratios with their goals: wall time against DuckDB's (at
// most 0.5, with 1 and 2 threads), the file's size against DuckDB's zstd
// Parquet of logtool's own JSON rows (at most 1), peak memory (under
// 100 MB), and user CPU against JSON output (at most 1.5).
//
// The file (LOGTOOL_BENCH_FILE, default /tmp/logtool-bench/compliance.jsonl)
// is generated when missing, LOGTOOL_BENCH_MB megabytes (default 110); the
// outputs go beside it.
#include <benchmark/benchmark.h>

#include <spawn.h>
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
#include <vector>

#include "common/process.h"
#include "common/whole_process.h"

namespace {

namespace fs = std::filesystem;

constexpr char kNode[] = "/usr/bin/node";

std::string input_file;

std::string Beside(const std::string& name) { return (fs::path(input_file).parent_path() / name).string(); }

void RunBenchmark(benchmark::State& state, const std::vector<std::string>& args) {
  bench::MeasureProcess(state, args);
  if (state.error_occurred()) return;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fs::file_size(input_file)));
}

std::string Threads(const benchmark::State& state) { return std::to_string(state.range(0)); }

void BM_LogtoolJson(benchmark::State& state) {
  RunBenchmark(state, {LOGTOOL_BINARY, "parse", "-threads", Threads(state), "Compliance.History", input_file});
}

void BM_LogtoolParquet(benchmark::State& state) {
  RunBenchmark(state, {LOGTOOL_BINARY, "parse", "-threads", Threads(state), "-format", "parquet", "-o",
                       Beside("logtool-" + Threads(state) + ".parquet"), "Compliance.History", input_file});
}

void BM_DuckDB(benchmark::State& state) {
  if (access(kNode, X_OK) != 0) {
    state.SkipWithError("no /usr/bin/node (run scripts/setup.sh)");
    return;
  }
  RunBenchmark(state,
               {kNode, DUCKDB_CONVERT, input_file, Beside("duckdb-" + Threads(state) + ".parquet"), Threads(state)});
}

BENCHMARK(BM_LogtoolJson)->ArgName("threads")->Arg(1)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogtoolParquet)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DuckDB)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// Makes the input file with the project's generator unless it exists.
bool EnsureInput() {
  const char* file = std::getenv("LOGTOOL_BENCH_FILE");
  input_file = file != nullptr && *file != '\0' ? file : "/tmp/logtool-bench/compliance.jsonl";
  if (fs::exists(input_file)) return true;
  const char* mb = std::getenv("LOGTOOL_BENCH_MB");
  fs::create_directories(fs::path(input_file).parent_path());
  std::fprintf(stderr, "logtool_parquet_bench: generating %s\n", input_file.c_str());
  if (!bench::RunToEnd({"/usr/bin/python3", GEN_SCRIPT, input_file, mb != nullptr ? mb : "110"})) {
    fs::remove(input_file);
    return false;
  }
  return true;
}

// The size peer: DuckDB's zstd Parquet of the very rows logtool writes
// (its JSON rows, read and written by DuckDB), so both files hold the same
// values. 0 when it cannot be made.
uintmax_t DuckDBSizeOfLogtoolRows() {
  const std::string rows = Beside("logtool-rows.jsonl"), parquet = Beside("duckdb-of-rows.parquet");
  // The file names go to the shell as arguments, never as code.
  if (!bench::RunToEnd({"/bin/sh", "-c", "exec \"$1\" parse Compliance.History \"$2\" >\"$3\" 2>/dev/null", "sh",
                        LOGTOOL_BINARY, input_file, rows}) ||
      !bench::RunToEnd({kNode, DUCKDB_CONVERT, rows, parquet, "2"})) {
    return 0;
  }
  std::error_code ec;
  return fs::file_size(parquet, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::InitializeInterleaved(argc, argv)) return 1;
  if (!EnsureInput()) {
    std::fprintf(stderr, "logtool_parquet_bench: cannot make %s\n", input_file.c_str());
    return 1;
  }
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto& w = reporter.wall;
  auto& u = reporter.user;
  auto& peak = reporter.peak_mb;
  std::printf("input: %s (%.1f MB)\n", input_file.c_str(), static_cast<double>(fs::file_size(input_file)) / 1e6);
  for (const auto& [name, t] : w) {
    std::printf("median %-28s %8.0f ms wall, %7.1f ms user CPU, %6.1f MB peak\n", name.c_str(), t, 1000 * u[name],
                peak[name]);
  }
  for (const char* threads : {"1", "2"}) {
    const std::string ours = std::string("BM_LogtoolParquet/threads:") + threads;
    const std::string peer = std::string("BM_DuckDB/threads:") + threads;
    if (w.count(ours) && w.count(peer)) {
      std::printf("ratio logtool/DuckDB wall time, %s thread(s): %.2f (goal <= 0.5)\n", threads, w[ours] / w[peer]);
    }
  }
  std::error_code ec;
  const uintmax_t ours_size = fs::file_size(Beside("logtool-1.parquet"), ec);
  const uintmax_t peer_size = DuckDBSizeOfLogtoolRows();
  if (ours_size > 0 && peer_size > 0) {
    std::printf("ratio logtool/DuckDB file size: %.2f (%.2f MB against %.2f MB; goal <= 1)\n",
                static_cast<double>(ours_size) / static_cast<double>(peer_size), static_cast<double>(ours_size) / 1e6,
                static_cast<double>(peer_size) / 1e6);
  }
  for (const char* threads : {"1", "2"}) {
    const std::string ours = std::string("BM_LogtoolParquet/threads:") + threads;
    const std::string peer = std::string("BM_DuckDB/threads:") + threads;
    if (peak.count(ours)) {
      std::printf("peak memory logtool, %s thread(s): %.1f MB (goal < 100; DuckDB %.1f MB)\n", threads, peak[ours],
                  peak.count(peer) ? peak[peer] : 0.0);
    }
  }
  const std::string json = "BM_LogtoolJson/threads:1", parquet = "BM_LogtoolParquet/threads:1";
  if (u.count(json) && u.count(parquet) && u[json] > 0) {
    std::printf("ratio Parquet/JSON output user CPU, 1 thread: %.2f (goal <= 1.5)\n", u[parquet] / u[json]);
  }
  benchmark::Shutdown();
  return 0;
}
