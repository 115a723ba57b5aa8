// The process whose start-up the benchmark times. "run" runs the
// program-wide start-up and exits; "noop" exits at once. Both are the same
// binary, so the loader and the linked libraries cost the same.
#include <cstring>

#include "app/startup/startup.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "run") == 0) sorvik::app::RunStartup();
  return 0;
}
