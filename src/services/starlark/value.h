// The interpreter's values: None, booleans, integers, floats, strings, lists,
// tuples, dictionaries, modules and built-in functions.
//
// A Value is a small handle. Scalars and strings are held by value; lists and
// dictionaries are shared and mutable (two handles may name the same list),
// tuples, modules and built-ins are shared and immutable. Freezing a value
// makes it and everything it reaches immutable for good, which is what lets
// frozen values be read from several threads.
//
// Containers are reference-counted: a list or dictionary that reaches itself
// is not reclaimed until the cycle is broken.
//
// A list or dictionary refuses changes while it is being iterated: each live
// Iteration raises its iteration count (frozen containers need no count).
#ifndef SORVIK_SERVICES_STARLARK_VALUE_H_
#define SORVIK_SERVICES_STARLARK_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/errors/errors.h"
#include "core/types/types.h"
#include "services/starlark/bigint.h"

namespace sorvik::starlark {

class List;
class Tuple;
class Dict;
class Module;
class Builtin;

enum class Kind { kNone, kBool, kInt, kFloat, kString, kList, kTuple, kDict, kModule, kBuiltin };

class Value {
 public:
  Value() = default;  // None

  static Value None() { return Value(); }
  static Value Bool(bool b) { return Value(std::in_place_index<1>, b); }
  static Value Int(BigInt i) { return Value(std::in_place_index<2>, std::move(i)); }
  static Value Int(int64_t i) { return Int(BigInt(i)); }
  static Value Float(double f) { return Value(std::in_place_index<3>, f); }
  static Value String(std::string s) { return Value(std::in_place_index<4>, std::move(s)); }
  static Value FromList(std::shared_ptr<List> l);
  static Value FromTuple(std::shared_ptr<const Tuple> t);
  static Value FromDict(std::shared_ptr<Dict> d);
  static Value FromModule(std::shared_ptr<const Module> m);
  static Value FromBuiltin(std::shared_ptr<const Builtin> b);
  // A new list, tuple or (empty) dictionary.
  static Value NewList(std::vector<Value> elems = {});
  static Value NewTuple(std::vector<Value> elems = {});
  static Value NewDict();

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  // The type name the interpreter reports: "NoneType", "bool", "int",
  // "float", "string", "list", "tuple", "dict", "module",
  // "builtin_function_or_method".
  std::string_view Type() const;

  bool is_none() const { return kind() == Kind::kNone; }
  // Accessors; each requires the matching kind.
  bool bool_value() const { return std::get<1>(rep_); }
  const BigInt& int_value() const { return std::get<2>(rep_); }
  double float_value() const { return std::get<3>(rep_); }
  const std::string& string_value() const { return std::get<4>(rep_); }
  // The container or object behind the value; nullptr for other kinds.
  List* list() const;
  const Tuple* tuple() const;
  Dict* dict() const;
  const Module* module() const;
  const Builtin* builtin() const;

  // The text the interpreter shows for the value (its repr): None, True, 1,
  // 1.5, "a\n", [1, "x"], (1,), {"k": None}. A container met again inside
  // itself prints as [...] or {...}.
  std::string String() const;

  // The truth value: false for None, False, 0, 0.0, "" and empty containers.
  bool Truth() const;

  // Hash for use as a dictionary key; fails for lists, dictionaries,
  // modules, built-ins and tuples holding one of them.
  ErrorOr<size_t> Hash() const;

  // Makes the value and everything reachable from it immutable.
  void Freeze() const;

  // The interpreter's ==: numbers compare by value across int and float,
  // containers element by element. Fails only when nesting is too deep.
  friend ErrorOr<bool> Equal(const Value& a, const Value& b);

 private:
  using Rep = std::variant<std::monostate, bool, BigInt, double, std::string, std::shared_ptr<List>,
                           std::shared_ptr<const Tuple>, std::shared_ptr<Dict>, std::shared_ptr<const Module>,
                           std::shared_ptr<const Builtin>>;
  // Builds the alternative in place; moving a whole variant temporary makes
  // GCC's flow analysis report false uninitialised reads.
  template <size_t I, typename T>
  Value(std::in_place_index_t<I> tag, T&& v) : rep_(tag, std::forward<T>(v)) {}

  Rep rep_;
};

// Walks a list or dictionary; while it lives, the container refuses changes
// (unless it is frozen, when nothing can change it anyway).
class IterationGuard {
 public:
  IterationGuard(const IterationGuard&) = delete;
  IterationGuard& operator=(const IterationGuard&) = delete;
  ~IterationGuard();

 private:
  friend class List;
  friend class Dict;
  explicit IterationGuard(int* count) : count_(count) {
    if (count_ != nullptr) ++*count_;
  }
  int* count_;
};

class List {
 public:
  List() = default;
  explicit List(std::vector<Value> elems) : elems_(std::move(elems)) {}
  List(const List&) = delete;
  List& operator=(const List&) = delete;

  size_t size() const { return elems_.size(); }
  const Value& at(size_t i) const { return elems_.at(i); }
  const std::vector<Value>& elements() const { return elems_; }

  // Changes; each fails on a frozen list ("cannot append to frozen list")
  // and during an iteration ("cannot append to list during iteration").
  Error Append(Value v);
  Error SetIndex(size_t i, Value v);
  Error Clear();

  bool frozen() const { return frozen_; }
  void Freeze();
  int iteration_count() const { return iterating_; }
  // Makes this list hold the elements of `other` (shared, not deep-copied),
  // unfrozen and not iterated. For the runtime type model's copy operation.
  void CopyFrom(const List& other);
  // Starts a walk; the list is locked against changes until the guard ends.
  IterationGuard Iterate() const { return IterationGuard(frozen_ ? nullptr : &iterating_); }

 private:
  Error CheckMutable(std::string_view verb) const;

  std::vector<Value> elems_;
  bool frozen_ = false;
  mutable int iterating_ = 0;
};

class Tuple {
 public:
  Tuple() = default;
  explicit Tuple(std::vector<Value> elems) : elems_(std::move(elems)) {}
  size_t size() const { return elems_.size(); }
  const Value& at(size_t i) const { return elems_.at(i); }
  const std::vector<Value>& elements() const { return elems_; }

 private:
  std::vector<Value> elems_;
};

// A dictionary that keeps its entries in insertion order. Keys must be
// hashable; setting an existing key keeps its position.
class Dict {
 public:
  Dict() = default;
  Dict(const Dict&) = delete;
  Dict& operator=(const Dict&) = delete;

  size_t size() const { return entries_.size(); }
  // The entries in insertion order.
  const std::vector<std::pair<Value, Value>>& items() const { return entries_; }

  // The value under `key`; nullptr when absent. Fails for unhashable keys.
  ErrorOr<const Value*> Get(const Value& key) const;
  // Fails for unhashable keys, on a frozen dictionary and during iteration.
  Error SetKey(Value key, Value value);
  // Removes `key`; returns whether it was there.
  ErrorOr<bool> Delete(const Value& key);

  bool frozen() const { return frozen_; }
  void Freeze();
  int iteration_count() const { return iterating_; }
  IterationGuard Iterate() const { return IterationGuard(frozen_ ? nullptr : &iterating_); }
  // As List::CopyFrom.
  void CopyFrom(const Dict& other);

 private:
  Error CheckMutable(std::string_view verb) const;
  // The index of the entry for `key` of hash `h`, or -1.
  ErrorOr<ptrdiff_t> Find(const Value& key, size_t h) const;

  std::vector<std::pair<Value, Value>> entries_;
  std::unordered_multimap<size_t, size_t> index_;  // hash -> entry position
  bool frozen_ = false;
  mutable int iterating_ = 0;
};

// A built-in function. Called with positional arguments only.
class Builtin {
 public:
  using Fn = std::function<ErrorOr<Value>(std::span<const Value> args)>;
  Builtin(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}
  const std::string& name() const { return name_; }
  ErrorOr<Value> Call(std::span<const Value> args) const { return fn_(args); }

 private:
  std::string name_;
  Fn fn_;
};

// The type of None, for the runtime type model; a Value holding None needs
// no object of it.
struct NoneType {};

// Descriptors for the runtime type model (core/types): named record types
// without visible fields, "starlark.List", "starlark.Tuple", "starlark.Dict",
// "starlark.NoneType" and "starlark.Value", so that the JSON codec can be
// given encoders for them. Found by TypeOf<T>() through argument-dependent
// lookup.
void SorvikDescribe(internal::TypeTag<List>, TypeBuilder& b);
void SorvikDescribe(internal::TypeTag<Tuple>, TypeBuilder& b);
void SorvikDescribe(internal::TypeTag<Dict>, TypeBuilder& b);
void SorvikDescribe(internal::TypeTag<NoneType>, TypeBuilder& b);
void SorvikDescribe(internal::TypeTag<Value>, TypeBuilder& b);

// Names bound to values, such as a module's members or the predeclared names.
using StringDict = std::map<std::string, Value, std::less<>>;

// A named, immutable set of members (for example the json module).
class Module {
 public:
  Module(std::string name, StringDict members);
  const std::string& name() const { return name_; }
  const StringDict& members() const { return members_; }
  // The member of that name, or nullptr.
  const Value* Attr(std::string_view name) const;

 private:
  std::string name_;
  StringDict members_;
};

// The process-wide predeclared names every script sees: None, True and False
// from the start, plus what start-up adds with Predeclare.
const StringDict& Predeclared();
// Adds or replaces a predeclared name; start-up only (not thread-safe). The
// value is frozen, as everything shared between scripts must be.
void Predeclare(std::string name, Value value);

}  // namespace sorvik::starlark

#endif  // SORVIK_SERVICES_STARLARK_VALUE_H_
