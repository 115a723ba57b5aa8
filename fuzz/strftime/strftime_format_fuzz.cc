// Fuzzes AppendFormat: the first 13 bytes choose the instant (seconds,
// nanoseconds, zone), the rest is the format. Besides crashes, checks that
// appending to a non-empty buffer writes exactly what Format returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "time/strftime/strftime.h"

namespace {

sorvik::Zone PickZone(uint8_t selector, int32_t offset) {
  switch (selector % 5) {
    case 0: return sorvik::Zone::UTC();
    case 1: return sorvik::Zone::Fixed("", offset % (100 * 3600));
    case 2: return sorvik::Zone::Fixed("ABC", offset % (26 * 3600));
    case 3: {
      static const sorvik::Zone ny = sorvik::Zone::Load("America/New_York").value();
      return ny;
    }
    default: {
      static const sorvik::Zone chatham = sorvik::Zone::Load("Pacific/Chatham").value();
      return chatham;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 13) return 0;
  int64_t sec;
  int32_t nsec;
  std::memcpy(&sec, data, 8);
  std::memcpy(&nsec, data + 8, 4);
  // Keep to years the zone database and calendar code are defined for
  // (about +-290 billion years); the fuzzer still reaches every field shape.
  sec %= int64_t{1} << 52;
  const sorvik::Instant t =
      sorvik::Instant::FromUnix(sec, nsec % 1000000000).In(PickZone(data[12], static_cast<int32_t>(nsec)));
  const std::string_view format(reinterpret_cast<const char*>(data + 13), size - 13);

  const std::string formatted = sorvik::strftime::Format(format, t);
  std::string buf = "prefix";
  sorvik::strftime::AppendFormat(buf, t, format);
  if (buf.size() != 6 + formatted.size() || buf.compare(0, 6, "prefix") != 0 ||
      buf.compare(6, std::string::npos, formatted) != 0) {
    std::abort();
  }
  return 0;
}
