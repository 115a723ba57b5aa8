// The peer of `compact -h` in the whole-process measurement: links what
// compact links (its start-up list and main sequence are referenced, so the
// linker keeps them) but runs neither.
#include "app/bootstrap/bootstrap.h"
#include "cli/compact/run.h"

int main(int argc, char** argv) {
  // Never true in the measurement; keeps the code linked in.
  if (argc > 1000) {
    sorvik::bootstrap::RunStartup();
    return sorvik::compact::Main(argc, argv);
  }
  return 0;
}
