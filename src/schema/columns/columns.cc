#include "schema/columns/columns.h"

#include "core/unicode/unicode.h"
#include "schema/columns/translit.h"

namespace sorvik::columns {
namespace {

bool IsAllowed(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string_view ReplacementWord(char32_t c) {
  switch (c) {
    case '@': return "at_sign";
    case ',': return "comma";
    case '`': return "backtick";
    case '\'': return "apostrophe";
    case '$': return "dollar_sign";
    case '*': return "asterisk";
    case '&': return "ampersand";
    case '!': return "exclamation";
    case '%': return "percent";
    case '+': return "plus";
    case '/': return "slash";
    case '\\': return "backslash";
    case '#': return "hash";
    case '~': return "tilde";
    case '=': return "eq";
    default: return {};
  }
}

bool IsNormalized(std::string_view name) {
  for (char c : name) {
    if (!IsAllowed(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string NormalizeName(std::string_view name) {
  if (IsNormalized(name)) return std::string(name);

  // Whether a replacement word needs its trailing underscore depends on the
  // position of the character among all characters, so count them first.
  size_t count = 0;
  for (std::string_view rest = name; !rest.empty(); ++count) {
    rest.remove_prefix(static_cast<size_t>(unicode::DecodeRune(rest).width));
  }

  std::string out;
  out.reserve(name.size() + 8);
  size_t j = 0;
  for (std::string_view rest = name; !rest.empty(); ++j) {
    const unicode::DecodedRune d = unicode::DecodeRune(rest);
    rest.remove_prefix(static_cast<size_t>(d.width));
    const char32_t c = d.rune;
    if (IsAllowed(c)) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (std::string_view word = ReplacementWord(c); !word.empty()) {
      if (j != 0) out.push_back('_');
      out.append(word);
      if (j != count - 1) out.push_back('_');
      continue;
    }
    const std::string_view ascii = TransliterateLetter(c);
    if (ascii.empty()) {
      out.push_back('_');
    } else {
      out.append(ascii);
    }
  }
  return out;
}

}  // namespace sorvik::columns
