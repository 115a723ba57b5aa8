// The per-letter transliteration table of column names, generated from ICU's
// transliteration data by scripts/gen_translit.py (translit_table.cc).
#ifndef SORVIK_SCHEMA_COLUMNS_TRANSLIT_H_
#define SORVIK_SCHEMA_COLUMNS_TRANSLIT_H_

#include <string_view>

namespace sorvik::columns {

// The ASCII transliteration of a Unicode letter, made only of characters a
// column name may hold; empty for non-letters and for letters without one.
std::string_view TransliterateLetter(char32_t r);

}  // namespace sorvik::columns

#endif  // SORVIK_SCHEMA_COLUMNS_TRANSLIT_H_
