#include "cli/compact/run.h"
#include "cli/compact/startup_steps.h"
#include "core/startup/startup.h"

int main(int argc, char** argv) {
  sorvik::startup::RunSteps(sorvik::compact::StartupSteps());
  return sorvik::compact::Main(argc, argv);
}
