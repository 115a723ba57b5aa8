// Start-up cost: a process that runs the program-wide start-up against the
// same process doing nothing (the peer), one process per iteration since
// start-up runs once per process. Prints the ratio of the medians.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

// Each benchmark iteration spawns the probe program with one mode word and waits for it to exit,
// so the timed span covers creating the process, loading it, its work and collecting its status.
// The probe's path is a shared string that main settles before any benchmark runs. RatioReporter
// picks the two medians out of the reported aggregates and prints their ratio at the end.
extern char** environ;

namespace {

std::string probe_path;

void RunProbe(benchmark::State& state, const char* mode) {
  char* argv[] = {probe_path.data(), const_cast<char*>(mode), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, probe_path.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the probe");
      return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("probe failed");
      return;
    }
  }
}

void BM_ProcessWithStartup(benchmark::State& state) { RunProbe(state, "run"); }
void BM_ProcessDoingNothing(benchmark::State& state) { RunProbe(state, "noop"); }

BENCHMARK(BM_ProcessWithStartup)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ProcessDoingNothing)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name != "median") continue;
      // Real time, because the work happens in a child process that this process's own CPU clock
      // does not count.
      double t = r.GetAdjustedRealTime();
      if (r.run_name.function_name == "BM_ProcessWithStartup") with_ = t;
      if (r.run_name.function_name == "BM_ProcessDoingNothing") without_ = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Either value stays 0 when a filter or a failed run leaves its median out, and then no ratio
    // is printed.
    if (with_ > 0 && without_ > 0) {
      std::printf("start-up: %.3f ms per process, %.3f ms without it; ratio %.2fx\n", with_, without_,
                  with_ / without_);
    }
  }

 private:
  double with_ = 0, without_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  // The probe sits beside this binary.
  std::string self = argv[0];
  // Without a slash in argv[0], find_last_of returns npos and npos + 1 wraps to 0, so the prefix
  // is empty; "out/startup_bench" gives "out/startup_probe".
  probe_path = self.substr(0, self.find_last_of('/') + 1) + "startup_probe";
  if (const char* p = std::getenv("SORVIK_STARTUP_PROBE")) probe_path = p;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
