/*
 * Describes types at run time and holds values through those descriptions. A TypeBuilder fills a
 * Type, either once per C++ type through the locked registry or afresh for record and named types
 * made at run time, and Finish then derives its printed name. Any owns one value and creates,
 * copies and destroys it through its Type. Released records may go to a small per-thread cache,
 * from which Any::Emplace takes them again. Descriptors and replaced capability tables are not
 * freed, so pointers to them stay valid.
 */
#include "core/types/types.h"
#include "core/goparse/goparse.h"
#include "core/unicode/unicode.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace sorvik {

// Look-ups compare the address of the key, not this text, so users must share this one object.
const Capability kTextFormCapability{"text form"};
const Capability kJsonFormCapability{"json form"};

std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kBool: return "bool";
    case Kind::kInt8: return "int8";
    case Kind::kInt16: return "int16";
    case Kind::kInt32: return "int32";
    case Kind::kInt64: return "int64";
    case Kind::kInt: return "int";
    case Kind::kUint8: return "uint8";
    case Kind::kUint16: return "uint16";
    case Kind::kUint32: return "uint32";
    case Kind::kUint64: return "uint64";
    case Kind::kUint: return "uint";
    case Kind::kFloat32: return "float32";
    case Kind::kFloat64: return "float64";
    case Kind::kString: return "string";
    case Kind::kList: return "list";
    case Kind::kArray: return "array";
    case Kind::kMap: return "map";
    case Kind::kRecord: return "record";
    case Kind::kReference: return "reference";
    case Kind::kDynamic: return "dynamic";
  }
  // Reached only by a value outside the enumeration.
  return "invalid";
}

// This and the next test rely on the order of the Kind values: the integer kinds must stand
// together, the signed ones first.
bool IsIntegerKind(Kind k) { return k >= Kind::kInt8 && k <= Kind::kUint; }
bool IsSignedKind(Kind k) { return k >= Kind::kInt8 && k <= Kind::kInt; }
bool IsFloatKind(Kind k) { return k == Kind::kFloat32 || k == Kind::kFloat64; }

// Looks at ASCII capitals only; a name starting with a non-ASCII letter counts as not exported.
bool IsExportedName(std::string_view name) { return !name.empty() && name[0] >= 'A' && name[0] <= 'Z'; }

RecordField MakeField(std::string name, const Type* type, std::string tag, bool embedded) {
  RecordField f;
  // Has to run before name is moved from on the next line.
  f.exported = IsExportedName(name);
  f.name = std::move(name);
  f.type = type;
  f.tag = std::move(tag);
  f.embedded = embedded;
  return f;
}

// Walks a tag made of name:"value" pairs separated by blanks. With the tag json:"a" csv:"b" and
// the key csv, the first round cuts off json:"a" and the second returns b. The first pair with a
// matching name wins. Malformed text ends the search with nullopt, but pairs before it are still
// found.
std::optional<std::string> LookupTag(std::string_view tag, std::string_view key) {
  while (!tag.empty()) {
    size_t i = 0;
    while (i < tag.size() && tag[i] == ' ') ++i;
    tag.remove_prefix(i);
    if (tag.empty()) break;
    i = 0;
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' && tag[i] != '"' &&
           tag[i] != 0x7f) {
      ++i;
    }
    // The length test comes first, so that tag[i] and tag[i + 1] exist when they are read.
    if (i == 0 || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(0, i);
    tag.remove_prefix(i + 1);
    i = 1;
    while (i < tag.size() && tag[i] != '"') {
      // Steps over the escaped character too, so that \" does not end the value.
      if (tag[i] == '\\') ++i;
      ++i;
    }
    // The closing quote is missing; a backslash at the very end can also push i past the size.
    if (i >= tag.size()) break;
    // Keeps both quotes, since Unquote is given a whole literal.
    std::string_view quoted = tag.substr(0, i + 1);
    tag.remove_prefix(i + 1);
    if (name == key) return goparse::Unquote(quoted);
  }
  return std::nullopt;
}

// --- Type --------------------------------------------------------------------

struct Type::Caps {
  std::vector<std::pair<const Capability*, const void*>> entries;
};

namespace {

std::mutex& CapsMutex() {
  // Allocated and not deleted, so the mutex stays usable while static objects are destroyed at
  // exit.
  static auto* mu = new std::mutex;
  return *mu;
}
// Replaced capability tables stay alive: readers never lock.
std::vector<void*>& Retired() {
  static auto* v = new std::vector<void*>;
  return *v;
}

// Null until NoteInstantType runs; IsInstant answers false until then.
std::atomic<const Type*> g_instant_type{nullptr};

}  // namespace

// Searches the type's own fields only, without descending into embedded ones, and returns null
// when none matches. The pointer refers into fields_, so adding fields afterwards can invalidate
// it.
const RecordField* Type::FieldByName(std::string_view name) const {
  for (const RecordField& f : fields_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const Type* Type::Underlying() const {
  const Type* t = this;
  while (t->defined_on_ != nullptr) t = t->defined_on_;
  return t;
}

namespace {

// The aligned allocation path is slower; values take it only when they need it.
bool NeedsAlignedNew(size_t align) { return align > __STDCPP_DEFAULT_NEW_ALIGNMENT__; }

}  // namespace

void* Type::New() const {
  // A record without fields has size 0 and still gets one byte. The choice of operator new must
  // match the one made in Delete.
  void* p = NeedsAlignedNew(align_) ? ::operator new(std::max<size_t>(size_, 1), std::align_val_t(align_))
                                    : ::operator new(std::max<size_t>(size_, 1));
  Construct(p);
  return p;
}

void Type::Delete(void* value) const {
  if (value == nullptr) return;
  Destroy(value);
  // Repeats the test made in New: memory from the aligned form must be released by the aligned
  // form.
  if (NeedsAlignedNew(align_)) {
    ::operator delete(value, std::align_val_t(align_));
  } else {
    ::operator delete(value);
  }
}

const void* Type::GetCapability(const Capability* key) const {
  // Pairs with the release store in SetCapability, so the entries are fully visible once the
  // pointer is.
  const Caps* caps = caps_.load(std::memory_order_acquire);
  if (caps == nullptr) return nullptr;
  for (const auto& [k, v] : caps->entries) {
    if (k == key) return v;
  }
  return nullptr;
}

// Builds a changed copy of the table and publishes it in one store, so readers see either the old
// table or the new one. The lock keeps two writers from copying the same old table and losing an
// entry.
void Type::SetCapability(const Capability* key, const void* value) const {
  std::lock_guard<std::mutex> lock(CapsMutex());
  Caps* old = caps_.load(std::memory_order_acquire);
  auto* next = new Caps;
  if (old != nullptr) next->entries = old->entries;
  bool replaced = false;
  for (auto& [k, v] : next->entries) {
    if (k == key) {
      v = value;
      replaced = true;
    }
  }
  if (!replaced) next->entries.emplace_back(key, value);
  caps_.store(next, std::memory_order_release);
  // A reader may still be walking the old table, so it is set aside instead of deleted.
  if (old != nullptr) Retired().push_back(old);
}

bool Type::IsInstant() const {
  const Type* instant = g_instant_type.load(std::memory_order_acquire);
  // Goes through Underlying, so types defined on the instant type count as well.
  return instant != nullptr && Underlying() == instant;
}

// --- TypeBuilder -------------------------------------------------------------

void TypeBuilder::SetName(std::string name, std::string package) {
  t_->name_ = std::move(name);
  t_->package_ = std::move(package);
}

void TypeBuilder::AddField(RecordField f) {
  // The index is the position in insertion order, whatever the caller had put there.
  f.index = static_cast<int>(t_->fields_.size());
  t_->fields_.push_back(std::move(f));
}

// Copies the layout and operations, so values of the new type are handled just like those of the
// type it is defined on. That type must be filled in first, because later changes to it are not
// carried over. Capabilities are not copied.
void TypeBuilder::DefineOn(std::string name, std::string package, const Type* on) {
  t_->kind_ = on->kind_;
  t_->size_ = on->size_;
  t_->align_ = on->align_;
  t_->elem_ = on->elem_;
  t_->key_ = on->key_;
  t_->len_ = on->len_;
  t_->fields_ = on->fields_;
  t_->ops_ = on->ops_;
  t_->list_ops_ = on->list_ops_;
  t_->map_ops_ = on->map_ops_;
  t_->ref_ops_ = on->ref_ops_;
  // The link that Underlying follows back; it may lead to another defined type.
  t_->defined_on_ = on;
  SetName(std::move(name), std::move(package));
  Finish();
}

namespace {

// Escapes only quotes and backslashes; other bytes, control characters included, pass through.
std::string QuoteGo(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

// Derives the printed name, so the name, element types and fields must be set before. A named type
// prints as package.name; others are spelled out from their parts.
void TypeBuilder::Finish() {
  Type& t = *t_;
  if (!t.name_.empty()) {
    t.string_ = t.package_.empty() ? t.name_ : t.package_ + "." + t.name_;
    return;
  }
  auto str = [](const Type* e) { return e ? e->String() : std::string("?"); };
  switch (t.kind_) {
    case Kind::kList: t.string_ = "[]" + str(t.elem_); break;
    case Kind::kArray: t.string_ = "[" + std::to_string(t.len_) + "]" + str(t.elem_); break;
    case Kind::kMap: t.string_ = "map[" + str(t.key_) + "]" + str(t.elem_); break;
    case Kind::kReference: t.string_ = "*" + str(t.elem_); break;
    case Kind::kDynamic: t.string_ = "interface {}"; break;
    // A field A of type int with the tag json:"a" gives struct { A int "json:\"a\"" }. Embedded
    // fields show their type alone, and a record without fields prints as struct {}.
    case Kind::kRecord: {
      std::string s = "struct {";
      for (size_t i = 0; i < t.fields_.size(); ++i) {
        const RecordField& f = t.fields_[i];
        s += i == 0 ? " " : "; ";
        if (!f.embedded) s += f.name + " ";
        s += str(f.type);
        if (!f.tag.empty()) s += " " + QuoteGo(f.tag);
      }
      s += t.fields_.empty() ? "}" : " }";
      t.string_ = std::move(s);
      break;
    }
    default: t.string_ = std::string(KindName(t.kind_)); break;
  }
}

// --- Registry of static descriptors ------------------------------------------

namespace internal {

namespace {

struct Registry {
  // Recursive, because a fill function may describe further types and so enter DescribeOnce again
  // on the same thread.
  std::recursive_mutex mu;
  std::unordered_map<std::type_index, Type*> types;
};

Registry& GetRegistry() {
  static auto* r = new Registry;
  return *r;
}

// All descriptors live for the process; this keeps them reachable.
std::vector<Type*>& AllTypes() {
  static auto* v = new std::vector<Type*>;
  return *v;
}

// How many fill calls are in progress on this thread; zero means that no description is half done
// here.
thread_local int describe_depth = 0;

}  // namespace

}  // namespace internal

// Type's constructor is private; this factory is the one place that makes them.
class TypeFactory {
 public:
  static Type* Make() {
    Type* t = new Type();
    internal::AllTypes().push_back(t);
    return t;
  }
};

namespace internal {

// Returns the registered descriptor, or makes and fills it on first request. The lock is held
// during the fill, so other threads wait for a finished descriptor. outermost tells the caller
// whether no enclosing fill is still running on this thread.
const Type* DescribeOnce(std::type_index id, void (*fill)(TypeBuilder&), bool* outermost) {
  Registry& r = GetRegistry();
  std::lock_guard<std::recursive_mutex> lock(r.mu);
  auto it = r.types.find(id);
  if (it != r.types.end()) {
    *outermost = describe_depth == 0;
    return it->second;
  }
  Type* t = TypeFactory::Make();
  // Registered before it is filled, so that a type referring to itself finds this entry instead of
  // recursing without end. A nested request can therefore receive a descriptor that is not
  // complete yet.
  r.types.emplace(id, t);
  ++describe_depth;
  TypeBuilder b(t);
  fill(b);
  --describe_depth;
  *outermost = describe_depth == 0;
  return t;
}

void FillBasic(TypeBuilder& b, Kind k, size_t size, size_t align, const ValueOps& ops) {
  b.SetKind(k);
  b.SetLayout(size, align);
  b.SetOps(ops);
  b.Finish();
}

void FillAny(TypeBuilder& b) {
  b.SetKind(Kind::kDynamic);
  b.SetLayout(sizeof(Any), alignof(Any));
  b.SetOps(StaticOps<Any>());
  b.Finish();
}

// The release store pairs with the acquire load in IsInstant.
void NoteInstantType(const Type* t) { g_instant_type.store(t, std::memory_order_release); }

}  // namespace internal

// --- Run-time types ----------------------------------------------------------

namespace {

void RecordConstruct(const Type* t, void* at) {
  for (const RecordField& f : t->Fields()) f.type->Construct(f.In(at));
}
// Destroys the fields in reverse order of construction, as C++ does for members.
void RecordDestroy(const Type* t, void* at) {
  const auto& fields = t->Fields();
  for (auto it = fields.rbegin(); it != fields.rend(); ++it) it->type->Destroy(it->In(at));
}
void RecordCopy(const Type* t, void* dst, const void* src) {
  for (const RecordField& f : t->Fields()) f.type->Copy(f.In(dst), f.In(src));
}
void RecordMove(const Type* t, void* dst, void* src) {
  for (const RecordField& f : t->Fields()) f.type->Move(f.In(dst), f.In(src));
}

}  // namespace

// Lays the fields out in the given order, as a C++ struct would be. Fields of size and alignment
// 1, 8 and 1 get the offsets 0, 8 and 16; the end at 17 is rounded up to a size of 24. Field types
// must be non-null and have their layout set, since Align and Size are read here.
const Type* MakeRecordType(std::string name, std::string package, std::vector<RecordField> fields) {
  Type* t = TypeFactory::Make();
  TypeBuilder b(t);
  b.SetKind(Kind::kRecord);
  b.SetName(std::move(name), std::move(package));
  size_t offset = 0, align = 1;
  for (RecordField& f : fields) {
    size_t a = f.type->Align();
    // Rounds up to the next multiple of the field's alignment, so 1 becomes 8 for an alignment of
    // 8.
    offset = (offset + a - 1) / a * a;
    f.offset = offset;
    offset += f.type->Size();
    align = std::max(align, a);
    b.AddField(std::move(f));
  }
  // Padding at the end keeps records aligned when they stand next to each other in memory.
  b.SetLayout((offset + align - 1) / align * align, align);
  b.SetOps(ValueOps{RecordConstruct, RecordDestroy, RecordCopy, RecordMove});
  b.Finish();
  return t;
}

const Type* DefineNamedType(std::string name, std::string package, const Type* on) {
  Type* t = TypeFactory::Make();
  TypeBuilder b(t);
  b.DefineOn(std::move(name), std::move(package), on);
  return t;
}

// --- Any ---------------------------------------------------------------------

// GCC names AddressSanitizer builds with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define SORVIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVIK_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef SORVIK_ADDRESS_SANITIZER
#define SORVIK_ADDRESS_SANITIZER 0
#endif

namespace {

// Records that code makes and drops through Any over and over (a log
// parser's events, one per line) are kept per thread for reuse. A kept
// record is reset by assigning it a default value, which leaves it equal to
// a new one but keeps the storage of its texts and lists, so the next record
// decoded into it hardly allocates. Only a few types, and a few records of
// each, are kept per thread, so little memory stays held. Sanitizer builds
// keep nothing: a use of a record after its release is still caught there.
class RecordCache {
 public:
  RecordCache() = default;
  RecordCache(const RecordCache&) = delete;
  RecordCache& operator=(const RecordCache&) = delete;
  ~RecordCache() {
    // Set before the deletions: records may hold Anys, and releasing those must not put records
    // back into a cache that is being torn down.
    gone = true;
    for (Entry& e : entries_) {
      for (int i = 0; i < e.kept; ++i) e.type->Delete(e.records[i]);
      if (e.type != nullptr) e.type->Delete(e.blank);
    }
  }

  // Set once this thread's cache is destroyed: Anys released later (static
  // objects at exit) are deleted outright.
  static thread_local bool gone;

  static bool Caches(const Type* t) {
#if SORVIK_ADDRESS_SANITIZER
    (void)t;
    return false;
#else
    // An instant has the record kind too, so it needs a test of its own to stay out.
    return t->kind() == Kind::kRecord && !t->IsInstant();
#endif
  }

  // A kept record of type t (already a default value), or null.
  void* Take(const Type* t) {
    for (Entry& e : entries_) {
      // Hands out the record kept last; the caller owns it from here on.
      if (e.type == t) return e.kept > 0 ? e.records[--e.kept] : nullptr;
    }
    return nullptr;
  }

  // Resets and keeps `p`, a record of type t; false when there is no room.
  bool Keep(const Type* t, void* p) {
    for (Entry& e : entries_) {
      // Slots fill from the front, and a slot stays with its type until the thread's cache is
      // destroyed. A fifth type finds no slot, and its records are deleted as usual.
      if (e.type == nullptr) {
        e.type = t;
        e.blank = t->New();
      }
      if (e.type != t) continue;
      if (e.kept == kPerType) return false;
      // Resetting may release records held by this one, which come back
      // here: look for room again afterwards.
      t->Copy(p, e.blank);
      // Suppose kept was 3 on entry and resetting p released a nested record of the same type:
      // kept is now 4, and storing p would write past the array.
      if (e.kept == kPerType) return false;
      e.records[e.kept++] = p;
      return true;
    }
    return false;
  }

 private:
  static constexpr int kTypes = 4;
  static constexpr int kPerType = 4;
  struct Entry {
    const Type* type = nullptr;
    void* blank = nullptr;  // a default value to reset kept records from
    void* records[kPerType] = {};
    int kept = 0;
  };
  // Four types with four records each: at most 16 kept records per thread, besides one blank per
  // type.
  Entry entries_[kTypes];
};

// Kept outside the cache object, so that it can still be read after the cache's destructor has
// run.
thread_local bool RecordCache::gone = false;

// This thread's cache; null once it is destroyed.
RecordCache* ThreadRecordCache() {
  if (RecordCache::gone) return nullptr;
  // Built on the thread's first use, so a thread that releases or creates no cached records has
  // none.
  thread_local RecordCache cache;
  return &cache;
}

}  // namespace

// Makes a separate value of the same type; an empty source leaves this one empty. The memory comes
// straight from New, not from the record cache.
Any::Any(const Any& o) {
  if (o.type_ != nullptr) {
    void* p = o.type_->New();
    o.type_->Copy(p, o.ptr_);
    ptr_ = p;
    type_ = o.type_;
  }
}

Any::Any(Any&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)), type_(std::exchange(o.type_, nullptr)) {}

Any& Any::operator=(const Any& o) {
  if (this != &o) {
    // Copied before the old value is released, so o may itself sit inside the value that this Any
    // holds.
    Any copy(o);
    *this = std::move(copy);
  }
  return *this;
}

Any& Any::operator=(Any&& o) noexcept {
  // Without this test, a move onto itself would release the value and leave the Any empty.
  if (this != &o) {
    Reset();
    ptr_ = std::exchange(o.ptr_, nullptr);
    type_ = std::exchange(o.type_, nullptr);
  }
  return *this;
}

Any Any::New(const Type* type) {
  Any a;
  a.Emplace(type);
  return a;
}

// A reference without a type gives an empty Any. Otherwise a default value is made first, and the
// source is copied onto it.
Any Any::CopyOf(ConstValueRef value) {
  Any a;
  if (value.type != nullptr) {
    void* p = a.Emplace(value.type);
    value.type->Copy(p, value.ptr);
  }
  return a;
}

// Replaces the content with a default value of the given type and returns a pointer to it, which
// the Any still owns. A null type just empties the Any and returns null.
void* Any::Emplace(const Type* type) {
  // Releasing first lets the old record be reused: when the type stays the same, the record just
  // kept can be the one taken back below.
  Reset();
  if (type == nullptr) return nullptr;
  void* kept = nullptr;
  if (RecordCache::Caches(type)) {
    if (RecordCache* cache = ThreadRecordCache()) kept = cache->Take(type);
  }
  ptr_ = kept != nullptr ? kept : type->New();
  type_ = type;
  return ptr_;
}

// Offers a record to the thread's cache and deletes the value when it is not cacheable, the cache
// is gone or there is no room. Resetting an empty Any does nothing.
void Any::Reset() {
  if (type_ != nullptr) {
    RecordCache* cache = RecordCache::Caches(type_) ? ThreadRecordCache() : nullptr;
    // When Keep returns true the cache owns the value, so it must not be deleted here.
    if (cache == nullptr || !cache->Keep(type_, ptr_)) type_->Delete(ptr_);
  }
  ptr_ = nullptr;
  type_ = nullptr;
}

}  // namespace sorvik
