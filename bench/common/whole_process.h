// What the whole-process benchmarks share: they run commands as fresh
// processes (see process.h), repeat them interleaved so that a change of
// load on the shared machine falls on every command alike, and compare the
// medians at the end.
#ifndef SORVIK_BENCH_COMMON_WHOLE_PROCESS_H_
#define SORVIK_BENCH_COMMON_WHOLE_PROCESS_H_

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace bench {

// Google Benchmark's start-up with five interleaved repetitions unless the
// command line asks otherwise. False when the command line holds an option
// it does not know (reported).
bool InitializeInterleaved(int argc, char** argv);

// Runs a command (args[0] a path) with this process's environment and
// output; true when it exited 0.
bool RunToEnd(std::vector<std::string> args);

// Runs `args` (see RunQuiet) once per iteration of `state`, timing each run
// by wall clock (the benchmark must use manual time), and sets the counters
// "user_s" (mean user CPU) and "peak_MB" (largest peak resident set). A run
// that does not exit 0 skips the benchmark with an error.
void MeasureProcess(benchmark::State& state, const std::vector<std::string>& args,
                    const std::vector<std::string>* env = nullptr);

// The console table, keeping each case's median (a single run counts as
// its own): wall time in ms, and the counters "user_s" and "peak_MB" when
// the case sets them. Cases are named "BM_Name" or "BM_Name/arg:value".
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  MedianReporter();
  void ReportRuns(const std::vector<Run>& runs) override;

  std::map<std::string, double> wall, user, peak_mb;
};

}  // namespace bench

#endif  // SORVIK_BENCH_COMMON_WHOLE_PROCESS_H_
