#include "core/validate/validate.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "core/instant/instant.h"
#include "core/text/text.h"

namespace sorvik::validate {
namespace {

// What a rule checks, read once from its name.
enum class Op {
  kUnknown,
  kOmitEmpty,
  kDive,
  kRequired,
  kOneOf,
  kLen,
  kMin,
  kMax,
  kEq,
  kNe,
  kGt,
  kGte,
  kLt,
  kLte,
};

Op OpOf(std::string_view name) {
  static constexpr std::pair<std::string_view, Op> kOps[] = {{"omitempty", Op::kOmitEmpty},
                                                             {"dive", Op::kDive},
                                                             {"required", Op::kRequired},
                                                             {"oneof", Op::kOneOf},
                                                             {"len", Op::kLen},
                                                             {"min", Op::kMin},
                                                             {"max", Op::kMax},
                                                             {"eq", Op::kEq},
                                                             {"ne", Op::kNe},
                                                             {"gt", Op::kGt},
                                                             {"gte", Op::kGte},
                                                             {"lt", Op::kLt},
                                                             {"lte", Op::kLte}};
  for (const auto& [text, op] : kOps) {
    if (text == name) return op;
  }
  return Op::kUnknown;
}

std::vector<std::string> Words(std::string_view s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.emplace_back(s.substr(start, i - start));
  }
  return words;
}

struct Rule {
  std::string name;
  std::string param;
  Op op = Op::kUnknown;
  std::vector<std::string> words;  // oneof's parameter, split once
};

// One comma-separated item of a field's rules: one rule or several
// alternatives joined by '|'.
struct RuleItem {
  std::string text;  // as written, for error reports
  std::vector<Rule> alternatives;
  // The rule of a single-rule item; kUnknown for several alternatives.
  Op single = Op::kUnknown;
  bool Is(Op what) const { return single == what; }
};

bool IsControl(Op op) { return op == Op::kOmitEmpty || op == Op::kDive; }

std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Commas and bars cannot appear in a parameter as written, so they are
// spelled 0x2C and 0x7C.
std::string DecodeParam(std::string_view p) {
  std::string out;
  for (size_t i = 0; i < p.size();) {
    if (p.substr(i, 4) == "0x2C") {
      out.push_back(',');
      i += 4;
    } else if (p.substr(i, 4) == "0x7C") {
      out.push_back('|');
      i += 4;
    } else {
      out.push_back(p[i++]);
    }
  }
  return out;
}

// Parses a rules text into items; on a misuse returns the problem and the
// item it concerns.
std::vector<RuleItem> ParseRules(std::string_view text, std::string* problem, std::string* bad) {
  std::vector<RuleItem> items;
  for (std::string& part : Split(text, ',')) {
    RuleItem item;
    item.text = part;
    for (const std::string& alt : Split(part, '|')) {
      Rule rule;
      size_t eq = alt.find('=');
      rule.name = alt.substr(0, eq);
      if (eq != std::string::npos) rule.param = DecodeParam(std::string_view(alt).substr(eq + 1));
      rule.op = OpOf(rule.name);
      if (rule.op == Op::kOneOf) rule.words = Words(rule.param);
      item.alternatives.push_back(std::move(rule));
    }
    for (const Rule& rule : item.alternatives) {
      bool control = IsControl(rule.op);
      if (control && item.alternatives.size() > 1) {
        *problem = fmt::format("'{}' cannot be an alternative", rule.name);
      } else if (control && !rule.param.empty()) {
        *problem = fmt::format("'{}' takes no parameter", rule.name);
      } else if (rule.op == Op::kUnknown) {
        *problem = fmt::format("undefined validation function {}", text::Quote(rule.name));
      } else if (!control && rule.op != Op::kRequired && part.find('=') == std::string::npos) {
        *problem = fmt::format("'{}' needs a parameter", rule.name);
      }
      if (!problem->empty()) {
        *bad = part;
        return {};
      }
    }
    if (item.alternatives.size() == 1) item.single = item.alternatives[0].op;
    items.push_back(std::move(item));
  }
  return items;
}

bool IsInstantValue(const Type* t) { return t->kind() == Kind::kRecord && t->IsInstant(); }

bool IsZeroValue(ConstValueRef v) {
  switch (v.type->kind()) {
    case Kind::kBool: return !*static_cast<const bool*>(v.ptr);
    case Kind::kInt8: return *static_cast<const int8_t*>(v.ptr) == 0;
    case Kind::kInt16: return *static_cast<const int16_t*>(v.ptr) == 0;
    case Kind::kInt32: return *static_cast<const int32_t*>(v.ptr) == 0;
    case Kind::kInt64:
    case Kind::kInt: return *static_cast<const int64_t*>(v.ptr) == 0;
    case Kind::kUint8: return *static_cast<const uint8_t*>(v.ptr) == 0;
    case Kind::kUint16: return *static_cast<const uint16_t*>(v.ptr) == 0;
    case Kind::kUint32: return *static_cast<const uint32_t*>(v.ptr) == 0;
    case Kind::kUint64:
    case Kind::kUint: return *static_cast<const uint64_t*>(v.ptr) == 0;
    case Kind::kFloat32: return *static_cast<const float*>(v.ptr) == 0;
    case Kind::kFloat64: return *static_cast<const double*>(v.ptr) == 0;
    case Kind::kString: return static_cast<const std::string*>(v.ptr)->empty();
    case Kind::kList: return v.type->list_ops().size(v.ptr) == 0;
    case Kind::kMap: return v.type->map_ops().size(v.ptr) == 0;
    case Kind::kArray: {
      const Type* e = v.type->Elem();
      for (size_t i = 0; i < v.type->Len(); ++i) {
        if (!IsZeroValue({static_cast<const char*>(v.ptr) + i * e->Size(), e})) return false;
      }
      return true;
    }
    case Kind::kRecord:
      // Records are always there; the instant has its own zero.
      return IsInstantValue(v.type) && static_cast<const Instant*>(v.ptr)->IsZero();
    case Kind::kReference: return v.type->ref_ops().get(v.ptr) == nullptr;
    case Kind::kDynamic: return static_cast<const Any*>(v.ptr)->empty();
  }
  return false;
}

// A number read from a value of any numeric kind.
struct Number {
  enum { kSigned, kUnsigned, kFloat } repr;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
};

std::optional<Number> NumberOf(ConstValueRef v) {
  Number n{};
  switch (v.type->kind()) {
    case Kind::kInt8:
      n.repr = Number::kSigned;
      n.i = *static_cast<const int8_t*>(v.ptr);
      break;
    case Kind::kInt16:
      n.repr = Number::kSigned;
      n.i = *static_cast<const int16_t*>(v.ptr);
      break;
    case Kind::kInt32:
      n.repr = Number::kSigned;
      n.i = *static_cast<const int32_t*>(v.ptr);
      break;
    case Kind::kInt64:
    case Kind::kInt:
      n.repr = Number::kSigned;
      n.i = *static_cast<const int64_t*>(v.ptr);
      break;
    case Kind::kUint8:
      n.repr = Number::kUnsigned;
      n.u = *static_cast<const uint8_t*>(v.ptr);
      break;
    case Kind::kUint16:
      n.repr = Number::kUnsigned;
      n.u = *static_cast<const uint16_t*>(v.ptr);
      break;
    case Kind::kUint32:
      n.repr = Number::kUnsigned;
      n.u = *static_cast<const uint32_t*>(v.ptr);
      break;
    case Kind::kUint64:
    case Kind::kUint:
      n.repr = Number::kUnsigned;
      n.u = *static_cast<const uint64_t*>(v.ptr);
      break;
    case Kind::kFloat32:
      n.repr = Number::kFloat;
      n.f = *static_cast<const float*>(v.ptr);
      break;
    case Kind::kFloat64:
      n.repr = Number::kFloat;
      n.f = *static_cast<const double*>(v.ptr);
      break;
    default: return std::nullopt;
  }
  return n;
}

// Whole-text parsers in the way parameters are written: integers in
// decimal, or with a 0x, 0o or 0b prefix.
std::optional<int64_t> ParseSigned(const std::string& s) {
  if (s.empty() || s.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

std::optional<uint64_t> ParseUnsigned(const std::string& s) {
  if (s.empty() || s[0] == '-' || s[0] == '+' || s.find_first_of(" \t\n") != std::string::npos) {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

std::optional<double> ParseFloat(const std::string& s) {
  if (s.empty() || s.find_first_of(" \t\n") != std::string::npos) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (errno != 0 || *end != '\0' || std::isnan(v)) return std::nullopt;
  return v;
}

// -1, 0, 1; nullopt when the parameter does not parse for this number.
std::optional<int> CompareNumber(const Number& n, const std::string& param) {
  switch (n.repr) {
    case Number::kSigned: {
      auto p = ParseSigned(param);
      if (!p) return std::nullopt;
      return n.i < *p ? -1 : n.i > *p ? 1 : 0;
    }
    case Number::kUnsigned: {
      auto p = ParseUnsigned(param);
      if (!p) return std::nullopt;
      return n.u < *p ? -1 : n.u > *p ? 1 : 0;
    }
    case Number::kFloat: {
      auto p = ParseFloat(param);
      if (!p) return std::nullopt;
      // NaN is unordered: 2 makes every rule but ne fail (see Ordered).
      if (std::isnan(n.f)) return 2;
      return n.f < *p ? -1 : n.f > *p ? 1 : 0;
    }
  }
  return std::nullopt;
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A malformed sequence counts byte by byte.
    if (i + len > s.size()) len = 1;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    }
    i += len;
    ++n;
  }
  return n;
}

bool Ordered(Op op, int cmp) {
  if (cmp == 2) return op == Op::kNe;  // NaN
  switch (op) {
    case Op::kEq:
    case Op::kLen: return cmp == 0;
    case Op::kNe: return cmp != 0;
    case Op::kGt: return cmp > 0;
    case Op::kGte:
    case Op::kMin: return cmp >= 0;
    case Op::kLt: return cmp < 0;
    default: return cmp <= 0;  // lte, max
  }
}

enum class Verdict { kHolds, kFails, kMisused };

Verdict HoldsIf(bool holds) { return holds ? Verdict::kHolds : Verdict::kFails; }

Verdict Misused(std::string* problem, std::string text) {
  *problem = std::move(text);
  return Verdict::kMisused;
}

// Checks one rule against a concrete value; when the rule cannot apply to
// it, says why in *problem.
Verdict CheckRule(const Rule& rule, ConstValueRef v, bool has_value, std::string* problem) {
  const std::string& name = rule.name;
  const Op op = rule.op;
  if (op == Op::kRequired) return HoldsIf(has_value);
  Kind kind = v.type->kind();
  if (op == Op::kOneOf) {
    if (kind == Kind::kString) {
      const std::string& s = *static_cast<const std::string*>(v.ptr);
      for (const std::string& w : rule.words) {
        if (w == s) return Verdict::kHolds;
      }
      return Verdict::kFails;
    }
    auto n = NumberOf(v);
    if (!n || n->repr == Number::kFloat) {
      return Misused(problem, fmt::format("'oneof' does not apply to {}", v.type->String()));
    }
    bool found = false;
    for (const std::string& w : rule.words) {
      auto cmp = CompareNumber(*n, w);
      if (!cmp) return Misused(problem, fmt::format("invalid parameter {}", text::Quote(w)));
      found = found || *cmp == 0;
    }
    return HoldsIf(found);
  }
  // len, min, max, eq, ne, gt, gte, lt, lte.
  const bool eq_or_ne = op == Op::kEq || op == Op::kNe;
  if (kind == Kind::kString && eq_or_ne) {
    bool equal = *static_cast<const std::string*>(v.ptr) == rule.param;
    return HoldsIf(op == Op::kEq ? equal : !equal);
  }
  if (kind == Kind::kBool) {
    if (!eq_or_ne) return Misused(problem, fmt::format("'{}' does not apply to bool", name));
    bool want;
    if (rule.param == "true" || rule.param == "1") {
      want = true;
    } else if (rule.param == "false" || rule.param == "0") {
      want = false;
    } else {
      return Misused(problem, fmt::format("invalid parameter {}", text::Quote(rule.param)));
    }
    bool equal = *static_cast<const bool*>(v.ptr) == want;
    return HoldsIf(op == Op::kEq ? equal : !equal);
  }
  std::optional<int> cmp;
  if (auto n = NumberOf(v); n && op != Op::kLen) {
    cmp = CompareNumber(*n, rule.param);
  } else {
    std::optional<size_t> length;
    switch (kind) {
      case Kind::kString: length = RuneCount(*static_cast<const std::string*>(v.ptr)); break;
      case Kind::kList: length = v.type->list_ops().size(v.ptr); break;
      case Kind::kMap: length = v.type->map_ops().size(v.ptr); break;
      case Kind::kArray: length = v.type->Len(); break;
      default: break;
    }
    if (!length && NumberOf(v)) {
      // len on a number: compare the value itself.
      cmp = CompareNumber(*NumberOf(v), rule.param);
    } else if (!length) {
      return Misused(problem, fmt::format("'{}' does not apply to {}", name, v.type->String()));
    } else {
      cmp = CompareNumber(Number{Number::kUnsigned, 0, *length, 0}, rule.param);
    }
  }
  if (!cmp) return Misused(problem, fmt::format("invalid parameter {}", text::Quote(rule.param)));
  return HoldsIf(Ordered(op, *cmp));
}

}  // namespace

std::string FieldError::Message() const {
  if (!problem.empty()) {
    if (ns.empty()) return problem;
    std::string rule = tag;
    return fmt::format("Key: '{}' Error:Bad rule '{}' on field '{}': {}", ns, rule, field, problem);
  }
  return fmt::format("Key: '{}' Error:Field validation for '{}' failed on the '{}' tag", ns, field, tag);
}

namespace {

// A bool, a number or a text: data whose zero is its absence and that holds
// nothing to walk into.
bool IsPlainKind(Kind kind) {
  switch (kind) {
    case Kind::kList:
    case Kind::kArray:
    case Kind::kMap:
    case Kind::kRecord:
    case Kind::kReference:
    case Kind::kDynamic: return false;
    default: return true;
  }
}

// The check of a field whose rules plain data decides: whether its value is
// there, and whether a text is one of a oneof's words. Passing it means the
// field passes its rules; failing it means only "walk the field", which
// finds and spells out the failure. The walk alone writes errors, so the
// two paths cannot disagree on one.
struct QuickCheck {
  enum class Source : uint8_t {
    kNone,      // the rules need the walk
    kNullable,  // a registered nullable type holding a plain value
    kInstant,   // an instant, there when not zero
    kPlain,     // a plain value, there when not zero
  };
  Source source = Source::kNone;
  size_t field_offset = 0;
  const Type* value_type = nullptr;  // the plain value's type
  size_t value_offset = 0;           // within the field
  size_t exists_offset = 0;          // within the field (kNullable)
  bool omitempty = false;            // the rules begin with omitempty
  bool required = false;
  const std::vector<std::string>* oneof = nullptr;  // its words; the value is a text

  bool Passes(const char* record) const {
    const char* field = record + field_offset;
    bool has_value = false;
    switch (source) {
      case Source::kNone: return false;
      case Source::kNullable:
        // A missing value fails its first rule, unless that is omitempty.
        if (!*reinterpret_cast<const bool*>(field + exists_offset)) return omitempty;
        has_value = true;  // a present zero still counts as there
        break;
      case Source::kInstant: has_value = !reinterpret_cast<const Instant*>(field)->IsZero(); break;
      case Source::kPlain: has_value = !IsZeroValue({field, value_type}); break;
    }
    if (!has_value) {
      if (omitempty) return true;
      if (required) return false;
    }
    if (oneof == nullptr) return true;
    const std::string& text = *reinterpret_cast<const std::string*>(field + value_offset);
    for (const std::string& word : *oneof) {
      if (word == text) return true;
    }
    return false;
  }
};

}  // namespace

struct Validator::Plan {
  struct Field {
    size_t index = 0;
    std::string name;
    std::vector<RuleItem> rules;
    std::string problem;  // misuse found when reading the rules
    std::string bad;      // the rule it concerns
    Custom custom;        // the function standing for the field's type, if any
    QuickCheck quick;     // tried before the walk
  };
  std::vector<Field> fields;

  // When every field has a quick check, a record that passes them all is
  // valid and is not walked. Those checks are kept apart from the fields,
  // and the commonest (a nullable field that is only required) is reduced
  // to the offset of its flag in the record.
  bool all_quick = false;
  std::vector<size_t> required_flags;
  std::vector<QuickCheck> other_checks;

  bool AllQuickPass(const char* record) const {
    if (!all_quick) return false;
    for (size_t flag : required_flags) {
      if (!*reinterpret_cast<const bool*>(record + flag)) return false;
    }
    for (const QuickCheck& check : other_checks) {
      if (!check.Passes(record)) return false;
    }
    return true;
  }

  // The quick check of a field of `v`, or one whose source is kNone when
  // its rules or its type need the walk. It points at the oneof words that
  // `f` keeps.
  static QuickCheck CompileQuickCheck(const Field& f, const RecordField& field, const Validator& v);
};

QuickCheck Validator::Plan::CompileQuickCheck(const Field& f, const RecordField& field, const Validator& v) {
  QuickCheck none;
  if (!f.problem.empty()) return none;
  const std::vector<RuleItem>& rules = f.rules;
  const Custom& custom = f.custom;
  QuickCheck q;
  for (size_t i = 0; i < rules.size(); ++i) {
    const RuleItem& item = rules[i];
    if (i == 0 && item.Is(Op::kOmitEmpty)) {
      q.omitempty = true;
    } else if (item.Is(Op::kRequired)) {
      q.required = true;
    } else if (item.Is(Op::kOneOf) && q.oneof == nullptr) {
      q.oneof = &item.alternatives[0].words;
    } else {
      return none;
    }
  }
  q.field_offset = field.offset;
  if (custom.nullable.value_type != nullptr) {
    // The stand-in must not have a function of its own to look through.
    const Type* value_type = custom.nullable.value_type;
    if (!IsPlainKind(value_type->kind()) || v.CustomFor(value_type) != nullptr) return none;
    q.source = QuickCheck::Source::kNullable;
    q.value_type = value_type;
    q.value_offset = custom.nullable.value_offset;
    q.exists_offset = custom.nullable.exists_offset;
  } else if (!custom.empty()) {
    return none;  // a function or view: only the walk calls it
  } else if (IsInstantValue(field.type)) {
    if (q.oneof != nullptr) return none;  // a misuse, reported by the walk
    q.source = QuickCheck::Source::kInstant;
  } else if (IsPlainKind(field.type->kind())) {
    q.source = QuickCheck::Source::kPlain;
    q.value_type = field.type;
  } else {
    return none;
  }
  if (q.oneof != nullptr && q.value_type->kind() != Kind::kString) return none;
  return q;
}

namespace {

// Whether a value of type t can hold a record to walk into without rules.
template <class CustomMap>
bool MayHoldRecord(const Type* t, const CustomMap& custom) {
  for (int hops = 0; hops < 64; ++hops) {
    if (custom.contains(t)) return false;
    switch (t->kind()) {
      case Kind::kReference: t = t->Elem(); continue;
      case Kind::kDynamic: return true;
      case Kind::kRecord: return !t->IsInstant();
      default: return false;
    }
  }
  return true;
}

// Where the walk is: a chain of steps on the stack, spelled out only when a
// rule fails, so that values that pass cost no text work.
struct Step {
  enum Kind { kRoot, kField, kIndex, kKey };
  const Step* parent = nullptr;
  Kind kind = kRoot;
  std::string_view text;  // the record's name, a field name or a map key
  size_t index = 0;       // list and array elements
};

void AppendStep(const Step& s, std::string& out) {
  switch (s.kind) {
    case Step::kRoot: out += s.text; return;
    case Step::kField:
      out.push_back('.');
      out += s.text;
      return;
    case Step::kIndex: fmt::format_to(std::back_inserter(out), "[{}]", s.index); return;
    case Step::kKey:
      out.push_back('[');
      out += s.text;
      out.push_back(']');
      return;
  }
}

// "Event.Items[2].Name": the whole path.
std::string Namespace(const Step& at) {
  std::vector<const Step*> steps;
  for (const Step* s = &at; s; s = s->parent) steps.push_back(s);
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) AppendStep(**it, out);
  return out;
}

// "Items[2]": the last field name on the path and the elements below it.
std::string FieldName(const Step& at) {
  std::vector<const Step*> steps;
  for (const Step* s = &at; s && s->kind != Step::kRoot; s = s->parent) {
    steps.push_back(s);
    if (s->kind == Step::kField) break;
  }
  std::string out;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if ((*it)->kind == Step::kField) {
      out += (*it)->text;
    } else {
      AppendStep(**it, out);
    }
  }
  return out;
}

}  // namespace

struct Validator::Walker {
  const Validator& v;
  std::vector<FieldError>& out;

  void Fail(const Step& at, const RuleItem& item) {
    FieldError e;
    e.ns = Namespace(at);
    e.field = FieldName(at);
    e.tag = item.alternatives.size() == 1 ? item.alternatives[0].name : item.text;
    e.param = item.alternatives.size() == 1 ? item.alternatives[0].param : std::string();
    out.push_back(std::move(e));
  }

  // `in_field` is false for problems of a record as a whole.
  void Problem(const Step& at, bool in_field, std::string rule, std::string problem) {
    FieldError e;
    e.ns = Namespace(at);
    if (in_field) e.field = FieldName(at);
    e.tag = std::move(rule);
    e.problem = std::move(problem);
    out.push_back(std::move(e));
  }

  void Record(ConstValueRef rec, const Step& at, int depth) {
    if (depth > kMaxDepth) {
      Problem(at, false, "", fmt::format("nesting deeper than {} levels", kMaxDepth));
      return;
    }
    const Plan* plan = v.PlanFor(rec.type);
    const char* base = static_cast<const char*>(rec.ptr);
    // At the last level the walk reports the depth, which no quick check sees.
    const bool quick = depth < kMaxDepth;
    if (quick && plan->AllQuickPass(base)) return;
    for (const Plan::Field& f : plan->fields) {
      if (quick && f.quick.Passes(base)) continue;
      const Step step{&at, Step::kField, f.name};
      if (!f.problem.empty()) {
        Problem(step, true, f.bad, f.problem);
      } else {
        Value(rec.Field(f.index), f.rules, 0, step, depth + 1, &f.custom);
      }
    }
  }

  // `known` is the custom function for val's own type when the caller has
  // it at hand (its func and view are null when there is none); otherwise
  // it is looked up.
  void Value(ConstValueRef val, const std::vector<RuleItem>& rules, size_t first, const Step& at, int depth,
             const Custom* known = nullptr) {
    if (depth > kMaxDepth) {
      Problem(at, true, "", fmt::format("nesting deeper than {} levels", kMaxDepth));
      return;
    }
    // Look through custom functions, references and dynamic values to the
    // value that the rules are about.
    std::vector<Any> held;
    bool forced = false;
    bool absent = false;
    for (int hops = 0; hops < 64; ++hops) {
      const Custom* custom = hops == 0 && known ? (known->empty() ? nullptr : known) : v.CustomFor(val.type);
      if (custom) {
        if (const Nullable& n = custom->nullable; n.value_type != nullptr) {
          const char* base = static_cast<const char*>(val.ptr);
          if (!*reinterpret_cast<const bool*>(base + n.exists_offset)) {
            absent = true;
            break;
          }
          val = {base + n.value_offset, n.value_type};
          forced = true;
          continue;
        }
        if (custom->view != nullptr) {
          ConstValueRef stand_in;
          if (!custom->view(val, &stand_in) || stand_in.type == nullptr || stand_in.ptr == nullptr) {
            absent = true;
            break;
          }
          if (stand_in.type == val.type) break;  // stands for itself
          val = stand_in;
          forced = true;
          continue;
        }
        std::optional<Any> r = custom->func(val);
        if (!r || r->empty()) {
          absent = true;
          break;
        }
        if (r->type() == val.type) break;  // stands for itself
        held.push_back(std::move(*r));
        val = held.back().ref();
        forced = true;
        continue;
      }
      if (val.type->kind() == Kind::kReference) {
        const void* target = val.type->ref_ops().get(val.ptr);
        if (!target) {
          absent = true;
          break;
        }
        val = {target, val.type->Elem()};
        forced = true;
        continue;
      }
      if (val.type->kind() == Kind::kDynamic) {
        const Any* any = static_cast<const Any*>(val.ptr);
        if (any->empty()) {
          absent = true;
          break;
        }
        val = any->ref();
        forced = true;
        continue;
      }
      break;
    }

    if (absent) {
      if (first < rules.size() && !rules[first].Is(Op::kOmitEmpty) && !rules[first].Is(Op::kDive)) {
        Fail(at, rules[first]);
      }
      return;
    }

    bool has_value = forced || !IsZeroValue(val);
    Kind kind = val.type->kind();
    const bool record = kind == Kind::kRecord && !IsInstantValue(val.type);
    for (size_t i = first; i < rules.size(); ++i) {
      const RuleItem& item = rules[i];
      if (item.Is(Op::kOmitEmpty)) {
        if (!has_value) return;
        continue;
      }
      if (item.Is(Op::kDive)) {
        Dive(val, rules, i + 1, at, depth);
        return;
      }
      if (item.Is(Op::kRequired)) {
        // A record is always there.
        if (!record && !has_value) {
          Fail(at, item);
          return;
        }
        continue;
      }
      if (record) {
        // Only presence rules make sense for a record.
        Problem(at, true, item.text, fmt::format("'{}' does not apply to {}", item.text, val.type->String()));
        return;
      }
      bool passed = false;
      std::string problem;
      const bool instant = IsInstantValue(val.type);
      for (const Rule& rule : item.alternatives) {
        Verdict verdict;
        if (instant && rule.op != Op::kRequired) {
          verdict = Misused(&problem, fmt::format("'{}' does not apply to {}", rule.name, val.type->String()));
        } else {
          verdict = CheckRule(rule, val, has_value, &problem);
        }
        if (verdict == Verdict::kMisused) {
          Problem(at, true, item.text, std::move(problem));
          return;
        }
        if (verdict == Verdict::kHolds) {
          passed = true;
          break;
        }
      }
      if (!passed) {
        Fail(at, item);
        return;
      }
    }
    if (record) Record(val, at, depth + 1);
  }

  void Dive(ConstValueRef val, const std::vector<RuleItem>& rules, size_t first, const Step& at, int depth) {
    const Type* t = val.type;
    switch (t->kind()) {
      case Kind::kList: {
        size_t n = t->list_ops().size(val.ptr);
        const Type* e = t->Elem();
        for (size_t i = 0; i < n; ++i) {
          const void* p = t->list_ops().at(const_cast<void*>(val.ptr), i);
          Value({p, e}, rules, first, Step{&at, Step::kIndex, {}, i}, depth + 1);
        }
        return;
      }
      case Kind::kArray: {
        const Type* e = t->Elem();
        for (size_t i = 0; i < t->Len(); ++i) {
          Value({static_cast<const char*>(val.ptr) + i * e->Size(), e}, rules, first, Step{&at, Step::kIndex, {}, i},
                depth + 1);
        }
        return;
      }
      case Kind::kMap: {
        struct Ctx {
          Walker* walker;
          const std::vector<RuleItem>* rules;
          size_t first;
          const Step* at;
          int depth;
          const Type* key;
          const Type* elem;
        } ctx{this, &rules, first, &at, depth, t->Key(), t->Elem()};
        t->map_ops().for_each(val.ptr, &ctx, [](void* c, const void* k, const void* e) {
          Ctx* x = static_cast<Ctx*>(c);
          std::string number;
          std::string_view label;
          if (x->key->kind() == Kind::kString) {
            label = *static_cast<const std::string*>(k);
          } else if (auto n = NumberOf({k, x->key})) {
            number = n->repr == Number::kSigned ? std::to_string(n->i) : std::to_string(n->u);
            label = number;
          }
          x->walker->Value({e, x->elem}, *x->rules, x->first, Step{x->at, Step::kKey, label}, x->depth + 1);
        });
        return;
      }
      default: Problem(at, true, "dive", fmt::format("'dive' does not apply to {}", t->String())); return;
    }
  }
};

namespace {

uint64_t NewPlansEpoch() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

Validator::Validator(std::string tag_key) : tag_key_(std::move(tag_key)), plans_epoch_(NewPlansEpoch()) {}
Validator::~Validator() = default;

void Validator::RegisterCustomTypeFunc(CustomTypeFunc fn, std::initializer_list<const Type*> types) {
  for (const Type* t : types) Register(t, Custom{fn, nullptr, {}});
}

void Validator::RegisterCustomTypeFunc(CustomTypeFunc fn, const std::vector<const Type*>& types) {
  for (const Type* t : types) Register(t, Custom{fn, nullptr, {}});
}

void Validator::RegisterCustomTypeView(CustomTypeView view, std::initializer_list<const Type*> types) {
  for (const Type* t : types) Register(t, Custom{nullptr, view, {}});
}

void Validator::Register(const Type* type, Custom custom) {
  custom_[type] = custom;
  custom_filter_.Add(type);
  ForgetPlans();
}

void Validator::ForgetPlans() {
  plans_.Clear();
  plans_epoch_ = NewPlansEpoch();
}

const Validator::Custom* Validator::LookUpCustom(const Type* type) const {
  auto it = custom_.find(type);
  if (it == custom_.end() || it->second.empty()) return nullptr;
  return &it->second;
}

const Validator::Plan* Validator::PlanFor(const Type* record) const {
  // Records come in runs of one type (the lines of one log), so the plan
  // found last on this thread is most often the one wanted: it skips the
  // index. Epoch 0 is never a validator's, so the empty cache never hits.
  struct LastPlan {
    uint64_t epoch;
    const Type* type;
    const Plan* plan;
  };
  thread_local LastPlan last{0, nullptr, nullptr};
  if (last.epoch == plans_epoch_ && last.type == record) return last.plan;
  const Plan* plan = MakePlan(record);
  last = {plans_epoch_, record, plan};
  return plan;
}

const Validator::Plan* Validator::MakePlan(const Type* record) const {
  return plans_.FindOrMake(record, [&] {
    auto plan = std::make_unique<Plan>();
    for (const RecordField& f : record->Fields()) {
      if (!f.exported && !f.embedded) continue;
      std::optional<std::string> rules = LookupTag(f.tag, tag_key_);
      if (rules && *rules == "-") continue;
      Plan::Field pf;
      pf.index = static_cast<size_t>(f.index);
      pf.name = f.name;
      if (const Custom* custom = CustomFor(f.type)) pf.custom = *custom;
      if (rules && !rules->empty()) pf.rules = ParseRules(*rules, &pf.problem, &pf.bad);
      if (pf.rules.empty() && pf.problem.empty() && !MayHoldRecord(f.type, custom_)) continue;
      plan->fields.push_back(std::move(pf));
    }
    // Once the fields have their final places: the checks point into them.
    plan->all_quick = true;
    for (Plan::Field& pf : plan->fields) {
      const QuickCheck& q = pf.quick = Plan::CompileQuickCheck(pf, record->Fields()[pf.index], *this);
      if (q.source == QuickCheck::Source::kNone) {
        plan->all_quick = false;
      } else if (q.source == QuickCheck::Source::kNullable && q.required && !q.omitempty && q.oneof == nullptr) {
        plan->required_flags.push_back(q.field_offset + q.exists_offset);
      } else {
        plan->other_checks.push_back(q);
      }
    }
    return plan;
  });
}

std::vector<FieldError> Validator::Check(ConstValueRef value) const {
  std::vector<FieldError> out;
  Walker walker{*this, out};
  ConstValueRef rec = value;
  for (int hops = 0; rec.type && hops < 64; ++hops) {
    if (rec.type->kind() == Kind::kReference) {
      rec = {rec.type->ref_ops().get(rec.ptr), rec.type->Elem()};
      if (!rec.ptr) break;
    } else if (rec.type->kind() == Kind::kDynamic) {
      rec = static_cast<const Any*>(rec.ptr)->ref();
    } else {
      break;
    }
  }
  if (!rec.type || !rec.ptr || rec.type->kind() != Kind::kRecord || rec.type->IsInstant()) {
    FieldError e;
    e.problem =
        fmt::format("validation needs a record, not {}", value.type ? value.type->String() : std::string("nil"));
    if (rec.type && !rec.ptr) e.problem = fmt::format("validation of nil {}", value.type->String());
    out.push_back(std::move(e));
    return out;
  }
  walker.Record(rec, Step{nullptr, Step::kRoot, rec.type->Name()}, 0);
  return out;
}

Error Validator::Struct(ConstValueRef value) const {
  std::vector<FieldError> errors = Check(value);
  if (errors.empty()) return Error();
  std::string message;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) message.push_back('\n');
    message += errors[i].Message();
  }
  return Error::New(std::move(message));
}

}  // namespace sorvik::validate
