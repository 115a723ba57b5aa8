/*
 * Implements Starlark values: their text form, equality, hashing, truth and freezing, plus the
 * lists, dictionaries and modules they point to. Copies of a Value share one container, so a
 * change or a freeze made through one handle shows through the others. Changes to a container
 * first pass CheckMutable, which refuses them once it is frozen or while an iteration guard is
 * alive. A dictionary finds keys by hash and then by Equal, so those two must agree, above all for
 * ints and floats. The end of the code registers the types with the type system and keeps the
 * table of predeclared names.
 */
#include "services/starlark/value.h"

#include <charconv>
#include <cmath>

#include "core/text/text.h"

namespace sorvik::starlark {
namespace {

// Deeper nesting than this is refused by comparisons, so a pathological
// structure fails cleanly instead of exhausting the stack.
constexpr int kMaxCompareDepth = 1000;

// Mixes h into a shifted copy of the seed, so the order of the elements influences the result.
size_t Combine(size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15u + (seed << 6) + (seed >> 2)); }

// Ints and whole floats both come through here, which is what gives 1 and 1.0 the same hash.
size_t HashInteger(const BigInt& i) {
  if (auto small = i.Int64()) return std::hash<int64_t>()(*small);
  return i.Hash();
}

std::string FloatText(double f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f > 0 ? "+inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars writes the shortest digits that read back as the same double,
  // and it ignores the locale. The buffer has ample room for that form.
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  std::string out(buf, res.ptr);
  // Floats always show that they are floats: 1.0, not 1.
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

// path holds the lists and dictionaries now being printed, outermost first. It is how a container
// that holds itself is noticed.
void AppendRepr(std::string& out, const Value& v, std::vector<const void*>& path);

template <typename Container>
void AppendElements(std::string& out, const Container& elems, std::vector<const void*>& path) {
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out += ", ";
    AppendRepr(out, elems[i], path);
  }
}

bool OnPath(const std::vector<const void*>& path, const void* p) {
  for (const void* q : path) {
    if (q == p) return true;
  }
  return false;
}

void AppendRepr(std::string& out, const Value& v, std::vector<const void*>& path) {
  switch (v.kind()) {
    case Kind::kNone: out += "None"; return;
    case Kind::kBool: out += v.bool_value() ? "True" : "False"; return;
    case Kind::kInt: out += v.int_value().ToString(); return;
    case Kind::kFloat: out += FloatText(v.float_value()); return;
    case Kind::kString: text::AppendQuote(out, v.string_value()); return;
    case Kind::kList: {
      const List* l = v.list();
      // Only containers still open count as a cycle. The pop below lets the same list appear twice
      // side by side and be printed in full both times.
      if (OnPath(path, l)) {
        out += "[...]";
        return;
      }
      path.push_back(l);
      out += '[';
      AppendElements(out, l->elements(), path);
      out += ']';
      path.pop_back();
      return;
    }
    // Tuples are not put on the path: a cycle through a tuple has to pass through a list or dict,
    // which is caught there.
    case Kind::kTuple: {
      const Tuple* t = v.tuple();
      out += '(';
      AppendElements(out, t->elements(), path);
      // The comma tells a one-element tuple, (1,), from a value in parentheses.
      if (t->size() == 1) out += ',';
      out += ')';
      return;
    }
    case Kind::kDict: {
      const Dict* d = v.dict();
      if (OnPath(path, d)) {
        out += "{...}";
        return;
      }
      path.push_back(d);
      out += '{';
      bool first = true;
      for (const auto& [key, value] : d->items()) {
        if (!first) out += ", ";
        first = false;
        AppendRepr(out, key, path);
        out += ": ";
        AppendRepr(out, value, path);
      }
      out += '}';
      path.pop_back();
      return;
    }
    case Kind::kModule:
      out += "<module ";
      text::AppendQuote(out, v.module()->name());
      out += '>';
      return;
    case Kind::kBuiltin: out += "<built-in function " + v.builtin()->name() + ">"; return;
  }
}

ErrorOr<bool> EqualAt(const Value& a, const Value& b, int depth);

ErrorOr<bool> EqualElements(const std::vector<Value>& a, const std::vector<Value>& b, int depth) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto eq = EqualAt(a[i], b[i], depth + 1);
    // Stops at the first difference or error and hands it on, so a difference found early hides an
    // error that a later element would have caused.
    if (!eq.ok() || !*eq) return eq;
  }
  return true;
}

// Booleans are left out, so True and 1 are unequal and can be separate dictionary keys.
bool IsNumber(Kind k) { return k == Kind::kInt || k == Kind::kFloat; }

ErrorOr<bool> EqualAt(const Value& a, const Value& b, int depth) {
  // Two distinct lists that each hold themselves would recurse without end; they reach this error
  // instead.
  if (depth > kMaxCompareDepth) return Error::New("comparison exceeded maximum recursion depth");
  Kind ka = a.kind(), kb = b.kind();
  if (IsNumber(ka) && IsNumber(kb)) {
    if (ka == Kind::kFloat && kb == Kind::kFloat) return a.float_value() == b.float_value();
    if (ka == Kind::kInt && kb == Kind::kInt) return a.int_value() == b.int_value();
    const Value& i = ka == Kind::kInt ? a : b;
    const Value& f = ka == Kind::kInt ? b : a;
    // The float is turned into an exact integer, not the int into a float, which would round. So
    // 9007199254740993 differs from 9007199254740992.0, and 0.5 has no integer form and equals no
    // int.
    auto exact = BigInt::FromDouble(f.float_value());
    return exact.has_value() && *exact == i.int_value();
  }
  if (ka != kb) return false;
  switch (ka) {
    case Kind::kNone: return true;
    case Kind::kBool: return a.bool_value() == b.bool_value();
    case Kind::kString: return a.string_value() == b.string_value();
    case Kind::kList:
      // Identity settles it without a walk, so a list that holds itself equals itself. It also
      // makes a list with a NaN inside equal to itself, though NaN alone is not.
      if (a.list() == b.list()) return true;
      return EqualElements(a.list()->elements(), b.list()->elements(), depth);
    case Kind::kTuple:
      if (a.tuple() == b.tuple()) return true;
      return EqualElements(a.tuple()->elements(), b.tuple()->elements(), depth);
    case Kind::kDict: {
      const Dict* x = a.dict();
      const Dict* y = b.dict();
      if (x == y) return true;
      // With equal sizes and distinct keys, finding each key of x in y is enough. Insertion order
      // plays no part.
      if (x->size() != y->size()) return false;
      for (const auto& [key, value] : x->items()) {
        auto other = y->Get(key);
        if (!other.ok()) return other.error();
        // A null pointer means that the key is absent, which is a plain "not equal" and not an
        // error.
        if (*other == nullptr) return false;
        auto eq = EqualAt(value, **other, depth + 1);
        if (!eq.ok() || !*eq) return eq;
      }
      return true;
    }
    case Kind::kModule: return a.module() == b.module();
    case Kind::kBuiltin: return a.builtin() == b.builtin();
    default: return false;
  }
}

}  // namespace

// The indices 5 to 9 must match the order of the alternatives in rep_ and the std::get calls in
// the accessors below.
Value Value::FromList(std::shared_ptr<List> l) { return Value(std::in_place_index<5>, std::move(l)); }
Value Value::FromTuple(std::shared_ptr<const Tuple> t) { return Value(std::in_place_index<6>, std::move(t)); }
Value Value::FromDict(std::shared_ptr<Dict> d) { return Value(std::in_place_index<7>, std::move(d)); }
Value Value::FromModule(std::shared_ptr<const Module> m) { return Value(std::in_place_index<8>, std::move(m)); }
Value Value::FromBuiltin(std::shared_ptr<const Builtin> b) { return Value(std::in_place_index<9>, std::move(b)); }
Value Value::NewList(std::vector<Value> elems) { return FromList(std::make_shared<List>(std::move(elems))); }
Value Value::NewTuple(std::vector<Value> elems) { return FromTuple(std::make_shared<const Tuple>(std::move(elems))); }
Value Value::NewDict() { return FromDict(std::make_shared<Dict>()); }

// These accessors give null for any other kind, so check kind() before using the result. The list
// and dict pointers are mutable even from a const Value, because the Value is only a handle.
List* Value::list() const { return kind() == Kind::kList ? std::get<5>(rep_).get() : nullptr; }
const Tuple* Value::tuple() const { return kind() == Kind::kTuple ? std::get<6>(rep_).get() : nullptr; }
Dict* Value::dict() const { return kind() == Kind::kDict ? std::get<7>(rep_).get() : nullptr; }
const Module* Value::module() const { return kind() == Kind::kModule ? std::get<8>(rep_).get() : nullptr; }
const Builtin* Value::builtin() const { return kind() == Kind::kBuiltin ? std::get<9>(rep_).get() : nullptr; }

std::string_view Value::Type() const {
  switch (kind()) {
    case Kind::kNone: return "NoneType";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int";
    case Kind::kFloat: return "float";
    case Kind::kString: return "string";
    case Kind::kList: return "list";
    case Kind::kTuple: return "tuple";
    case Kind::kDict: return "dict";
    case Kind::kModule: return "module";
    case Kind::kBuiltin: return "builtin_function_or_method";
  }
  return "?";
}

// A string comes out quoted and escaped, at the top level as well as inside containers. Use
// string_value() for the raw text.
std::string Value::String() const {
  std::string out;
  std::vector<const void*> path;
  AppendRepr(out, *this, path);
  return out;
}

bool Value::Truth() const {
  switch (kind()) {
    case Kind::kNone: return false;
    case Kind::kBool: return bool_value();
    case Kind::kInt: return !int_value().is_zero();
    // Both zeros are false; NaN is true, since it differs from 0.
    case Kind::kFloat: return float_value() != 0;
    case Kind::kString: return !string_value().empty();
    case Kind::kList: return list()->size() != 0;
    case Kind::kTuple: return tuple()->size() != 0;
    case Kind::kDict: return dict()->size() != 0;
    default: return true;
  }
}

// Values that Equal calls equal must hash alike here, or dictionary lookups would miss them.
ErrorOr<size_t> Value::Hash() const {
  switch (kind()) {
    case Kind::kNone: return size_t{0};
    case Kind::kBool: return size_t{bool_value() ? 1u : 2u};
    case Kind::kInt: return HashInteger(int_value());
    case Kind::kFloat: {
      // Equal numbers hash alike: 1.0 like 1.
      if (auto exact = BigInt::FromDouble(float_value())) return HashInteger(*exact);
      return std::hash<double>()(float_value());
    }
    case Kind::kString: return std::hash<std::string>()(string_value());
    case Kind::kTuple: {
      size_t h = 0x345678;
      for (const Value& e : tuple()->elements()) {
        auto eh = e.Hash();
        // One unhashable element makes the whole tuple unhashable: (1, []) fails with the error
        // for the list.
        if (!eh.ok()) return eh;
        h = Combine(h, *eh);
      }
      return h;
    }
    // Lists and dictionaries end up here, since a key whose content could change would be lost in
    // the index. Modules and built-ins are refused as well.
    default: return Errorf("unhashable type: {}", Type());
  }
}

void Value::Freeze() const {
  switch (kind()) {
    case Kind::kList: list()->Freeze(); return;
    case Kind::kDict: dict()->Freeze(); return;
    // A tuple has no flag of its own, but it can hold lists and dictionaries that still need
    // freezing.
    case Kind::kTuple:
      for (const Value& e : tuple()->elements()) e.Freeze();
      return;
    default: return;  // scalars, strings, modules and built-ins never change
  }
}

ErrorOr<bool> Equal(const Value& a, const Value& b) { return EqualAt(a, b, 0); }

IterationGuard::~IterationGuard() {
  // A null count_ means that this guard has nothing to release.
  if (count_ != nullptr) --*count_;
}

// The verb is placed in the message, as in "cannot append to frozen list". When both conditions
// hold, the frozen one is reported.
Error List::CheckMutable(std::string_view verb) const {
  if (frozen_) return Errorf("cannot {} frozen list", verb);
  if (iterating_ > 0) return Errorf("cannot {} list during iteration", verb);
  return Error();
}

Error List::Append(Value v) {
  if (Error err = CheckMutable("append to")) return err;
  elems_.push_back(std::move(v));
  return Error();
}

Error List::SetIndex(size_t i, Value v) {
  if (Error err = CheckMutable("assign to element of")) return err;
  // The index is unsigned, so a negative Starlark index has to be resolved before this call.
  if (i >= elems_.size()) return Errorf("list index {} out of range [0:{}]", i, elems_.size());
  elems_[i] = std::move(v);
  return Error();
}

Error List::Clear() {
  if (Error err = CheckMutable("clear")) return err;
  elems_.clear();
  return Error();
}

void List::Freeze() {
  if (frozen_) return;
  frozen_ = true;  // first, so a list that holds itself stops here
  for (const Value& e : elems_) e.Freeze();
}

Error Dict::CheckMutable(std::string_view verb) const {
  if (frozen_) return Errorf("cannot {} frozen dict", verb);
  if (iterating_ > 0) return Errorf("cannot {} dict during iteration", verb);
  return Error();
}

// Returns the position in entries_, or -1 when the key is absent. Different keys can share a hash,
// so each candidate is confirmed with Equal, which may itself fail.
ErrorOr<ptrdiff_t> Dict::Find(const Value& key, size_t h) const {
  auto [begin, end] = index_.equal_range(h);
  for (auto it = begin; it != end; ++it) {
    auto eq = Equal(entries_[it->second].first, key);
    if (!eq.ok()) return eq.error();
    if (*eq) return static_cast<ptrdiff_t>(it->second);
  }
  return ptrdiff_t{-1};
}

// The pointer leads into entries_, so use it before the dictionary is changed again. An unhashable
// key is an error, not a miss.
ErrorOr<const Value*> Dict::Get(const Value& key) const {
  auto h = key.Hash();
  if (!h.ok()) return h.error();
  auto pos = Find(key, *h);
  if (!pos.ok()) return pos.error();
  if (*pos < 0) return static_cast<const Value*>(nullptr);
  return &entries_[static_cast<size_t>(*pos)].second;
}

Error Dict::SetKey(Value key, Value value) {
  auto h = key.Hash();
  // The key is hashed before mutability is checked, so a list used as a key of a frozen dict is
  // reported as unhashable.
  if (!h.ok()) return h.error();
  if (Error err = CheckMutable("insert into")) return err;
  auto pos = Find(key, *h);
  if (!pos.ok()) return pos.error();
  if (*pos >= 0) {
    // Replaces only the value. After inserting 1, setting 1.0 keeps the key 1 and its place in the
    // order.
    entries_[static_cast<size_t>(*pos)].second = std::move(value);
  } else {
    // The size before the append is the position the new entry will get, so the index must be
    // filled first.
    index_.emplace(*h, entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
  }
  return Error();
}

ErrorOr<bool> Dict::Delete(const Value& key) {
  auto h = key.Hash();
  if (!h.ok()) return h.error();
  if (Error err = CheckMutable("delete from")) return err;
  auto pos = Find(key, *h);
  if (!pos.ok()) return pos.error();
  if (*pos < 0) return false;
  entries_.erase(entries_.begin() + *pos);
  // Positions after the removed entry moved down by one.
  index_.clear();
  // Deleting the second of three entries moves the third from position 2 to 1, so the index is
  // rebuilt, at a cost that grows with the dictionary. The hash can be unwrapped because each key
  // hashed successfully when it was inserted.
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(*entries_[i].first.Hash(), i);
  return true;
}

void Dict::Freeze() {
  if (frozen_) return;
  // Set before the walk, so a dict that contains itself is not entered again.
  frozen_ = true;
  for (const auto& [key, value] : entries_) {
    key.Freeze();
    value.Freeze();
  }
}

void List::CopyFrom(const List& other) {
  // Copies the handles, not what they point to: a nested list is shared by both copies. The copy
  // starts mutable and uncounted, whatever the state of the source.
  elems_ = other.elems_;
  frozen_ = false;
  iterating_ = 0;
}

void Dict::CopyFrom(const Dict& other) {
  entries_ = other.entries_;
  // The index holds positions, not pointers, so it stays right for the copied entries.
  index_ = other.index_;
  frozen_ = false;
  iterating_ = 0;
}

namespace {

// Copying goes through CopyFrom (lists and dictionaries are not copyable in
// C++, so that sharing stays explicit); the other operations are the usual.
template <class T>
ValueOps ContainerOps() {
  ValueOps o;
  // Builds the object in storage the caller provides, so destroy runs the destructor and frees no
  // memory.
  o.construct = [](const Type*, void* at) { new (at) T(); };
  o.destroy = [](const Type*, void* at) { static_cast<T*>(at)->~T(); };
  o.copy = [](const Type*, void* d, const void* s) { static_cast<T*>(d)->CopyFrom(*static_cast<const T*>(s)); };
  // A move copies as well, so the source keeps its elements.
  o.move = [](const Type*, void* d, void* s) { static_cast<T*>(d)->CopyFrom(*static_cast<const T*>(s)); };
  return o;
}

void DescribeOpaque(TypeBuilder& b, const char* name, size_t size, size_t align, const ValueOps& ops) {
  // Qualified because plain Kind in this namespace is the kind of a Starlark value.
  b.SetKind(sorvik::Kind::kRecord);
  b.SetName(name, "starlark");
  b.SetLayout(size, align);
  b.SetOps(ops);
  b.Finish();
}

}  // namespace

void SorvikDescribe(internal::TypeTag<List>, TypeBuilder& b) {
  DescribeOpaque(b, "List", sizeof(List), alignof(List), ContainerOps<List>());
}
void SorvikDescribe(internal::TypeTag<Dict>, TypeBuilder& b) {
  DescribeOpaque(b, "Dict", sizeof(Dict), alignof(Dict), ContainerOps<Dict>());
}
// Tuples can be assigned in C++, so copy and move use the assignment operators and expect an
// already constructed target.
void SorvikDescribe(internal::TypeTag<Tuple>, TypeBuilder& b) {
  ValueOps o;
  o.construct = [](const Type*, void* at) { new (at) Tuple(); };
  o.destroy = [](const Type*, void* at) { static_cast<Tuple*>(at)->~Tuple(); };
  o.copy = [](const Type*, void* d, const void* s) { *static_cast<Tuple*>(d) = *static_cast<const Tuple*>(s); };
  o.move = [](const Type*, void* d, void* s) { *static_cast<Tuple*>(d) = std::move(*static_cast<Tuple*>(s)); };
  DescribeOpaque(b, "Tuple", sizeof(Tuple), alignof(Tuple), o);
}
void SorvikDescribe(internal::TypeTag<NoneType>, TypeBuilder& b) {
  DescribeOpaque(b, "NoneType", sizeof(NoneType), alignof(NoneType), internal::StaticOps<NoneType>());
}
void SorvikDescribe(internal::TypeTag<Value>, TypeBuilder& b) {
  DescribeOpaque(b, "Value", sizeof(Value), alignof(Value), internal::StaticOps<Value>());
}

// Freezing the members here keeps a module's contents constant for everyone who shares it. Freeze
// works through the const handles and reaches nested containers.
Module::Module(std::string name, StringDict members) : name_(std::move(name)), members_(std::move(members)) {
  for (const auto& [n, v] : members_) v.Freeze();
}

// Null means that there is no such member. Otherwise the pointer leads into the module and is good
// as long as the module lives.
const Value* Module::Attr(std::string_view name) const {
  auto it = members_.find(name);
  return it == members_.end() ? nullptr : &it->second;
}

namespace {

// Built on first use, so static initializers elsewhere may call Predeclare in any order. It is
// never deleted and thus outlives other statics.
StringDict& Universe() {
  static StringDict* universe =
      new StringDict{{"None", Value::None()}, {"True", Value::Bool(true)}, {"False", Value::Bool(false)}};
  return *universe;
}

}  // namespace

const StringDict& Predeclared() { return Universe(); }

// The value is frozen before it is shared, so programs cannot change it. A repeated name replaces
// the earlier value. The table has no lock, so registration must not overlap with reads on other
// threads.
void Predeclare(std::string name, Value value) {
  value.Freeze();
  Universe().insert_or_assign(std::move(name), std::move(value));
}

}  // namespace sorvik::starlark
