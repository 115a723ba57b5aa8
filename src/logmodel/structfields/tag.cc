#include "logmodel/structfields/tag.h"

#include <algorithm>

#include "core/goparse/goparse.h"
#include "core/text/text.h"

namespace sorvik::structfields {
namespace {

// A key byte: above the blank, not a colon, quote or DEL.
bool IsKeyByte(unsigned char c) { return c > ' ' && c != ':' && c != '"' && c != 0x7f; }

size_t SkipBlanks(std::string_view tag, size_t i) {
  while (i < tag.size() && tag[i] == ' ') ++i;
  return i;
}

// Index of the closing quote of the literal starting at tag[start] (a quote),
// or npos when it is not closed. A backslash always hides the next byte.
size_t ClosingQuote(std::string_view tag, size_t start) {
  size_t i = start + 1;
  while (i < tag.size() && tag[i] != '"') {
    if (tag[i] == '\\') ++i;
    ++i;
  }
  return i < tag.size() ? i : std::string_view::npos;
}

std::vector<std::string> SplitCommas(std::string_view value) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) {
      parts.emplace_back(value.substr(start));
      return parts;
    }
    parts.emplace_back(value.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

bool TagEntry::HasOption(std::string_view option) const {
  return std::find(options.begin(), options.end(), option) != options.end();
}

ErrorOr<std::vector<TagEntry>> ParseTag(std::string_view tag) {
  std::vector<TagEntry> entries;
  size_t i = 0;
  for (;;) {
    i = SkipBlanks(tag, i);
    if (i >= tag.size()) return entries;
    size_t k = i;
    while (k < tag.size() && IsKeyByte(static_cast<unsigned char>(tag[k]))) ++k;
    if (k == i) return Error::New("bad syntax for struct tag key");
    if (k + 1 >= tag.size() || tag[k] != ':') return Error::New("bad syntax for struct tag pair");
    if (tag[k + 1] != '"') return Error::New("bad syntax for struct tag value");
    size_t close = ClosingQuote(tag, k + 1);
    if (close == std::string_view::npos) return Error::New("bad syntax for struct tag value");
    std::optional<std::string> value = goparse::Unquote(tag.substr(k + 1, close - k));
    if (!value) return Error::New("bad syntax for struct tag value");
    std::vector<std::string> parts = SplitCommas(*value);
    TagEntry entry;
    entry.key = std::string(tag.substr(i, k - i));
    entry.name = std::move(parts.front());
    entry.options.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    entries.push_back(std::move(entry));
    i = close + 1;
  }
}

std::string RenderTagEntry(const TagEntry& entry) {
  std::string value = entry.name;
  // Every option is written, empty ones included, so that rendering and
  // parsing again gives the same entry.
  for (const std::string& option : entry.options) {
    value.push_back(',');
    value += option;
  }
  std::string out = entry.key;
  out.push_back(':');
  out += text::Quote(value);
  return out;
}

std::string RenderTag(const std::vector<TagEntry>& entries) {
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += RenderTagEntry(entries[i]);
  }
  return out;
}

}  // namespace sorvik::structfields
