// Column names: turning arbitrary JSON member names into names made only of
// ASCII letters, digits, '_' and '-', as Glue columns need.
//
// Common punctuation is spelled out as a word ("@" -> "at_sign"), letters of
// any script are transliterated to ASCII ("é" -> "e", "ß" -> "ss"), and every
// other character becomes '_'. Case is kept. All tables are constant data, so
// the package needs no start-up step and is safe to use from any thread.
#ifndef SORVIK_SCHEMA_COLUMNS_COLUMNS_H_
#define SORVIK_SCHEMA_COLUMNS_COLUMNS_H_

#include <string>
#include <string_view>

namespace sorvik::columns {

// True when every byte is an ASCII letter, digit, '_' or '-' (so also for
// the empty name).
bool IsNormalized(std::string_view name);

// The normalised form of `name`: the name itself when IsNormalized(name);
// otherwise, character by character (an invalid UTF-8 byte reads as U+FFFD):
//   * an allowed character is kept;
//   * one of @ , ` ' $ * & ! % + / \ # ~ = becomes its word, with '_' before
//     it unless it is the first character and '_' after it unless it is the
//     last (neighbouring words thus give "__");
//   * a letter becomes its ASCII transliteration, or '_' when it has none;
//   * anything else becomes '_'.
// Underscores are never merged or trimmed. The result is always normalised.
std::string NormalizeName(std::string_view name);

// The word that stands for `c` ("at_sign" for '@'), or empty when `c` has
// none.
std::string_view ReplacementWord(char32_t c);

}  // namespace sorvik::columns

#endif  // SORVIK_SCHEMA_COLUMNS_COLUMNS_H_
