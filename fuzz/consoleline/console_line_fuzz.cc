// Writes arbitrary bytes as the message, a text field and a raw JSON field
// of a console line, as outside text reaches them (a service's error, a
// function's answer and log). Beyond crashes, these are findings:
//   * a line that is not exactly one line, or longer than kMaxConsoleLine;
//   * an ESC other than the two of the level's colour, or any other control
//     byte than the three tabs between the columns;
//   * a C1 control, a bidi control, a line separator or invalid UTF-8;
//   * fields that are not one valid JSON object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/jsonio/reader.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"

namespace {

namespace log = sorvik::log;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "broken invariant: %s\n", what);
    std::abort();
  }
}

bool TerminalSafeRune(char32_t r) {
  return !((r >= 0x80 && r <= 0x9f) || r == 0x061c || r == 0x200e || r == 0x200f || (r >= 0x202a && r <= 0x202e) ||
           (r >= 0x2066 && r <= 0x2069) || r == 0x2028 || r == 0x2029);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // Three parts, split at the first two NUL bytes; repeated so that the
  // length limits are reached too.
  size_t a = in.find('\0');
  size_t b = a == std::string_view::npos ? a : in.find('\0', a + 1);
  std::string message(in.substr(0, a));
  std::string text(a == std::string_view::npos ? std::string_view() : in.substr(a + 1, b - a - 1));
  std::string json(b == std::string_view::npos ? std::string_view() : in.substr(b + 1));
  if (!message.empty() && message[0] == 'R') {
    std::string grown;
    while (grown.size() < (40 << 10)) grown += message;
    message = grown;
  }

  const log::Field fields[] = {log::String("text", text), log::RawJSON("answer", json), log::Int("n", 1)};
  const std::string line = log::FormatConsoleLine({log::Level::kFatal, sorvik::Instant::Now(), message, fields});

  Check(line.size() <= log::kMaxConsoleLine, "the line is within the limit");
  Check(!line.empty() && line.back() == '\n', "the line ends with a line feed");
  int escapes = 0, tabs = 0;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) ++escapes;
    if (c == '\t') ++tabs;
    Check(c >= 0x20 ? c != 0x7f : (c == 0x1b || c == '\t'), "no control byte but ESC and tab");
  }
  Check(escapes == 2, "ESC only in the level's colour");
  Check(tabs == 3, "tabs only between the columns");
  for (std::string_view rest = line; !rest.empty();) {
    const auto r = sorvik::unicode::DecodeRune(rest);
    Check(!(r.rune == sorvik::unicode::kRuneError && r.width == 1), "valid UTF-8");
    Check(TerminalSafeRune(r.rune), "no C1, bidi control or separator");
    rest.remove_prefix(static_cast<size_t>(r.width));
  }
  const size_t fields_at = line.rfind('\t') + 1;
  sorvik::jsonio::JsonReader reader(std::string_view(line).substr(fields_at, line.size() - fields_at - 1));
  reader.Skip();
  Check(!reader.failed() && reader.AtEnd(), "the fields are one JSON object");
  return 0;
}
