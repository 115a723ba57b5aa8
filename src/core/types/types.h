// Runtime type model: Go-like reflection over C++ values.
//
// Every type that reaches the JSON codec, schema inference or field sets has
// one immutable descriptor, `sorvik::Type`, compared by pointer. Descriptors
// of static C++ types come from `TypeOf<T>()`; record types can also be made
// at run time (`MakeRecordType`). Values travel as (pointer, descriptor)
// pairs (`ValueRef`); `Any` owns a value of any described type.
//
// C++ representation of each kind:
//   kBool bool; kInt8..kInt64 int8_t..int64_t; kInt sorvik::Int (64-bit);
//   kUint8..kUint64 uint8_t..uint64_t; kUint sorvik::Uint (64-bit); kFloat32 float; kFloat64 double;
//   kString std::string; kList std::vector<E> (not std::vector<bool>);
//   kArray std::array<E, N>; kMap std::map<K, V> (K a text, an integer, or a
//   named type defined on one); kReference sorvik::Ref<E>; kDynamic
//   sorvik::Any; kRecord a described struct.
//
// A struct is described by one declaration next to it, in its own namespace:
//
//   struct CompactionInput {
//     std::vector<std::string> TableNames;
//     Instant StartTime;
//     bool Reap = false;
//     int hidden = 0;              // lower-case: unexported, never encoded
//   };
//   SORVIK_RECORD(CompactionInput, "process",
//                 (TableNames, R"(json:",omitempty")"),
//                 (StartTime, R"(json:",omitempty")"),
//                 (Reap, R"(json:",omitempty")"),
//                 (hidden));
//
// Each entry is (Member), (Member, tag) or (Member, tag, sorvik::kEmbedded);
// an embedded member plays the part of a Go embedded field (its name should
// be its type's name; spell the type qualified, `sorviklog::CoreFields
// CoreFields;`, since C++ forbids a member name from changing the meaning of
// an unqualified type name used in the same class). A type defined on another one shares its
// representation but has its own descriptor:
//
//   struct MyTime : Instant {};   // no members of its own
//   SORVIK_DEFINED_TYPE(MyTime, "pkg", Instant);
//
// The instant type `sorvik::Instant` is the named type "time.Time": a record
// with no visible fields (like Go's), so it is never empty; the JSON codec
// writes it as an RFC 3339 text.
#ifndef SORVIK_CORE_TYPES_TYPES_H_
#define SORVIK_CORE_TYPES_TYPES_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/errors/errors.h"

namespace sorvik {

class Instant;  // core/instant/instant.h
class Type;
class Any;

// Go's machine-word integers: 64-bit, but distinct C++ types from int64_t and
// uint64_t so that they get their own descriptors (kInt, kUint).
using Int = std::conditional_t<std::is_same_v<int64_t, long>, long long, long>;  // NOLINT
using Uint = std::conditional_t<std::is_same_v<uint64_t, unsigned long>,         // NOLINT
                                unsigned long long, unsigned long>;              // NOLINT
static_assert(sizeof(Int) == 8 && sizeof(Uint) == 8);

template <class T>
const Type* TypeOf();

enum class Kind {
  kBool,
  kInt8,
  kInt16,
  kInt32,
  kInt64,
  kInt,  // machine word, int64_t
  kUint8,
  kUint16,
  kUint32,
  kUint64,
  kUint,  // machine word, uint64_t
  kFloat32,
  kFloat64,
  kString,
  kList,
  kArray,
  kMap,
  kRecord,
  kReference,
  kDynamic,
};

// "bool", "int8", ..., "list", "record", ...
std::string_view KindName(Kind kind);
bool IsIntegerKind(Kind kind);
bool IsSignedKind(Kind kind);
bool IsFloatKind(Kind kind);

// Flags of a record field declaration.
enum FieldFlags : unsigned { kNoFieldFlags = 0, kEmbedded = 1 };

// One field of a record type.
struct RecordField {
  std::string name;
  bool exported = false;  // first letter upper case
  bool embedded = false;
  const Type* type = nullptr;
  std::string tag;  // raw tag text: key:"value" key2:"value"
  int index = 0;    // position among the record's fields
  size_t offset = 0;

  void* In(void* record) const { return static_cast<char*>(record) + offset; }
  const void* In(const void* record) const { return static_cast<const char*>(record) + offset; }
};

// A field declaration for MakeRecordType; index and offset are computed.
RecordField MakeField(std::string name, const Type* type, std::string tag = {}, bool embedded = false);

// True when a field name counts as exported (its first letter is upper case).
bool IsExportedName(std::string_view name);

// Go's StructTag.Lookup: the unquoted value of the first entry with `key`, or
// nothing when there is no such entry or the tag is malformed before it (or
// the entry itself cannot be unquoted). The one lenient reader of a single
// tag entry; structfields::ParseTag reads a whole tag strictly.
std::optional<std::string> LookupTag(std::string_view tag, std::string_view key);

// Capabilities hang off descriptors under keys; the set is open. A key is the
// address of a Capability object, typically a namespace-scope constant.
struct Capability {
  const char* name;
};

// Text form (Go's encoding.TextMarshaler / TextUnmarshaler). Either function
// may be null. The JSON codec writes such values as JSON strings and uses
// them as map keys.
struct TextForm {
  Error (*marshal)(const void* value, std::string* out) = nullptr;
  Error (*unmarshal)(void* value, std::string_view text) = nullptr;
};
extern const Capability kTextFormCapability;  // -> const TextForm*

// Own JSON form (Go's json.Marshaler / json.Unmarshaler). `marshal` appends
// the complete JSON text of the value; `unmarshal` gets the raw JSON text of
// one value. Either may be null.
struct JsonForm {
  Error (*marshal)(const void* value, std::string* out) = nullptr;
  Error (*unmarshal)(void* value, std::string_view json) = nullptr;
};
extern const Capability kJsonFormCapability;  // -> const JsonForm*

// Type-erased operations. Every function receives the descriptor it belongs
// to, so run-time types can compose them from their fields.
struct ValueOps {
  void (*construct)(const Type*, void* at) = nullptr;  // default value, in place
  void (*destroy)(const Type*, void* at) = nullptr;
  void (*copy)(const Type*, void* dst, const void* src) = nullptr;  // assign
  void (*move)(const Type*, void* dst, void* src) = nullptr;        // assign
};

struct ListOps {
  size_t (*size)(const void* list) = nullptr;
  void* (*at)(void* list, size_t i) = nullptr;  // contiguous: at(0) + i * elem size
  void (*resize)(void* list, size_t n) = nullptr;
  void* (*append)(void* list) = nullptr;  // appends a default element
  void (*clear)(void* list) = nullptr;
  void (*reserve)(void* list, size_t n) = nullptr;
};

struct MapOps {
  size_t (*size)(const void* map) = nullptr;
  void (*clear)(void* map) = nullptr;
  // Finds or inserts (default value) the entry with a copy of *key.
  void* (*insert)(void* map, const void* key) = nullptr;
  // Calls fn for each entry, in the map's own (ascending key) order.
  void (*for_each)(const void* map, void* ctx, void (*fn)(void* ctx, const void* key, const void* value)) = nullptr;
};

struct RefOps {
  void* (*get)(const void* ref) = nullptr;  // target or null
  void* (*allocate)(void* ref) = nullptr;   // target, allocated (default) when null
  void (*reset)(void* ref) = nullptr;       // back to null
};

// One immutable type descriptor. Obtain them from TypeOf<T>(),
// MakeRecordType or DefineNamedType; never construct one directly.
class Type {
 public:
  Type(const Type&) = delete;
  Type& operator=(const Type&) = delete;

  Kind kind() const { return kind_; }
  // Empty for unnamed types; e.g. "Time" and "time" for the instant type.
  const std::string& Name() const { return name_; }
  const std::string& Package() const { return package_; }
  bool IsNamed() const { return !name_.empty(); }
  // The type as Go's %T prints it: "null.String", "*sorviklog.Result",
  // "[]string", "map[string]int", "interface {}".
  const std::string& String() const { return string_; }

  size_t Size() const { return size_; }
  size_t Align() const { return align_; }

  // List, array and map element, reference target; null otherwise.
  const Type* Elem() const { return elem_; }
  // Map key; null otherwise.
  const Type* Key() const { return key_; }
  // Array length.
  size_t Len() const { return len_; }
  // Record fields in declaration order (empty for other kinds).
  const std::vector<RecordField>& Fields() const { return fields_; }
  const RecordField* FieldByName(std::string_view name) const;
  // For a named type defined on another type, that type; else null.
  const Type* DefinedOn() const { return defined_on_; }
  // Follows DefinedOn links to the first type not defined on another.
  const Type* Underlying() const;

  // Value operations.
  void Construct(void* at) const { ops_.construct(this, at); }
  void Destroy(void* at) const { ops_.destroy(this, at); }
  void Copy(void* dst, const void* src) const { ops_.copy(this, dst, src); }
  void Move(void* dst, void* src) const { ops_.move(this, dst, src); }
  // Heap allocation of a default value / release of one, matching each other.
  void* New() const;
  void Delete(void* value) const;

  const ValueOps& ops() const { return ops_; }
  const ListOps& list_ops() const { return list_ops_; }  // kList
  const MapOps& map_ops() const { return map_ops_; }     // kMap
  const RefOps& ref_ops() const { return ref_ops_; }     // kReference

  // Capabilities: null when absent. Setting is for start-up; later reads are
  // safe from any thread.
  const void* GetCapability(const Capability* key) const;
  template <class C>
  const C* Get(const Capability& key) const {
    return static_cast<const C*>(GetCapability(&key));
  }
  void SetCapability(const Capability* key, const void* value) const;

  // True for the instant type and types defined on it.
  bool IsInstant() const;

 private:
  friend class TypeBuilder;
  friend class TypeFactory;
  Type() = default;

  Kind kind_ = Kind::kBool;
  std::string name_, package_, string_;
  size_t size_ = 0, align_ = 1;
  const Type* elem_ = nullptr;
  const Type* key_ = nullptr;
  size_t len_ = 0;
  std::vector<RecordField> fields_;
  const Type* defined_on_ = nullptr;
  ValueOps ops_;
  ListOps list_ops_;
  MapOps map_ops_;
  RefOps ref_ops_;
  struct Caps;
  mutable std::atomic<Caps*> caps_{nullptr};
};

// A typed pointer. Does not own the value.
struct ValueRef {
  void* ptr = nullptr;
  const Type* type = nullptr;

  template <class T>
  static ValueRef Of(T& value);
  // The i-th field of a record value.
  ValueRef Field(size_t i) const {
    const RecordField& f = type->Fields()[i];
    return {f.In(ptr), f.type};
  }
  template <class T>
  T* As() const;  // null unless type is TypeOf<T>()
};

struct ConstValueRef {
  const void* ptr = nullptr;
  const Type* type = nullptr;

  ConstValueRef() = default;
  ConstValueRef(const void* p, const Type* t) : ptr(p), type(t) {}
  ConstValueRef(ValueRef v) : ptr(v.ptr), type(v.type) {}  // NOLINT
  template <class T>
  static ConstValueRef Of(const T& value);
  ConstValueRef Field(size_t i) const {
    const RecordField& f = type->Fields()[i];
    return {f.In(ptr), f.type};
  }
  template <class T>
  const T* As() const;
};

// A nullable owning pointer with value semantics: copying copies the target.
// Supports recursive types (struct Node { Ref<Node> next; }).
template <class T>
class Ref {
 public:
  using element_type = T;
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT
  explicit Ref(T value) : p_(new T(std::move(value))) {}
  Ref(const Ref& o) : p_(o.p_ ? new T(*o.p_) : nullptr) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(const Ref& o) {
    if (this != &o) {
      T* n = o.p_ ? new T(*o.p_) : nullptr;
      delete p_;
      p_ = n;
    }
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      delete p_;
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { delete p_; }

  template <class... A>
  static Ref Make(A&&... args) {
    Ref r;
    r.p_ = new T(std::forward<A>(args)...);
    return r;
  }
  template <class... A>
  T& Emplace(A&&... args) {
    T* n = new T(std::forward<A>(args)...);
    delete p_;
    p_ = n;
    return *p_;
  }
  void reset() {
    delete p_;
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const Ref& r, std::nullptr_t) { return r.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// A dynamic value (Go's interface{}): owns one value of any described type,
// or nothing (nil). Copying copies the value through its descriptor.
class Any {
 public:
  Any() = default;
  Any(const Any& o);
  Any(Any&& o) noexcept;
  Any& operator=(const Any& o);
  Any& operator=(Any&& o) noexcept;
  ~Any() { Reset(); }

  // A default value of `type` (nil for a null type).
  static Any New(const Type* type);
  // A copy of the referenced value.
  static Any CopyOf(ConstValueRef value);
  template <class T>
  static Any Of(T value) {
    Any a;
    a.Set<T>(std::move(value));
    return a;
  }

  bool empty() const { return type_ == nullptr; }
  const Type* type() const { return type_; }
  void* get() { return ptr_; }
  const void* get() const { return ptr_; }
  ValueRef ref() { return {ptr_, type_}; }
  ConstValueRef ref() const { return {ptr_, type_}; }

  // The held value when it is exactly of type T, else null.
  template <class T>
  T* As();
  template <class T>
  const T* As() const;

  template <class T>
  T& Set(T value);
  // Replaces the value with a default value of `type`; returns it.
  void* Emplace(const Type* type);
  void Reset();

 private:
  void* ptr_ = nullptr;
  const Type* type_ = nullptr;
};

// --- Descriptor construction -------------------------------------------------

// A record type made at run time: offsets follow each field type's size and
// alignment; construct/copy/destroy are composed from the fields'. The
// fields' index and offset are (re)computed. Name and package may be empty.
const Type* MakeRecordType(std::string name, std::string package, std::vector<RecordField> fields);
// A named type defined on `on`: a distinct descriptor sharing its
// representation, with DefinedOn() == on. Capabilities are not inherited.
const Type* DefineNamedType(std::string name, std::string package, const Type* on);

// Fills a fresh descriptor; used by TypeOf and the SORVIK_* declarations.
class TypeBuilder {
 public:
  explicit TypeBuilder(Type* t) : t_(t) {}
  Type* type() { return t_; }
  void SetKind(Kind k) { t_->kind_ = k; }
  void SetName(std::string name, std::string package);
  void SetLayout(size_t size, size_t align) {
    t_->size_ = size;
    t_->align_ = align;
  }
  void SetElem(const Type* e) { t_->elem_ = e; }
  void SetKey(const Type* k) { t_->key_ = k; }
  void SetLen(size_t n) { t_->len_ = n; }
  void SetOps(const ValueOps& ops) { t_->ops_ = ops; }
  void SetListOps(const ListOps& ops) { t_->list_ops_ = ops; }
  void SetMapOps(const MapOps& ops) { t_->map_ops_ = ops; }
  void SetRefOps(const RefOps& ops) { t_->ref_ops_ = ops; }
  void AddField(RecordField f);
  // Copies everything but name and capabilities from `on`.
  void DefineOn(std::string name, std::string package, const Type* on);
  // Computes String() from the parts set so far.
  void Finish();

 private:
  Type* t_;
};

namespace internal {

template <class T>
struct TypeTag {};

// Returns the descriptor registered for `id`, creating it with `fill` on
// first use. `*outermost` tells whether this call completed a whole
// (possibly recursive) description, so its result may be cached.
const Type* DescribeOnce(std::type_index id, void (*fill)(TypeBuilder&), bool* outermost);

template <class T>
void FillType(TypeBuilder& b);

template <class T>
ValueOps StaticOps() {
  ValueOps o;
  o.construct = [](const Type*, void* at) { new (at) T(); };
  o.destroy = [](const Type*, void* at) { static_cast<T*>(at)->~T(); };
  o.copy = [](const Type*, void* d, const void* s) { *static_cast<T*>(d) = *static_cast<const T*>(s); };
  o.move = [](const Type*, void* d, void* s) { *static_cast<T*>(d) = std::move(*static_cast<T*>(s)); };
  return o;
}

// Describes static structs field by field; used by SORVIK_RECORD.
template <class T>
class RecordDescriber {
 public:
  RecordDescriber(TypeBuilder& b, std::string name, std::string package) : b_(b) {
    static_assert(std::is_default_constructible_v<T> && std::is_copy_assignable_v<T>,
                  "described records must be default-constructible and copyable");
    b_.SetKind(Kind::kRecord);
    b_.SetName(std::move(name), std::move(package));
    b_.SetLayout(sizeof(T), alignof(T));
    b_.SetOps(StaticOps<T>());
    b_.Finish();  // name known early, for recursive references
  }
  ~RecordDescriber() { b_.Finish(); }

  template <class F>
  void Field(const char* name, F T::*member, std::string_view tag = {}, unsigned flags = kNoFieldFlags) {
    alignas(T) static unsigned char probe[sizeof(T)];
    const T* base = reinterpret_cast<const T*>(probe);
    size_t offset = reinterpret_cast<const char*>(&(base->*member)) - reinterpret_cast<const char*>(base);
    RecordField f;
    f.name = name;
    f.exported = IsExportedName(f.name);
    f.embedded = (flags & kEmbedded) != 0;
    f.type = ::sorvik::TypeOf<F>();
    f.tag = std::string(tag);
    f.offset = offset;
    b_.AddField(std::move(f));
  }

 private:
  TypeBuilder& b_;
};

}  // namespace internal

// The descriptor of a static C++ type; thread-safe, created on first use,
// stable for the life of the process.
template <class T>
const Type* TypeOf() {
  static std::atomic<const Type*> cache{nullptr};
  if (const Type* t = cache.load(std::memory_order_acquire)) return t;
  bool outermost = false;
  const Type* t = internal::DescribeOnce(typeid(T), &internal::FillType<T>, &outermost);
  if (outermost) cache.store(t, std::memory_order_release);
  return t;
}

namespace internal {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {
  using elem = E;
};
template <class T>
struct IsArray : std::false_type {};
template <class E, size_t N>
struct IsArray<std::array<E, N>> : std::true_type {
  using elem = E;
  static constexpr size_t len = N;
};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {
  using key = K;
  using mapped = V;
};
template <class T>
struct IsRef : std::false_type {};
template <class E>
struct IsRef<Ref<E>> : std::true_type {
  using elem = E;
};

template <class T>
concept HasDescribe = requires(TypeBuilder& b) {
  SorvikDescribe(TypeTag<T>{}, b);
};

void FillBasic(TypeBuilder& b, Kind k, size_t size, size_t align, const ValueOps& ops);
void FillInstant(TypeBuilder& b);
void NoteInstantType(const Type* t);
void FillAny(TypeBuilder& b);

template <class T>
void FillType(TypeBuilder& b) {
  if constexpr (std::is_same_v<T, bool>) {
    FillBasic(b, Kind::kBool, sizeof(T), alignof(T), StaticOps<T>());
  } else if constexpr (std::is_same_v<T, int8_t>) {
    FillBasic(b, Kind::kInt8, 1, 1, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, int16_t>) {
    FillBasic(b, Kind::kInt16, 2, 2, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, int32_t>) {
    FillBasic(b, Kind::kInt32, 4, 4, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, int64_t>) {
    FillBasic(b, Kind::kInt64, 8, alignof(T), StaticOps<T>());
  } else if constexpr (std::is_same_v<T, Int>) {
    FillBasic(b, Kind::kInt, 8, alignof(T), StaticOps<T>());
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    FillBasic(b, Kind::kUint8, 1, 1, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    FillBasic(b, Kind::kUint16, 2, 2, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    FillBasic(b, Kind::kUint32, 4, 4, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    FillBasic(b, Kind::kUint64, 8, alignof(T), StaticOps<T>());
  } else if constexpr (std::is_same_v<T, Uint>) {
    FillBasic(b, Kind::kUint, 8, alignof(T), StaticOps<T>());
  } else if constexpr (std::is_same_v<T, float>) {
    FillBasic(b, Kind::kFloat32, 4, 4, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, double>) {
    FillBasic(b, Kind::kFloat64, 8, 8, StaticOps<T>());
  } else if constexpr (std::is_same_v<T, std::string>) {
    FillBasic(b, Kind::kString, sizeof(T), alignof(T), StaticOps<T>());
  } else if constexpr (std::is_same_v<T, Any>) {
    FillAny(b);
  } else if constexpr (std::is_same_v<T, Instant>) {
    FillInstant(b);
  } else if constexpr (IsVector<T>::value) {
    using E = typename IsVector<T>::elem;
    static_assert(!std::is_same_v<E, bool>, "std::vector<bool> has no addressable elements");
    b.SetKind(Kind::kList);
    b.SetLayout(sizeof(T), alignof(T));
    b.SetOps(StaticOps<T>());
    b.SetElem(TypeOf<E>());
    ListOps l;
    l.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    l.at = [](void* p, size_t i) -> void* { return static_cast<T*>(p)->data() + i; };
    l.resize = [](void* p, size_t n) { static_cast<T*>(p)->resize(n); };
    l.append = [](void* p) -> void* { return &static_cast<T*>(p)->emplace_back(); };
    l.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    l.reserve = [](void* p, size_t n) { static_cast<T*>(p)->reserve(n); };
    b.SetListOps(l);
    b.Finish();
  } else if constexpr (IsArray<T>::value) {
    b.SetKind(Kind::kArray);
    b.SetLayout(sizeof(T), alignof(T));
    b.SetOps(StaticOps<T>());
    b.SetElem(TypeOf<typename IsArray<T>::elem>());
    b.SetLen(IsArray<T>::len);
    b.Finish();
  } else if constexpr (IsMap<T>::value) {
    using K = typename IsMap<T>::key;
    using V = typename IsMap<T>::mapped;
    b.SetKind(Kind::kMap);
    b.SetLayout(sizeof(T), alignof(T));
    b.SetOps(StaticOps<T>());
    b.SetKey(TypeOf<K>());
    b.SetElem(TypeOf<V>());
    MapOps m;
    m.size = [](const void* p) { return static_cast<const T*>(p)->size(); };
    m.clear = [](void* p) { static_cast<T*>(p)->clear(); };
    m.insert = [](void* p, const void* k) -> void* { return &(*static_cast<T*>(p))[*static_cast<const K*>(k)]; };
    m.for_each = [](const void* p, void* ctx, void (*fn)(void*, const void*, const void*)) {
      for (const auto& [k, v] : *static_cast<const T*>(p)) fn(ctx, &k, &v);
    };
    b.SetMapOps(m);
    b.Finish();
  } else if constexpr (IsRef<T>::value) {
    using E = typename IsRef<T>::elem;
    b.SetKind(Kind::kReference);
    b.SetLayout(sizeof(T), alignof(T));
    b.SetOps(StaticOps<T>());
    b.SetElem(TypeOf<E>());
    RefOps r;
    r.get = [](const void* p) -> void* { return static_cast<const T*>(p)->get(); };
    r.allocate = [](void* p) -> void* {
      T* ref = static_cast<T*>(p);
      if (!*ref) ref->Emplace();
      return ref->get();
    };
    r.reset = [](void* p) { static_cast<T*>(p)->reset(); };
    b.SetRefOps(r);
    b.Finish();
  } else if constexpr (HasDescribe<T>) {
    SorvikDescribe(TypeTag<T>{}, b);
  } else {
    static_assert(sizeof(T) == 0, "type has no descriptor: declare it with SORVIK_RECORD");
  }
}

// Declares a type defined on another one (same layout).
template <class T, class On>
void DescribeDefined(TypeBuilder& b, const char* name, const char* package) {
  static_assert(sizeof(T) == sizeof(On) && alignof(T) == alignof(On),
                "a defined type must have the layout of the type it is defined on");
  b.DefineOn(name, package, TypeOf<On>());
}

}  // namespace internal

template <class T>
ValueRef ValueRef::Of(T& value) {
  return {&value, TypeOf<T>()};
}
template <class T>
T* ValueRef::As() const {
  return type == TypeOf<T>() ? static_cast<T*>(ptr) : nullptr;
}
template <class T>
ConstValueRef ConstValueRef::Of(const T& value) {
  return {&value, TypeOf<T>()};
}
template <class T>
const T* ConstValueRef::As() const {
  return type == TypeOf<T>() ? static_cast<const T*>(ptr) : nullptr;
}
template <class T>
T* Any::As() {
  return type_ == TypeOf<T>() ? static_cast<T*>(ptr_) : nullptr;
}
template <class T>
const T* Any::As() const {
  return type_ == TypeOf<T>() ? static_cast<const T*>(ptr_) : nullptr;
}
template <class T>
T& Any::Set(T value) {
  T* p = static_cast<T*>(Emplace(TypeOf<T>()));
  *p = std::move(value);
  return *p;
}

}  // namespace sorvik

// --- Declaration macros ------------------------------------------------------

#define SORVIK_PP_PARENS ()
#define SORVIK_PP_EXPAND(...) SORVIK_PP_EXPAND4(SORVIK_PP_EXPAND4(SORVIK_PP_EXPAND4(SORVIK_PP_EXPAND4(__VA_ARGS__))))
#define SORVIK_PP_EXPAND4(...) SORVIK_PP_EXPAND3(SORVIK_PP_EXPAND3(SORVIK_PP_EXPAND3(SORVIK_PP_EXPAND3(__VA_ARGS__))))
#define SORVIK_PP_EXPAND3(...) SORVIK_PP_EXPAND2(SORVIK_PP_EXPAND2(SORVIK_PP_EXPAND2(SORVIK_PP_EXPAND2(__VA_ARGS__))))
#define SORVIK_PP_EXPAND2(...) SORVIK_PP_EXPAND1(SORVIK_PP_EXPAND1(SORVIK_PP_EXPAND1(SORVIK_PP_EXPAND1(__VA_ARGS__))))
#define SORVIK_PP_EXPAND1(...) __VA_ARGS__
#define SORVIK_PP_FOR_EACH(macro, ...) __VA_OPT__(SORVIK_PP_EXPAND(SORVIK_PP_FOR_EACH_HELPER(macro, __VA_ARGS__)))
#define SORVIK_PP_FOR_EACH_HELPER(macro, a1, ...) \
  macro(a1) __VA_OPT__(SORVIK_PP_FOR_EACH_AGAIN SORVIK_PP_PARENS(macro, __VA_ARGS__))
#define SORVIK_PP_FOR_EACH_AGAIN() SORVIK_PP_FOR_EACH_HELPER

#define SORVIK_INTERNAL_FIELD(entry) SORVIK_INTERNAL_FIELD_I entry
#define SORVIK_INTERNAL_FIELD_I(member, ...) sorvik_d_.Field(#member, &SorvikSelf_::member __VA_OPT__(, ) __VA_ARGS__);

// Describes struct `Type` as the named record type package.Type. Use at
// namespace scope in Type's namespace. Entries: (Member), (Member, tag) or
// (Member, tag, sorvik::kEmbedded), in declaration order.
#define SORVIK_RECORD(Type, package, ...) SORVIK_RECORD_NAMED(Type, #Type, package, __VA_ARGS__)
// As SORVIK_RECORD with an explicit type name.
#define SORVIK_RECORD_NAMED(Type, name, package, ...)                                                                \
  [[maybe_unused]] inline void SorvikDescribe(::sorvik::internal::TypeTag<Type>, ::sorvik::TypeBuilder& sorvik_b_) { \
    using SorvikSelf_ = Type;                                                                                        \
    ::sorvik::internal::RecordDescriber<Type> sorvik_d_(sorvik_b_, name, package);                                   \
    SORVIK_PP_FOR_EACH(SORVIK_INTERNAL_FIELD, __VA_ARGS__)                                                           \
  }

// Describes `Type` as the named type package.Type defined on `OnType`, whose
// layout it must share (e.g. struct MyTime : Instant {}).
#define SORVIK_DEFINED_TYPE(Type, package, OnType)                                                                   \
  [[maybe_unused]] inline void SorvikDescribe(::sorvik::internal::TypeTag<Type>, ::sorvik::TypeBuilder& sorvik_b_) { \
    ::sorvik::internal::DescribeDefined<Type, OnType>(sorvik_b_, #Type, package);                                    \
  }

#endif  // SORVIK_CORE_TYPES_TYPES_H_
