/*
 * Runs the start-up step first, then returns compact's result as exit status.
 */
#include "app/bootstrap/bootstrap.h"
#include "cli/compact/run.h"

int main(int argc, char** argv) {
  sorvik::bootstrap::RunStartup();
  return sorvik::compact::Main(argc, argv);
}
