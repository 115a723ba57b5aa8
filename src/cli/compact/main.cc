#include "app/startup/startup.h"
#include "cli/compact/run.h"

int main(int argc, char** argv) {
  sorvik::app::RunStartup();
  return sorvik::compact::Main(argc, argv);
}
