// Whole-process measurement for the benchmark programs: one run of a
// command with its input and output on /dev/null, as the kernel accounts it.
#ifndef SORVIK_BENCH_COMMON_PROCESS_H_
#define SORVIK_BENCH_COMMON_PROCESS_H_

#include <string>
#include <vector>

namespace bench {

struct ProcessRun {
  int status = -1;  // exit status; -1 when it could not start or was killed
  double user_seconds = 0;
  long max_rss_kb = 0;  // peak resident set
};

// Runs args[0] (a path) with args; `env` replaces the environment when given.
ProcessRun RunQuiet(const std::vector<std::string>& args, const std::vector<std::string>* env = nullptr);

}  // namespace bench

#endif  // SORVIK_BENCH_COMMON_PROCESS_H_
