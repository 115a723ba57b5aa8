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
// validation, so that rules apply to the value it holds. A custom type view
// does the same without making a copy: it points into the value it is given.
// A nullable type ({value, exists flag}) says the same with no function at
// all: the validator reads the two members itself, which lets the common
// rules on such fields be decided from plain data.
//
// Misused rules (an unknown rule, a parameter that does not parse, a rule
// that does not apply to the field's kind) are reported in the same error as
// failed ones rather than stopping the program.
//
// Register custom functions at start-up only; validating is then safe from
// any number of threads, and takes no lock once a record type has been seen:
// the rules of each record type are read from its tags once and kept, and
// the fields whose rules plain data decides (presence, a text's oneof) are
// checked without the general walk.
#ifndef SORVIK_CORE_VALIDATE_VALIDATE_H_
#define SORVIK_CORE_VALIDATE_VALIDATE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/errors/errors.h"
#include "core/types/types.h"
#include "core/validate/validate_detail.h"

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
  // Makes values of N stand for their member `value` when their member
  // `exists` is true, and count as missing otherwise (start-up only): what a
  // view answering so would do, without the call. It replaces a function or
  // view registered for N, and the other way round. N must be
  // default-constructible: the members' places are read from one.
  template <class N, class V>
  void RegisterNullable(V N::*value, bool N::*exists);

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
  // Where a nullable type keeps its two members.
  struct Nullable {
    const Type* value_type = nullptr;  // null when the type is not one
    size_t value_offset = 0;
    size_t exists_offset = 0;
  };
  // One of the three forms, for one type.
  struct Custom {
    CustomTypeFunc func = nullptr;
    CustomTypeView view = nullptr;
    Nullable nullable;
    bool empty() const { return func == nullptr && view == nullptr && nullable.value_type == nullptr; }
  };

  const Plan* PlanFor(const Type* record) const;
  const Plan* MakePlan(const Type* record) const;  // or find it in plans_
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
  // Names this validator's current set of plans among all validators' ever,
  // so that a per-thread cache of the last plan found can tell when it is
  // stale (a registration dropped the plans, or the validator is another).
  uint64_t plans_epoch_;
  absl::flat_hash_map<const Type*, Custom> custom_;
  internal::TypeFilter custom_filter_;  // the types in custom_
  internal::CopyOnWriteIndex<Plan> plans_;
};

template <class N, class V>
void Validator::RegisterNullable(V N::*value, bool N::*exists) {
  const N probe{};
  const auto offset_of = [&probe](const auto& member) {
    return static_cast<size_t>(reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&probe));
  };
  Custom custom;
  custom.nullable = {TypeOf<V>(), offset_of(probe.*value), offset_of(probe.*exists)};
  Register(TypeOf<N>(), custom);
}

}  // namespace sorvik::validate

#endif  // SORVIK_CORE_VALIDATE_VALIDATE_H_
