// fastmatch: splitting texts that embed tags such as %{NAME} or {{name}}.
//
// A template is plain text with tags; a tag opens with a start delimiter and
// closes at the next end delimiter. Only a complete start delimiter opens a
// tag, so lone braces and the like are plain text. The package also holds the
// tag pattern of the grok notation.
#ifndef SORVIK_GROK_FASTMATCH_FASTMATCH_H_
#define SORVIK_GROK_FASTMATCH_FASTMATCH_H_

#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "core/errors/errors.h"

namespace sorvik::fastmatch {

// One piece of a split template. For a tag, `text` is what lies between the
// delimiters, unchanged; for plain text it is the run of text itself.
struct Segment {
  enum class Kind { kText, kTag };
  Kind kind;
  std::string_view text;

  friend bool operator==(const Segment&, const Segment&) = default;
};

// Splits `tmpl` into its text runs and tags, in order. Empty text runs are
// left out; empty tags are kept. The segments point into `tmpl`.
// Fails when a start delimiter has no end delimiter after it, or when a
// delimiter is empty.
ErrorOr<std::vector<Segment>> Split(std::string_view tmpl, std::string_view start_tag, std::string_view end_tag);

// `%{\s*(?P<tag>[^}]*)\s*}`: finds a grok tag and captures its inside as
// "tag". Compiled on first use rather than at start-up, which runs before
// every command: nothing the commands do reads it. Safe from any thread.
const RE2& TagPattern();

}  // namespace sorvik::fastmatch

#endif  // SORVIK_GROK_FASTMATCH_FASTMATCH_H_
