// One whole run of the compact program against the loopback Lambda
// stand-in, side by side with the AWS CLI (`aws lambda invoke`, Debian's
// awscli) sending the same payload to the same stand-in. Each iteration is a
// fresh process, timed by wall clock; its peak resident memory comes from
// wait4. The summary gives both ratios (goals: 1/30 of the wall time, 1/4 of
// the peak memory).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/process.h"

extern char** environ;

namespace {

constexpr char kAwsCli[] = "/usr/bin/aws";
constexpr char kAccessKey[] = "AKIDBENCH";
constexpr char kSecretKey[] = "bench-secret";
constexpr char kPayload[] = R"({"AuditParquet":{"TableNames":["db1.t1","db2.t2"],"StartTime":"2024-01-05T00:00:00Z",)"
                            R"("EndTime":"2024-01-07T23:00:00Z","Reprocess":true,"Reap":true}})";

struct Fixture {
  pid_t standin = -1;
  int port = 0;
  std::string home;
  std::vector<std::string> env;
};
Fixture fixture;

void RunBenchmark(benchmark::State& state, const std::vector<std::string>& args) {
  long peak = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bench::ProcessRun run = bench::RunQuiet(args, &fixture.env);
    auto end = std::chrono::steady_clock::now();
    if (run.status != 0) {
      state.SkipWithError(("exit status " + std::to_string(run.status)).c_str());
      return;
    }
    peak = std::max(peak, run.max_rss_kb);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.counters["peak_rss_kb"] = static_cast<double>(peak);
}

void BM_Compact(benchmark::State& state) {
  RunBenchmark(state, {COMPACT_BINARY, "-tables", "db1.t1,db2.t2", "-start", "2024-01-05", "-end", "2024-01-07",
                       "-reprocess", "-verbose=false"});
}
BENCHMARK(BM_Compact)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

void BM_AwsCliInvoke(benchmark::State& state) {
  if (access(kAwsCli, X_OK) != 0) {
    state.SkipWithError("no /usr/bin/aws (Debian package awscli)");
    return;
  }
  RunBenchmark(state,
               {kAwsCli, "lambda", "invoke", "--endpoint-url", "http://127.0.0.1:" + std::to_string(fixture.port),
                "--function-name", "sorvik-datacatalog-compactor", "--cli-binary-format", "raw-in-base64-out",
                "--payload", kPayload, "/dev/null"});
}
BENCHMARK(BM_AwsCliInvoke)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Starts the stand-in on a free loopback port and waits for its port line.
bool StartStandIn() {
  char tmpl[] = "/tmp/compact_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return false;
  fixture.home = tmpl;
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {"/usr/bin/python3", STANDIN_SCRIPT, "--access-key",
                                   kAccessKey,         "--secret-key", kSecretKey};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&fixture.standin, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) return false;
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  fixture.port = std::atoi(line.c_str());
  if (fixture.port <= 0) return false;
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(fixture.port);
  fixture.env = {
      "PATH=/usr/bin:/bin",
      "HOME=" + fixture.home,
      std::string("AWS_ACCESS_KEY_ID=") + kAccessKey,
      std::string("AWS_SECRET_ACCESS_KEY=") + kSecretKey,
      "AWS_EC2_METADATA_DISABLED=true",
      "AWS_REGION=us-east-1",
      "AWS_ENDPOINT_URL_LAMBDA=" + endpoint,
      "DD_TRACE_ENABLED=false",
  };
  return true;
}

void StopStandIn() {
  if (fixture.standin > 0) {
    kill(fixture.standin, SIGTERM);
    waitpid(fixture.standin, nullptr, 0);
  }
  if (!fixture.home.empty()) std::filesystem::remove_all(fixture.home);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      wall[r.run_name.function_name] = r.GetAdjustedRealTime();
      auto it = r.counters.find("peak_rss_kb");
      if (it != r.counters.end()) rss[r.run_name.function_name] = it->second.value;
    }
  }
  std::map<std::string, double> wall, rss;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!StartStandIn()) {
    std::fprintf(stderr, "compact_bench: could not start the Lambda stand-in\n");
    StopStandIn();
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  StopStandIn();
  const char* ours = "BM_Compact";
  const char* peer = "BM_AwsCliInvoke";
  if (reporter.wall.count(ours) && reporter.wall.count(peer)) {
    std::printf("ratio compact/aws-cli wall time: %.4f (goal <= %.4f)\n", reporter.wall[ours] / reporter.wall[peer],
                1.0 / 30);
    std::printf("ratio compact/aws-cli peak memory: %.3f (goal <= 0.25), %.0f KiB vs %.0f KiB\n",
                reporter.rss[ours] / reporter.rss[peer], reporter.rss[ours], reporter.rss[peer]);
  }
  benchmark::Shutdown();
  return 0;
}
