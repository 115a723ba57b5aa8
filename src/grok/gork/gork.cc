#include "grok/gork/gork.h"

#include <algorithm>
#include <mutex>

#include "core/startup/startup.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"
#include "grok/fastmatch/fastmatch.h"

namespace sorvik::gork {
namespace {

// The built-in patterns: sections of aligned definitions, written in RE2
// syntax (no atomic groups, no possessive repetition, no look-around).
constexpr std::string_view kDefaultPatterns = R"grok(
DATA          .*?
GREEDYDATA    .*
NOTSPACE      \S+
SPACE         \s*
WORD          \b\w+\b
QUOTEDSTRING  "(?:\\.|[^\\"]+)+"|""|'(?:\\.|[^\\']+)+'|''
HEXDIGIT      [0-9a-fA-F]
UUID          %{HEXDIGIT}{8}-(?:%{HEXDIGIT}{4}-){3}%{HEXDIGIT}{12}

# Numbers
INT        [+-]?(?:[0-9]+)
BASE10NUM  [+-]?(?:[0-9]+(?:\.[0-9]+)?|\.[0-9]+)
NUMBER     %{BASE10NUM}
BASE16NUM  [+-]?(?:0x)?(?:[0-9A-Fa-f]+)
POSINT     \b(?:[1-9][0-9]*)\b
NONNEGINT  \b(?:[0-9]+)\b

# Network
CISCOMAC    (?:[A-Fa-f0-9]{4}\.){2}[A-Fa-f0-9]{4}
WINDOWSMAC  (?:[A-Fa-f0-9]{2}-){5}[A-Fa-f0-9]{2}
COMMONMAC   (?:[A-Fa-f0-9]{2}:){5}[A-Fa-f0-9]{2}
MAC         %{CISCOMAC}|%{WINDOWSMAC}|%{COMMONMAC}
IPV6        ((([0-9A-Fa-f]{1,4}:){7}([0-9A-Fa-f]{1,4}|:))|(([0-9A-Fa-f]{1,4}:){6}(:[0-9A-Fa-f]{1,4}|(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}|:))|(([0-9A-Fa-f]{1,4}:){5}(((:[0-9A-Fa-f]{1,4}){1,2})|:(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}|:))|(([0-9A-Fa-f]{1,4}:){4}(((:[0-9A-Fa-f]{1,4}){1,3})|((:[0-9A-Fa-f]{1,4})?:(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){3}(((:[0-9A-Fa-f]{1,4}){1,4})|((:[0-9A-Fa-f]{1,4}){0,2}:(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){2}(((:[0-9A-Fa-f]{1,4}){1,5})|((:[0-9A-Fa-f]{1,4}){0,3}:(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(([0-9A-Fa-f]{1,4}:){1}(((:[0-9A-Fa-f]{1,4}){1,6})|((:[0-9A-Fa-f]{1,4}){0,4}:(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:))|(:(((:[0-9A-Fa-f]{1,4}){1,7})|((:[0-9A-Fa-f]{1,4}){0,5}:(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(\.(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3})|:)))(%[\w.-]+)?
IPV4INT     25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9][0-9]|[0-9]
IPV4        \b(?:(?:%{IPV4INT})\.){3}(?:%{IPV4INT})\b
IP          %{IPV6}|%{IPV4}
HOSTNAME    \b(?:[0-9A-Za-z][0-9A-Za-z-]{0,62})(?:\.(?:[0-9A-Za-z][0-9A-Za-z-]{0,62}))*(\.?|\b)
IPORHOST    %{IP}|%{HOSTNAME}
HOSTPORT    %{IPORHOST}:%{POSINT}

# URI

USERNAME      [a-zA-Z0-9._-]+
UNIXPATH      (/([\w_%!$@:.,+~-]+|\\.)*)+
WINPATH       (?:[A-Za-z]+:|\\)(?:\\[^\\?*]*)+
PATH          %{UNIXPATH}|%{WINPATH}
TTY           /dev/(pts|tty([pq])?)(\w+)?/?(?:[0-9]+)
URIPROTO      [A-Za-z](?:[A-Za-z0-9+\-.]+)+
URIHOST       %{IPORHOST}(?::%{POSINT})?
URIPATH       (?:/[A-Za-z0-9$.+!*'(){},~:;=@#%&_\-]*)+
URIPARAM      \?[A-Za-z0-9$.+!*'|(){},~@#%&/=:;_?\-\[\]<>]*
URIPATHPARAM  %{URIPATH}(?:%{URIPARAM})?
URI           %{URIPROTO}://(?:%{USER}(?::[^@]*)?@)?(?:%{URIHOST})?(?:%{URIPATHPARAM})?

# Timestamps
MONTH               \b(?:Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|Jun(?:e)?|Jul(?:y)?|Aug(?:ust)?|Sep(?:tember)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)\b
MONTHNUM            (?:0?[1-9]|1[0-2])
MONTHNUM2           (?:0[1-9]|1[0-2])
MONTHDAY            (?:(?:0[1-9])|(?:[12][0-9])|(?:3[01])|[1-9])
DAY                 \b(?:Mon(?:day)?|Tue(?:sday)?|Wed(?:nesday)?|Thu(?:rsday)?|Fri(?:day)?|Sat(?:urday)?|Sun(?:day)?)\b
YEAR                (?:\d\d){1,2}
HOUR                (?:2[0123]|[01]?[0-9])
MINUTE              (?:[0-5][0-9])
SECOND              (?:(?:[0-5]?[0-9]|60)(?:[:.,][0-9]+)?)
KITCHEN             (?:1[0-2]|0?[1-9]):%{MINUTE} ?(?:[AaPp][Mm])
TIME                %{HOUR}:%{MINUTE}(?::%{SECOND})
DATE_US             %{MONTHNUM}[/-]%{MONTHDAY}[/-]%{YEAR}
DATE_EU             %{MONTHDAY}[./-]%{MONTHNUM}[./-]%{YEAR}
ISO8601_TIMEZONE    (?:Z|[+-]%{HOUR}(?::?%{MINUTE}))
ISO8601_SECOND      (?:%{SECOND}|60)
TIMESTAMP_ISO8601   %{YEAR}-%{MONTHNUM}-%{MONTHDAY}[T ]%{HOUR}:?%{MINUTE}(?::?%{SECOND})?%{ISO8601_TIMEZONE}?
DATE                %{DATE_US}|%{DATE_EU}
DATETIME            %{DATE}[- ]%{TIME}
TZ                  \b(?:[A-Z]{2,4}T|[A-Z]{3})\b
TZOFFSET            [+-](?:2[0-3]|[01][0-9])[0-5][0-9]
TIMESTAMP_RFC822    (?:%{DAY},? )?(?:%{MONTHDAY} %{MONTH}|%{MONTH} %{MONTHDAY}) %{YEAR} %{HOUR}:%{MINUTE}(?::%{SECOND})? (?:%{TZ}|%{TZOFFSET})
TIMESTAMP_RFC2822   (?:%{DAY}, )?%{MONTHDAY} %{MONTH} %{YEAR} %{HOUR}:%{MINUTE}(?::%{SECOND})? (?:%{ISO8601_TIMEZONE}|%{TZ})
TIMESTAMP_OTHER     %{DAY} %{MONTH} +%{MONTHDAY} %{TIME} %{TZ} %{YEAR}
TIMESTAMP_EVENTLOG  %{YEAR}%{MONTHNUM2}%{MONTHDAY}%{HOUR}%{MINUTE}%{SECOND}
SYSLOGTIMESTAMP     %{MONTH} +%{MONTHDAY} %{TIME}
HTTPDATE            %{MONTHDAY}/%{MONTH}/%{YEAR}:%{TIME} %{TZOFFSET}

# Aliases
NS    %{NOTSPACE}
QS    %{QUOTEDSTRING}
HOST  %{HOSTNAME}
PID   %{POSINT}
USER  %{USERNAME}
)grok";

constexpr size_t kMaxLineLength = 65536;
// Each reference level nests the referred expression in one more group; RE2
// refuses deeper nesting, and the limit also bounds this package's recursion.
constexpr size_t kMaxReferenceDepth = 1000;

// The three rules of the notation, on bytes (a line with bytes that are not
// UTF-8 keeps them in its expression, which the expression compiler then
// refuses). They are simple enough to test by hand, which spares start-up
// three regular-expression compilations.
bool IsWordByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// ^(\w+)\s+(.*) where \s is [\t\n\f\r ]: a definition line's name and
// expression.
bool SplitDefinitionLine(std::string_view line, std::string_view& name, std::string_view& expr) {
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  size_t end = 0;
  while (end < line.size() && IsWordByte(line[end])) ++end;
  if (end == 0 || end == line.size() || !is_blank(line[end])) return false;
  name = line.substr(0, end);
  while (end < line.size() && is_blank(line[end])) ++end;
  expr = line.substr(end);
  return true;
}

// ^[A-Z][A-Z0-9_]*$: a valid pattern name in a tag.
bool IsPatternName(std::string_view name) {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// A match of [A-Za-z_][A-Za-z0-9_]* somewhere: something field-like in a
// tag's field name.
bool HasFieldName(std::string_view field) {
  return std::any_of(field.begin(), field.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; });
}

// Adds one line of a pattern text to `defs`.
Error ReadLine(std::string_view line, size_t number, Definitions& defs) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return Error();
  std::string_view name, expr;
  if (!SplitDefinitionLine(line, name, expr)) {
    return Errorf("invalid pattern definition at line #{}", number);
  }
  defs.insert_or_assign(std::string(name), std::string(expr));
  return Error();
}

Error LineTooLong(size_t number) { return Errorf("line #{} is longer than {} bytes", number, kMaxLineLength); }

}  // namespace

ErrorOr<Definitions> ReadPatterns(std::string_view text) {
  Definitions defs;
  size_t number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.size() > kMaxLineLength) return LineTooLong(number);
    if (Error err = ReadLine(line, number, defs)) return err;
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return defs;
}

ErrorOr<Definitions> ReadPatterns(std::istream& in) {
  Definitions defs;
  size_t number = 0;
  std::string line;
  char buf[8192];
  bool open = false;  // a line has started and not yet ended
  while (in) {
    in.read(buf, sizeof buf);
    std::string_view chunk(buf, static_cast<size_t>(in.gcount()));
    while (!chunk.empty()) {
      if (!open) {
        ++number;
        open = true;
      }
      size_t end = chunk.find('\n');
      std::string_view piece = chunk.substr(0, end);
      if (line.size() + piece.size() > kMaxLineLength) return LineTooLong(number);
      line.append(piece);
      if (end == std::string_view::npos) break;
      if (Error err = ReadLine(line, number, defs)) return err;
      line.clear();
      open = false;
      chunk.remove_prefix(end + 1);
    }
  }
  if (in.bad()) return Errorf("reading pattern text: read error after line #{}", number);
  if (open) {
    if (Error err = ReadLine(line, number, defs)) return err;
  }
  return defs;
}

std::pair<std::string_view, std::string_view> SplitTag(std::string_view tag) {
  tag = unicode::TrimSpace(tag);
  size_t colon = tag.find(':');
  if (colon == std::string_view::npos) return {tag, std::string_view()};
  return {tag.substr(0, colon), tag.substr(colon + 1)};
}

// The expanded text and, once built, its compiled form.
struct Pattern::Compiled {
  struct Result {
    std::unique_ptr<const RE2> regexp;
    std::vector<std::string> names;
    Error error;  // the compiler's, without the pattern's name
  };

  std::string expression;
  std::once_flag once;
  Result result;

  const Result& Get() {
    std::call_once(once, [this] { result = Build(expression); });
    return result;
  }

  static Result Build(const std::string& expression) {
    RE2::Options options;
    options.set_log_errors(false);
    // Expanded grok expressions are large (IPV6 within URI); RE2's default
    // budget of 8 MiB refuses some that are plainly valid.
    options.set_max_mem(int64_t{64} << 20);
    Result r;
    r.regexp = std::make_unique<const RE2>(expression, options);
    if (!r.regexp->ok()) {
      r.error = Error::New(r.regexp->error());
      return r;
    }
    r.names.resize(static_cast<size_t>(r.regexp->NumberOfCapturingGroups()));
    // A name may label several groups (%{IPV4:client}|%{IPV6:client});
    // Match resolves which of them reports the value.
    for (const auto& [index, group] : r.regexp->CapturingGroupNames()) {
      r.names[static_cast<size_t>(index) - 1] = group;
    }
    return r;
  }
};

const std::string& Pattern::expression() const { return compiled_->expression; }
const RE2& Pattern::Regexp() const { return *compiled_->Get().regexp; }
const std::vector<std::string>& Pattern::names() const { return compiled_->Get().names; }

std::optional<Captures> Pattern::Match(std::string_view text) const {
  const Compiled::Result& compiled = compiled_->Get();
  if (compiled.error) return std::nullopt;
  const size_t groups = compiled.names.size();
  // Slot 0 is the whole match; RE2 leaves a group that took no part in the
  // match with a null data pointer, which tells it from an empty capture.
  std::vector<re2::StringPiece> slots(groups + 1);
  if (!compiled.regexp->Match(text, 0, text.size(), RE2::UNANCHORED, slots.data(), static_cast<int>(slots.size()))) {
    return std::nullopt;
  }
  Captures out;
  for (size_t i = 0; i < groups; ++i) {
    const std::string& name = compiled.names[i];
    const re2::StringPiece& slot = slots[i + 1];
    if (name.empty() || slot.data() == nullptr) continue;
    out.try_emplace(name, slot.data(), slot.size());  // the leftmost group wins
  }
  return out;
}

Error Env::ReadPatterns(std::istream& in) {
  auto defs = gork::ReadPatterns(in);
  if (!defs.ok()) return defs.error();
  return SetMap(*defs);
}

Error Env::ReadPatterns(std::string_view text) {
  auto defs = gork::ReadPatterns(text);
  if (!defs.ok()) return defs.error();
  return SetMap(*defs);
}

Error Env::CheckDuplicate(std::string_view name) const {
  auto it = patterns_.find(name);
  if (it == patterns_.end()) return Error();
  return Errorf("expression {} already defined as {}", text::Quote(name), text::Quote(it->second.source()));
}

Error Env::SetMap(const Definitions& definitions) {
  // References are compiled into the scratch map; they become part of the
  // environment only when the whole call succeeds.
  PatternMap scratch = patterns_;
  for (const auto& [name, source] : definitions) {
    if (Error err = CheckDuplicate(name)) return err;
    if (scratch.contains(name)) continue;  // compiled already as a reference
    std::vector<std::string> path;
    auto pattern = Compile(scratch, name, source, definitions, path);
    if (!pattern.ok()) return pattern.error();
    scratch.insert_or_assign(name, *pattern);
    patterns_.insert_or_assign(name, std::move(*pattern));
  }
  for (auto& [name, pattern] : scratch) patterns_.insert_or_assign(name, std::move(pattern));
  return Error();
}

Error Env::Set(std::string_view name, std::string_view source) {
  return SetMap(Definitions{{std::string(name), std::string(source)}});
}

void Env::MustSet(std::string_view name, std::string_view source) { startup::StopOnError(Set(name, source)); }

const Pattern* Env::Lookup(std::string_view name) const {
  auto it = patterns_.find(name);
  return it == patterns_.end() ? nullptr : &it->second;
}

ErrorOr<Pattern> Env::Compile(PatternMap& env, const std::string& name, const std::string& source,
                              const Definitions& definitions, std::vector<std::string>& path) const {
  auto segments = fastmatch::Split(source, "%{", "}");
  if (!segments.ok()) return Error::Wrap(segments.error(), "failed to compile pattern " + source);
  std::string expanded;
  for (const fastmatch::Segment& seg : *segments) {
    if (seg.kind == fastmatch::Segment::Kind::kText) {
      expanded.append(seg.text);
    } else {
      auto expansion = ExpandTag(env, name, seg.text, definitions, path);
      if (!expansion.ok()) {
        return Error::Wrap(expansion.error(), "failed to expand pattern " + text::Quote(name));
      }
      expanded.append(*expansion);
    }
    if (expanded.size() > kMaxExpandedSize) {
      return Error::Wrap(Errorf("expanded expression is longer than {} bytes", kMaxExpandedSize),
                         "failed to expand pattern " + text::Quote(name));
    }
  }

  Pattern p;
  p.src_ = source;
  p.compiled_ = std::make_shared<Pattern::Compiled>();
  p.compiled_->expression = std::move(expanded);
  if (!compile_on_first_use_) {
    if (Error err = p.compiled_->Get().error) {
      return Error::Wrap(err, "failed to compile pattern " + text::Quote(name));
    }
  }
  return p;
}

ErrorOr<std::string> Env::ExpandTag(PatternMap& env, const std::string& pattern_name, std::string_view tag,
                                    const Definitions& definitions, std::vector<std::string>& path) const {
  auto [name, field] = SplitTag(tag);
  if (!IsPatternName(name)) {
    return Errorf("invalid pattern name {} in tag {} of pattern {}", text::Quote(name), text::Quote(tag),
                  text::Quote(pattern_name));
  }
  if (!field.empty() && !HasFieldName(field)) {
    return Errorf("invalid field name {} in tag {} of pattern {}", text::Quote(field), text::Quote(tag),
                  text::Quote(pattern_name));
  }
  for (const std::string& outer : path) {
    if (outer == name) return Errorf("recursive pattern {} {}", text::Quote(pattern_name), name);
  }

  const Pattern* referred = nullptr;
  if (auto it = env.find(name); it != env.end()) {
    referred = &it->second;
  } else {
    auto def = definitions.find(name);
    if (def == definitions.end()) return Errorf("unresolved pattern {}", text::Quote(name));
    if (path.size() >= kMaxReferenceDepth) {
      return Errorf("pattern references nested more than {} deep", kMaxReferenceDepth);
    }
    path.emplace_back(name);
    auto compiled = Compile(env, def->first, def->second, definitions, path);
    path.pop_back();
    if (!compiled.ok()) return compiled.error();
    referred = &env.insert_or_assign(def->first, std::move(*compiled)).first->second;
  }

  const std::string& expr = referred->expression();
  std::string out;
  if (field.empty()) {
    out.reserve(expr.size() + 4);
    out.append("(?:").append(expr).append(")");
  } else {
    out.reserve(expr.size() + field.size() + 6);
    out.append("(?P<").append(field).append(">").append(expr).append(")");
  }
  return out;
}

Error ReadDefaultPatterns(Env& env) {
  // Only the built-in patterns wait for their first use; whatever is added
  // later, to this environment or a copy of it, compiles in SetMap.
  env.compile_on_first_use_ = true;
  Error err = env.ReadPatterns(kDefaultPatterns);
  env.compile_on_first_use_ = false;
  return err;
}

namespace {

struct DefaultEnvironment {
  Env env;
  Error error;  // of reading the built-in text
};

const DefaultEnvironment& BuildDefaultEnv() {
  static const DefaultEnvironment* const built = [] {
    auto* d = new DefaultEnvironment;
    d->error = ReadDefaultPatterns(d->env);
    return d;
  }();
  return *built;
}

}  // namespace

Error Init() { return BuildDefaultEnv().error; }

const Env& DefaultEnv() { return BuildDefaultEnv().env; }

std::string_view DefaultPatterns() { return kDefaultPatterns; }

}  // namespace sorvik::gork
