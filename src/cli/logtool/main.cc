#include <string>
#include <vector>

#include "cli/logtool/logtool.h"

int main(int argc, char** argv) {
  sorvik::logtool::Startup();
  std::vector<std::string> args(argv + 1, argv + argc);
  return sorvik::logtool::Run(args, stdout, stderr);
}
