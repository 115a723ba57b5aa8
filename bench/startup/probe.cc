// The process whose start-up the benchmark times. "run" runs the
// program-wide start-up and exits; "noop" exits at once. Both are the same
// binary, so the loader and the linked libraries cost the same. "profile"
// runs the steps one by one and prints each one's wall time.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/bootstrap/bootstrap.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "run") == 0) sorvik::bootstrap::RunStartup();
  if (argc > 1 && std::strcmp(argv[1], "profile") == 0) {
    for (const sorvik::startup::Step& step : sorvik::bootstrap::StartupSteps()) {
      auto start = std::chrono::steady_clock::now();
      sorvik::Error err = step.run();
      std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      std::printf("%-18s %8.3f ms%s%s\n", std::string(step.name).c_str(), took.count(), err ? "  failed: " : "",
                  err ? err.message().c_str() : "");
      if (err) return 2;
    }
  }
  return 0;
}
