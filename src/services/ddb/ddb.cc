#include "services/ddb/ddb.h"

#include <chrono>
#include <cstdlib>
#include <mutex>

namespace sorvik::ddb {
namespace {

const RE2* leading_digits = nullptr;
const RE2* non_word = nullptr;

}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Built once and kept for the life of the process, like every table.
    leading_digits = new RE2("^[_0-9]+");
    non_word = new RE2("([^\\w]+)");
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    std::srand(static_cast<unsigned>(ns));
  });
}

const RE2& LeadingDigitsPattern() { return *leading_digits; }
const RE2& NonWordPattern() { return *non_word; }

std::string ReplaceSeparators(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '.' || c == '-' || c == ' ') c = '_';
  }
  return out;
}

}  // namespace sorvik::ddb
