#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "logmodel/omitempty/omitempty.h"
#include "logmodel/structfields/tag.h"

namespace sorvik::omitempty {

[[noreturn]] void FatalDeclarationError(const char* message) {
  // A record declaration that the codec cannot honour is a bug in the
  // program, not in its input: stop before any data is written wrongly.
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

std::string InjectTag(std::string_view tag, std::string_view key) {
  auto parsed = structfields::ParseTag(tag);
  // A tag we cannot read is left exactly as written.
  if (!parsed.ok()) return std::string(tag);
  std::vector<structfields::TagEntry>& entries = *parsed;

  auto first =
      std::find_if(entries.begin(), entries.end(), [&](const structfields::TagEntry& e) { return e.key == key; });
  if (first == entries.end()) {
    if (!key.empty()) entries.push_back({std::string(key), "", {"omitempty"}});
  } else if (first->name == "-") {
    FatalDeclarationError("JSON-omittted field in struct descriptor");
  } else {
    for (structfields::TagEntry& entry : entries) {
      if (entry.key == key && !entry.HasOption("omitempty")) entry.options.push_back("omitempty");
    }
  }
  return structfields::RenderTag(entries);
}

}  // namespace sorvik::omitempty
