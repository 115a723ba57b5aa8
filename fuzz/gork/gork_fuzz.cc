// Reads and compiles arbitrary pattern texts, alone and on top of the
// default environment. Crashes, sanitizer reports and broken invariants are
// findings; pattern errors are expected.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "grok/gork/gork.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckEnv(const sorvik::gork::Env& env) {
  for (const auto& [name, p] : env.patterns()) {
    Check(p.Regexp().ok());
    Check(p.names().size() == static_cast<size_t>(p.Regexp().NumberOfCapturingGroups()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool initialised = [] {
    Check(!sorvik::gork::Init());
    return true;
  }();
  (void)initialised;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Both readers see the same definitions and the same errors.
  auto from_text = sorvik::gork::ReadPatterns(text);
  std::istringstream in{std::string(text)};
  auto from_stream = sorvik::gork::ReadPatterns(in);
  Check(from_text.ok() == from_stream.ok());
  Check(from_text.error().message() == from_stream.error().message());
  if (!from_text.ok()) return 0;
  Check(*from_text == *from_stream);

  sorvik::gork::Env fresh;
  sorvik::Error err = fresh.SetMap(*from_text);
  CheckEnv(fresh);
  if (!err) {
    for (const auto& [name, source] : *from_text) Check(fresh.Lookup(name) != nullptr);
  }

  sorvik::gork::Env extended = sorvik::gork::DefaultEnv();
  (void)extended.SetMap(*from_text);
  CheckEnv(extended);
  return 0;
}
