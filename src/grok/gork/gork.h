// gork: environments of named regular-expression patterns in grok notation.
//
// A pattern's source may refer to other patterns with %{NAME}, which inserts
// the referred pattern's expanded expression in a non-capturing group, or with
// %{NAME:field}, which inserts it in a group named `field`. Every stored
// pattern is compiled once, with all references expanded, into an RE2
// expression (leftmost-first matching).
//
// Pattern texts hold one definition per line: a name of word characters at
// the very start, white space, then the expression to the end of the line.
// Empty lines and lines starting with '#' are skipped.
//
// A finished environment may be read from several threads; adding patterns
// (SetMap, Set, ReadPatterns) needs exclusive access.
#ifndef SORVIK_GROK_GORK_GORK_H_
#define SORVIK_GROK_GORK_GORK_H_

#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "core/errors/errors.h"

namespace sorvik::gork {

// Pattern definitions by name, as read from a text: name -> source.
using Definitions = std::map<std::string, std::string, std::less<>>;

// The fields of one match: group name -> captured text.
using Captures = std::map<std::string, std::string, std::less<>>;

// A compiled pattern. Cheap to copy: the compiled expression is shared.
//
// Patterns of the default environment are compiled on first use, not at
// start-up: start-up runs before every command and most never match a grok
// pattern. Their fixed text is checked by the tests; every other
// environment compiles in SetMap, which reports the compiler's errors.
class Pattern {
 public:
  // The source as defined, with its %{...} references.
  const std::string& source() const { return src_; }
  // The expanded text: every reference replaced by its group.
  const std::string& expression() const;
  // The compiled expression of the expanded text. Safe to call from several
  // threads.
  const RE2& Regexp() const;
  // The names of the capture groups in the order of their opening
  // parentheses, "" for an unnamed group; the whole match is not included.
  // A name given to several groups appears once per group.
  const std::vector<std::string>& names() const;

  // Searches `text` for the leftmost match (unanchored, leftmost-first) and
  // returns its named fields, or nullopt when there is none. A name given to
  // several groups, as in %{IPV4:client}|%{IPV6:client}, takes the value of
  // the leftmost of those groups that took part in the match: for
  // alternatives, the one that matched. A name none of whose groups took
  // part is absent; a group that matched the empty text gives "".
  // A pattern whose expression failed to compile never matches.
  std::optional<Captures> Match(std::string_view text) const;

 private:
  friend class Env;
  struct Compiled;
  std::string src_;
  std::shared_ptr<Compiled> compiled_;
};

// Reads pattern definitions from a text. Lines end at '\n' (a '\r' before it
// is dropped) and may be at most 65536 bytes long. A later definition of a
// name replaces an earlier one of the same text.
// Errors: "invalid pattern definition at line #N" for a line that is not a
// name, white space and an expression; the line reader's errors.
ErrorOr<Definitions> ReadPatterns(std::istream& in);
ErrorOr<Definitions> ReadPatterns(std::string_view text);

class Env {
 public:
  Env() = default;

  // Reads definitions with gork::ReadPatterns and adds them with SetMap.
  Error ReadPatterns(std::istream& in);
  Error ReadPatterns(std::string_view text);

  // Compiles and adds a set of definitions; they may refer to each other and
  // to the patterns already stored. Names are taken in sorted order. A name
  // may be defined only once per environment.
  //
  // On failure the environment keeps its earlier patterns plus the
  // definitions of this call that were compiled and stored before the
  // failing one; patterns compiled only as references of others are dropped.
  Error SetMap(const Definitions& definitions);

  // Adds one definition (SetMap of a single entry).
  Error Set(std::string_view name, std::string_view source);
  // Set, stopping the program with the error's message (exit status 2) when
  // it fails. For start-up code with fixed definitions.
  void MustSet(std::string_view name, std::string_view source);

  // The stored pattern of that name, or nullptr.
  const Pattern* Lookup(std::string_view name) const;
  // All stored patterns by name.
  const std::map<std::string, Pattern, std::less<>>& patterns() const { return patterns_; }

 private:
  using PatternMap = std::map<std::string, Pattern, std::less<>>;

  // Reads the built-in text into the default environment.
  friend Error ReadDefaultPatterns(Env& env);

  Error CheckDuplicate(std::string_view name) const;
  ErrorOr<Pattern> Compile(PatternMap& env, const std::string& name, const std::string& source,
                           const Definitions& definitions, std::vector<std::string>& path) const;
  ErrorOr<std::string> ExpandTag(PatternMap& env, const std::string& pattern_name, std::string_view tag,
                                 const Definitions& definitions, std::vector<std::string>& path) const;

  PatternMap patterns_;
  // Set only while the default environment reads its built-in text (see
  // Pattern).
  bool compile_on_first_use_ = false;
};

// Splits the inside of a tag, white space trimmed, at its first colon into
// the pattern name and the field name ("" when there is no field).
std::pair<std::string_view, std::string_view> SplitTag(std::string_view tag);

// Expanded expressions longer than this are refused. Definitions that refer
// to one pattern several times per level grow exponentially with depth; the
// limit keeps such a text from exhausting memory before the expression
// compiler would refuse it anyway.
inline constexpr size_t kMaxExpandedSize = 1 << 20;

// Start-up step: builds the default environment from DefaultPatterns(),
// reading and expanding every definition (its expressions compile on first
// use). A second call changes nothing and returns the first one's error.
Error Init();

// The default environment of 67 patterns, built on first use when start-up
// has not run. Should its text fail to read (Init reports that), it holds
// the patterns read before the failure.
const Env& DefaultEnv();

// The built-in pattern text the default environment is built from.
std::string_view DefaultPatterns();

}  // namespace sorvik::gork

#endif  // SORVIK_GROK_GORK_GORK_H_
