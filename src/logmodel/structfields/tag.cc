#include "logmodel/structfields/tag.h"
#include "core/unicode/unicode.h"

#include <algorithm>
#include <cstdint>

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

std::optional<std::string> UnquoteTagValue(std::string_view in) {
  if (in.size() < 2 || in.front() != '"' || in.back() != '"') return std::nullopt;
  in = in.substr(1, in.size() - 2);
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (++i >= in.size()) return std::nullopt;
    char e = in[i++];
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'x': case 'u': case 'U': {
        int digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        if (in.size() - i < static_cast<size_t>(digits)) return std::nullopt;
        uint32_t v = 0;
        for (int k = 0; k < digits; ++k) {
          int h = HexValue(in[i + k]);
          if (h < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += digits;
        if (e == 'x') {
          out.push_back(static_cast<char>(v));
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return std::nullopt;
          unicode::AppendRune(out, v);
        }
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        if (in.size() - i < 2) return std::nullopt;
        uint32_t v = static_cast<uint32_t>(e - '0');
        for (int k = 0; k < 2; ++k) {
          char d = in[i + k];
          if (d < '0' || d > '7') return std::nullopt;
          v = v * 8 + static_cast<uint32_t>(d - '0');
        }
        if (v > 255) return std::nullopt;
        i += 2;
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> LookupTag(std::string_view tag, std::string_view key) {
  size_t i = 0;
  for (;;) {
    i = SkipBlanks(tag, i);
    if (i >= tag.size()) return std::nullopt;
    size_t k = i;
    while (k < tag.size() && IsKeyByte(static_cast<unsigned char>(tag[k]))) ++k;
    if (k == i || k + 1 >= tag.size() || tag[k] != ':' || tag[k + 1] != '"') return std::nullopt;
    std::string_view name = tag.substr(i, k - i);
    size_t close = ClosingQuote(tag, k + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view quoted = tag.substr(k + 1, close - k);
    i = close + 1;
    if (name == key) return UnquoteTagValue(quoted);
  }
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
    std::optional<std::string> value = UnquoteTagValue(tag.substr(k + 1, close - k));
    if (!value) return Error::New("bad syntax for struct tag value");
    std::vector<std::string> parts = SplitCommas(*value);
    TagEntry entry;
    entry.key = std::string(tag.substr(i, k - i));
    entry.name = std::move(parts.front());
    entry.options.assign(std::make_move_iterator(parts.begin() + 1),
                         std::make_move_iterator(parts.end()));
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
