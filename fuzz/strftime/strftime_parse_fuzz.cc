// Fuzzes Parse: the bytes up to the first NUL are the format, the rest the
// input. Besides crashes, checks that the fast path for the usual formats
// agrees with the general parser: a leading "%%" (which only the general
// parser handles) must not change the outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "time/strftime/strftime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const size_t nul = bytes.find('\0');
  const std::string_view format = bytes.substr(0, nul);
  const std::string_view input = nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);

  sorvik::ErrorOr<sorvik::Instant> direct = sorvik::strftime::Parse(format, input);
  sorvik::ErrorOr<sorvik::Instant> general =
      sorvik::strftime::Parse("%%" + std::string(format), "%" + std::string(input));
  if (direct.ok() != general.ok()) std::abort();
  if (direct.ok() && *direct != *general) std::abort();
  if (!direct.ok() && direct.error().message().rfind("failed to parse ", 0) != 0) std::abort();
  return 0;
}
