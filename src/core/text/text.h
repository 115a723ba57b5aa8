// Renders values the way the system's messages print them.
//
// Messages follow the conventions of Go's fmt verbs: %q quotes a text with
// Go-compatible escapes, %v prints lists as "[a b]" and floats in their
// shortest form, %f prints six decimals. These helpers reproduce exactly those
// renderings so that message texts match byte for byte.
#ifndef SORVIK_CORE_TEXT_TEXT_H_
#define SORVIK_CORE_TEXT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::text {

// %q of a text: double-quoted; '"' and '\' backslashed; printable runes kept
// as they are; \a \b \f \n \r \t \v; \xNN for control bytes and for every
// byte that is not part of valid UTF-8; \uXXXX or \UXXXXXXXX for other
// non-printable runes.
std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);

// %q of a single rune, single-quoted: 'a', '\'', '\n', '\x00', '\u00a0'.
std::string QuoteRune(char32_t r);
// %q of a byte, which prints as the rune of the same value.
inline std::string QuoteByte(uint8_t b) { return QuoteRune(b); }

// True when the rune is printable: a letter, mark, number, punctuation or
// symbol, or the ASCII space.
bool IsPrint(char32_t r);

// %v of a list of texts: the elements separated by single blanks within
// square brackets, "[a b]"; an empty list is "[]".
std::string FormatList(const std::vector<std::string>& items);

// %f of a double with `precision` decimals ("1.000000"); NaN, +Inf and -Inf
// print as "NaN", "+Inf" and "-Inf".
std::string FormatFloatF(double v, int precision = 6);

// %v of a double: the shortest digits that read back as the same value, in
// exponent form ("1e+06", "1.5e-05") when the decimal exponent is below -4
// or at least 6, else plain ("0.1", "123456"). NaN and infinities as for %f.
std::string FormatFloatV(double v);

}  // namespace sorvik::text

#endif  // SORVIK_CORE_TEXT_TEXT_H_
