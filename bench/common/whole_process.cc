#include "common/whole_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/process.h"

extern char** environ;

namespace bench {

bool InitializeInterleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool reps = false, interleave = false;
  for (int i = 1; i < argc; ++i) {
    reps = reps || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    interleave = interleave || std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
  }
  static std::string reps_flag = "--benchmark_repetitions=5";
  static std::string interleave_flag = "--benchmark_enable_random_interleaving=true";
  if (!reps) args.push_back(reps_flag.data());
  if (!interleave) args.push_back(interleave_flag.data());
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  return !benchmark::ReportUnrecognizedArguments(n, args.data());
}

bool RunToEnd(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MeasureProcess(benchmark::State& state, const std::vector<std::string>& args,
                    const std::vector<std::string>* env) {
  double user = 0, peak_mb = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ProcessRun u = RunQuiet(args, env);
    auto end = std::chrono::steady_clock::now();
    if (u.status != 0) {
      state.SkipWithError(("exit status " + std::to_string(u.status) + " of " + args[0]).c_str());
      return;
    }
    user += u.user_seconds;
    peak_mb = std::max(peak_mb, static_cast<double>(u.max_rss_kb) / 1024);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["user_s"] = benchmark::Counter(user, benchmark::Counter::kAvgIterations);
  state.counters["peak_MB"] = peak_mb;
}

MedianReporter::MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& r : runs) {
    if (r.error_occurred) continue;
    bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
    if (!median && !(r.run_type == Run::RT_Iteration && r.repetitions <= 1)) continue;
    std::string name = r.run_name.function_name;
    if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
    wall[name] = r.GetAdjustedRealTime();
    if (auto it = r.counters.find("user_s"); it != r.counters.end()) user[name] = it->second.value;
    if (auto it = r.counters.find("peak_MB"); it != r.counters.end()) peak_mb[name] = it->second.value;
  }
}

}  // namespace bench
