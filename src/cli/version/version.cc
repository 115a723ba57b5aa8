#include "cli/version/version.h"

// Written by cmake/version.cmake at every build, rewritten only when it changes.
#include "cli/version/version_info.h"

namespace sorvik::version {

std::string_view Project() { return SORVIK_PROJECT_VERSION; }

std::string_view Build() { return SORVIK_BUILD_ID; }

std::string Line(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += Project();
  line += " (";
  line += Build();
  line += ')';
  return line;
}

}  // namespace sorvik::version
