// Whole runs of `logtool parse` reading S3 objects from the S3 stand-in on
// loopback (scripts/standins/s3_standin.py), against the same bytes read
// otherwise, each iteration a fresh process timed by wall clock:
//
//   - one 110 MB gzip object (gzip -6 of the generated compliance.jsonl)
//     against the same file read locally: goal at most 1.3 times its wall
//     time, and at most 16 MB more peak memory;
//   - the same object against `aws s3 cp s3://... - | logtool parse`, the
//     AWS CLI streaming it into standard input: goal at most 0.5 times its
//     wall time;
//   - 2,000 objects of about 50 KB under one prefix against one object of
//     their total size: goal at most 2 times its wall time (the objects
//     are requested ahead, so their round trips overlap).
//
// The stand-in holds the bytes in memory, sends bodies with one write each
// and skips its signature check (botocore's check costs more than serving
// an object of 50 KB), so it is not the bottleneck; it runs on the same
// loaded machine, so its CPU is part of every S3 run. Repetitions are
// interleaved; the summary gives the ratios of the medians.
//
// The input (LOGTOOL_BENCH_FILE, default /tmp/logtool-bench/compliance.jsonl)
// is generated when missing, as logtool_bench does, and FILE.gz made beside
// it.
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
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "aws/awstesting/standin.h"
#include "common/process.h"
#include "common/whole_process.h"

extern char** environ;

namespace {

constexpr int kSmallObjects = 2000;
constexpr size_t kSmallObjectBytes = 50 << 10;

std::string input_file;
std::string work_dir;
std::vector<std::string> s3_env;  // the environment of the S3 runs
std::unique_ptr<sorvik::awstesting::StandinProcess> standin;

void Run(benchmark::State& state, const std::vector<std::string>& args, const std::vector<std::string>* env) {
  bench::MeasureProcess(state, args, env);
}

std::vector<std::string> Parse(benchmark::State& state, const std::string& input) {
  return {LOGTOOL_BINARY, "parse", "-threads", std::to_string(state.range(0)), "Compliance.History", input};
}

void BM_LocalGzip(benchmark::State& state) { Run(state, Parse(state, input_file + ".gz"), nullptr); }
void BM_S3Gzip(benchmark::State& state) { Run(state, Parse(state, "s3://bench/big.jsonl.gz"), &s3_env); }
void BM_AwsCliPipe(benchmark::State& state) {
  // The object name and the program go to the shell as arguments, never as
  // code; pipefail makes a failed copy fail the run.
  Run(state,
      {"/bin/bash", "-c", "set -o pipefail; aws s3 cp \"$1\" - | \"$2\" parse -threads \"$3\" Compliance.History",
       "bash", "s3://bench/big.jsonl.gz", LOGTOOL_BINARY, std::to_string(state.range(0))},
      &s3_env);
}
void BM_S3ManyObjects(benchmark::State& state) { Run(state, Parse(state, "s3://bench/small/"), &s3_env); }
void BM_S3OneObject(benchmark::State& state) { Run(state, Parse(state, "s3://bench/whole.jsonl"), &s3_env); }

#define S3_BENCHMARK(name) \
  BENCHMARK(name)->ArgName("threads")->Arg(1)->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)
S3_BENCHMARK(BM_LocalGzip);
S3_BENCHMARK(BM_S3Gzip);
S3_BENCHMARK(BM_AwsCliPipe);
BENCHMARK(BM_S3ManyObjects)->ArgName("threads")->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_S3OneObject)->ArgName("threads")->Arg(2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The input file and FILE.gz, made as logtool_bench makes them.
bool EnsureInput() {
  namespace fs = std::filesystem;
  const char* file = std::getenv("LOGTOOL_BENCH_FILE");
  input_file = file != nullptr && *file != '\0' ? file : "/tmp/logtool-bench/compliance.jsonl";
  if (!fs::exists(input_file)) {
    fs::create_directories(fs::path(input_file).parent_path());
    std::fprintf(stderr, "logtool_s3_bench: generating %s\n", input_file.c_str());
    if (!bench::RunToEnd({"/usr/bin/python3", GEN_SCRIPT, input_file, "110"})) {
      fs::remove(input_file);
      return false;
    }
  }
  const std::string gz = input_file + ".gz";
  std::error_code ec;
  if (fs::exists(gz) && fs::last_write_time(gz, ec) >= fs::last_write_time(input_file, ec)) return true;
  if (!bench::RunToEnd({"/bin/sh", "-c", "exec gzip -6 -c \"$1\" >\"$1.gz\"", "sh", input_file})) {
    fs::remove(gz);
    return false;
  }
  return true;
}

// The stand-in's objects: the gzip file whole, kSmallObjects slices of the
// plain file cut at line ends, and one object of all the slices' bytes.
std::string ObjectsJson() {
  std::ifstream in(input_file, std::ios::binary);
  std::string json =
      fmt::format(R"({{"buckets": {{"bench": {{"objects": {{"big.jsonl.gz": {{"file": "{}.gz"}})", input_file);
  size_t offset = 0;
  std::string line;
  for (int i = 0; i < kSmallObjects; ++i) {
    size_t length = 0;
    while (length < kSmallObjectBytes && std::getline(in, line)) length += line.size() + 1;
    json += fmt::format(R"(, "small/{:05}.jsonl": {{"file": "{}", "offset": {}, "length": {}}})", i, input_file, offset,
                        length);
    offset += length;
  }
  json += fmt::format(R"(, "whole.jsonl": {{"file": "{}", "offset": 0, "length": {}}})", input_file, offset);
  json += "}}}}";
  return json;
}

bool StartStandin() {
  char dir[] = "/tmp/logtool-s3-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  work_dir = dir;
  std::ofstream(work_dir + "/objects.json") << ObjectsJson();
  std::ofstream(work_dir + "/config") << "[default]\nregion = us-east-1\n";
  std::ofstream(work_dir + "/credentials")
      << "[default]\naws_access_key_id = AKIDSTANDIN\naws_secret_access_key = standin-secret\n";
  setenv("SORVIK_SOURCE_DIR", SOURCE_DIR, 0);
  auto s = sorvik::awstesting::StandinProcess::Start("s3_standin.py",
                                                     {"--objects", work_dir + "/objects.json", "--no-signature-check"});
  if (!s.ok()) {
    std::fprintf(stderr, "logtool_s3_bench: %s\n", s.error().message().c_str());
    return false;
  }
  standin = std::move(*s);
  // The caller's environment (the AWS CLI may need its PATH, HOME and
  // Python's settings) without its AWS settings, and the stand-in's.
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("AWS_")) s3_env.emplace_back(*e);
  }
  for (std::string setting :
       {"AWS_CONFIG_FILE=" + work_dir + "/config", "AWS_SHARED_CREDENTIALS_FILE=" + work_dir + "/credentials",
        "AWS_ENDPOINT_URL_S3=" + standin->url(), std::string("AWS_EC2_METADATA_DISABLED=true")}) {
    s3_env.push_back(std::move(setting));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::InitializeInterleaved(argc, argv)) return 1;
  if (!EnsureInput()) {
    std::fprintf(stderr, "logtool_s3_bench: cannot make %s and its .gz\n", input_file.c_str());
    return 1;
  }
  if (!StartStandin()) return 1;
  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  standin.reset();
  std::filesystem::remove_all(work_dir);

  auto& w = reporter.wall;
  auto& peak = reporter.peak_mb;
  std::printf("input: %s.gz (%.1f MB)\n", input_file.c_str(),
              static_cast<double>(std::filesystem::file_size(input_file + ".gz")) / 1e6);
  for (const auto& [name, t] : w) {
    std::printf("median %-28s %9.0f ms wall, %7.1f ms user CPU, %6.1f MB peak\n", name.c_str(), t,
                1000 * reporter.user[name], peak[name]);
  }
  for (const char* threads : {"threads:1", "threads:2"}) {
    const std::string local = fmt::format("BM_LocalGzip/{}", threads), s3 = fmt::format("BM_S3Gzip/{}", threads),
                      cli = fmt::format("BM_AwsCliPipe/{}", threads);
    if (w.count(local) && w.count(s3)) {
      std::printf("ratio S3/local gzip wall time, %s: %.2f (goal <= 1.3)\n", threads, w[s3] / w[local]);
      std::printf("peak memory S3 %.1f MB, local %.1f MB: %+.1f MB (goal <= +16), %s\n", peak[s3], peak[local],
                  peak[s3] - peak[local], threads);
    }
    if (w.count(cli) && w.count(s3)) {
      std::printf("ratio S3/aws s3 cp pipe wall time, %s: %.2f (goal <= 0.5)\n", threads, w[s3] / w[cli]);
    }
  }
  const std::string many = "BM_S3ManyObjects/threads:2", one = "BM_S3OneObject/threads:2";
  if (w.count(many) && w.count(one)) {
    std::printf("ratio %d objects/one object wall time, threads:2: %.2f (goal <= 2)\n", kSmallObjects,
                w[many] / w[one]);
  }
  benchmark::Shutdown();
  return 0;
}
