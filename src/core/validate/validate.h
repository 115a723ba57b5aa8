// A tag-driven struct validator.
//
// Rules come from the "validate" entry of each field's tag, separated by
// commas; alternatives within one rule are separated by '|' and the rule
// passes when any alternative does:
//
//   required      the value is present: non-zero, non-empty, or (through a
//                 reference, a dynamic value or a custom type function) any
//                 value that is there at all, even a zero one
//   omitempty     stop checking this field when it has no value
//   oneof=a b c   texts and integers: equal to one of the blank-separated
//                 words
//   len min max   texts (counted in characters), lists, arrays and maps
//   eq ne gt      (counted in elements) and numbers (compared by value);
//   gte lt lte    eq and ne compare texts and booleans by value
//   dive          the rules after it apply to each element of the list,
//                 array or map
//   -             (the whole value) the field is not validated
//
// Record fields are validated recursively, through references and dynamic
// values too; lists of records only with "dive". Unexported fields are
// skipped, embedded ones are not.
//
// A value that is missing (a null reference, an empty dynamic value, or a
// custom type function's "nothing") fails its first rule unless that rule is
// omitempty; it is never looked into.
//
// Custom type functions let a type stand for another value during
// validation; the nullable types use this so that rules apply to the value
// they hold. A custom type view does the same without making a copy: it
// points into the value it is given.
//
// Misused rules (an unknown rule, a parameter that does not parse, a rule
// that does not apply to the field's kind) are reported in the same error as
// failed ones rather than stopping the program.
//
// Register custom functions at start-up only; validating is then safe from
// any number of threads, and takes no lock once a record type has been seen:
// the rules of each record type are read from its tags once and kept.
#ifndef SORVIK_CORE_VALIDATE_VALIDATE_H_
#define SORVIK_CORE_VALIDATE_VALIDATE_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/errors/error.h"
#include "core/types/types.h"
#include "core/validate/validate_internal.h"

namespace sorvik::validate {

// One failed (or misused) rule.
struct FieldError {
  std::string ns;     // path from the top record: "Event.Items[2].Name"
  std::string field;  // last field name on the path: "Name"
  std::string tag;    // the rule as written: "min", "oneof", "a|b"
  std::string param;  // its parameter, if any
  // Empty for a failed rule; otherwise why the rule could not be checked.
  std::string problem;

  // "Key: 'Event.Name' Error:Field validation for 'Name' failed on the
  // 'required' tag", or for a misused rule "Key: 'Event.Name' Error:Bad rule
  // 'min=x' on field 'Name': <problem>".
  std::string Message() const;
};

// What a custom type function answers: nothing (the value is missing) or the
// value to validate in its place.
using CustomTypeFunc = std::optional<Any> (*)(ConstValueRef value);

// The same answer as a view: false when the value is missing, otherwise true
// with *out set to the value to validate in its place, which must live
// inside `value` (or as long as it).
using CustomTypeView = bool (*)(ConstValueRef value, ConstValueRef* out);

class Validator {
 public:
  // Reads rules from the tag entries under `tag_key`.
  explicit Validator(std::string tag_key = "validate");
  ~Validator();

  Validator(const Validator&) = delete;
  Validator& operator=(const Validator&) = delete;

  // Makes `fn` stand for values of each of `types` (start-up only).
  void RegisterCustomTypeFunc(CustomTypeFunc fn, std::initializer_list<const Type*> types);
  void RegisterCustomTypeFunc(CustomTypeFunc fn, const std::vector<const Type*>& types);
  // Makes `view` stand for values of each of `types` (start-up only); it
  // replaces a function registered for the same type, and the other way
  // round.
  void RegisterCustomTypeView(CustomTypeView view, std::initializer_list<const Type*> types);

  // Every failed or misused rule of the record (or reference to a record),
  // in field order. A value that is not a record gives one FieldError with
  // a problem.
  std::vector<FieldError> Check(ConstValueRef record) const;

  // Check() as one error: the messages joined by newlines; success when
  // there are none.
  Error Struct(ConstValueRef record) const;
  template <class T>
  Error Struct(const T& record) const {
    return Struct(ConstValueRef::Of(record));
  }

  // Nesting deeper than this is reported instead of followed.
  static constexpr int kMaxDepth = 1000;

 private:
  struct Plan;
  struct Walker;
  // One of the two forms, for one type.
  struct Custom {
    CustomTypeFunc func = nullptr;
    CustomTypeView view = nullptr;
    bool empty() const { return func == nullptr && view == nullptr; }
  };

  const Plan* PlanFor(const Type* record) const;
  // The custom function of a type, if any: most types have none, which
  // custom_filter_ tells without a lookup.
  const Custom* CustomFor(const Type* type) const {
    return custom_filter_.MayContain(type) ? LookUpCustom(type) : nullptr;
  }
  const Custom* LookUpCustom(const Type* type) const;
  void Register(const Type* type, Custom custom);
  // Plans keep the custom functions of their fields: a registration drops
  // the plans made before it.
  void ForgetPlans();

  std::string tag_key_;
  absl::flat_hash_map<const Type*, Custom> custom_;
  internal::TypeFilter custom_filter_;  // the types in custom_
  internal::CopyOnWriteIndex<Plan> plans_;
};

}  // namespace sorvik::validate

#endif  // SORVIK_CORE_VALIDATE_VALIDATE_H_
