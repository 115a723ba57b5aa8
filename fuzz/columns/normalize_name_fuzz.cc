// NormalizeName on arbitrary bytes: never crashes, always yields a
// normalised name, and leaves normalised names alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "schema/columns/columns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const std::string out = sorvik::columns::NormalizeName(name);
  if (!sorvik::columns::IsNormalized(out)) std::abort();
  if (sorvik::columns::IsNormalized(name) && out != name) std::abort();
  if (sorvik::columns::NormalizeName(out) != out) std::abort();
  if (!name.empty() && out.empty()) std::abort();
  return 0;
}
