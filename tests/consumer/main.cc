// Runs the library's start-up and prints the built-in "system" log types,
// sorted (a group keeps no order), on one line: "system: NAME NAME". The
// check script compares that line.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/bootstrap/bootstrap.h"
#include "schema/systemlogs/systemlogs.h"

int main() {
  sorvik::bootstrap::RunStartup();
  const auto& group = sorvik::systemlogs::LogTypes();
  std::vector<std::string> names;
  for (const auto& entry : group->Entries()) names.push_back(entry->Name());
  std::sort(names.begin(), names.end());
  std::printf("%s:", group->Name().c_str());
  for (const std::string& name : names) std::printf(" %s", name.c_str());
  std::printf("\n");
  return 0;
}
