#include "services/ddb/ddb.h"

#include <chrono>
#include <cstdlib>

namespace sorvik::ddb {

Error Init() {
  (void)LeadingDigitsPattern();
  (void)NonWordPattern();
  // Seeded once: a second start-up must not restart the sequence.
  static const bool seeded = [] {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::srand(static_cast<unsigned>(ns));
    return true;
  }();
  (void)seeded;
  return Error();
}

// Built once and kept for the life of the process, like every table.
const RE2& LeadingDigitsPattern() {
  static const RE2* const pattern = new RE2("^[_0-9]+");
  return *pattern;
}

const RE2& NonWordPattern() {
  static const RE2* const pattern = new RE2("([^\\w]+)");
  return *pattern;
}

std::string ReplaceSeparators(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '.' || c == '-' || c == ' ') c = '_';
  }
  return out;
}

}  // namespace sorvik::ddb
