/*
 * Tests run-time type descriptors against the C++ types they describe. TypeOf gives a shared const
 * Type* for a C++ type, MakeRecordType and DefineNamedType build one at run time, and descriptors
 * are compared by address. Records are registered with SORVIK_RECORD at namespace scope, then read
 * and written through untyped pointers from ValueRef, Any and the list, map and reference ops; the
 * results are checked on the plain C++ object. An untyped pointer must be cast to the exact C++
 * type behind the descriptor, since nothing checks the cast.
 */
#include "core/types/types.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/instant/instant.h"

namespace sorvik {
namespace typestest {

// Embedded by Result and by the run-time record Extended, so one descriptor is tested inside both
// a compiled and a run-time layout.
struct CoreFields {
  std::string SorvikRowID;
  int64_t SorvikSchemaVersion = 0;
};
// The second argument becomes the package part of the printed name, as in "sorviklog.CoreFields".
// A field's tag is kept as written, with its quotes, and is taken apart later by LookupTag.
SORVIK_RECORD(CoreFields, "sorviklog", (SorvikRowID, R"(json:"s_row_id" validate:"required")"),
              (SorvikSchemaVersion, R"(json:"s_schema_version")"));

struct Result {
  // The type is written with its namespace because the member has the same name; a bare CoreFields
  // would change its meaning within the struct.
  typestest::CoreFields CoreFields;
  Any Event;
  int hidden = 0;
};
// The empty tag holds the place before the kEmbedded flag. Nothing marks hidden specially: its
// lower-case first letter is what sets it apart from Event, and the tests expect it to be
// unexported.
SORVIK_RECORD(Result, "sorviklog", (CoreFields, "", kEmbedded), (Event), (hidden));

// Refers to itself both through a Ref and through a list, so its descriptor must be reachable
// while its own fields are still being described.
struct Node {
  std::string Name;
  Ref<Node> Next;
  std::vector<Node> Children;
};
SORVIK_RECORD(Node, "tree", (Name), (Next), (Children));

// A record with a default that is not zero, storage of its own, and a
// dynamic value that may hold another record of the same type.
struct Reused {
  std::string Text;
  std::vector<std::string> List;
  // Storage that was merely zeroed would show 0 here, so the value 7 proves that the member
  // initializers ran.
  int64_t Count = 7;
  Any Inner;
};
SORVIK_RECORD(Reused, "typestest", (Text), (List), (Count), (Inner));

// Adds no members, so it has the layout of Instant and differs only in name and descriptor.
struct MyTime : Instant {};
SORVIK_DEFINED_TYPE(MyTime, "pkg", Instant);

}  // namespace typestest

namespace {

using typestest::CoreFields;
using typestest::Node;
using typestest::Result;

TEST(TypesTest, DescriptorsOfEveryKind) {
  struct Case {
    const Type* type;
    Kind kind;
    std::string string;
    size_t size;
  };
  // Sizes of fixed-width types are spelled out, for example 3 * 4 = 12 for the array of three
  // int32_t. Those of library types come from sizeof, because they differ between standard
  // libraries.
  const Case cases[] = {
      {TypeOf<bool>(), Kind::kBool, "bool", 1},
      {TypeOf<int8_t>(), Kind::kInt8, "int8", 1},
      {TypeOf<int16_t>(), Kind::kInt16, "int16", 2},
      {TypeOf<int32_t>(), Kind::kInt32, "int32", 4},
      {TypeOf<int64_t>(), Kind::kInt64, "int64", 8},
      {TypeOf<Int>(), Kind::kInt, "int", 8},
      {TypeOf<uint8_t>(), Kind::kUint8, "uint8", 1},
      {TypeOf<uint16_t>(), Kind::kUint16, "uint16", 2},
      {TypeOf<uint32_t>(), Kind::kUint32, "uint32", 4},
      {TypeOf<uint64_t>(), Kind::kUint64, "uint64", 8},
      {TypeOf<Uint>(), Kind::kUint, "uint", 8},
      {TypeOf<float>(), Kind::kFloat32, "float32", 4},
      {TypeOf<double>(), Kind::kFloat64, "float64", 8},
      {TypeOf<std::string>(), Kind::kString, "string", sizeof(std::string)},
      {TypeOf<std::vector<std::string>>(), Kind::kList, "[]string", sizeof(std::vector<std::string>)},
      {TypeOf<std::array<int32_t, 3>>(), Kind::kArray, "[3]int32", 12},
      {TypeOf<std::map<std::string, Int>>(), Kind::kMap, "map[string]int", sizeof(std::map<std::string, Int>)},
      {TypeOf<Ref<Result>>(), Kind::kReference, "*sorviklog.Result", sizeof(void*)},
      {TypeOf<Any>(), Kind::kDynamic, "interface {}", sizeof(Any)},
      {TypeOf<Instant>(), Kind::kRecord, "time.Time", sizeof(Instant)},
      {TypeOf<std::vector<Ref<Node>>>(), Kind::kList, "[]*tree.Node", sizeof(std::vector<Ref<Node>>)},
  };
  for (const Case& c : cases) {
    // The checks below share their lines across the whole table, so the trace is what names the
    // failing row.
    SCOPED_TRACE(c.string);
    EXPECT_EQ(c.type->kind(), c.kind);
    EXPECT_EQ(c.type->String(), c.string);
    EXPECT_EQ(c.type->Size(), c.size);
  }
  // One descriptor per type.
  EXPECT_EQ(TypeOf<std::vector<std::string>>(), TypeOf<std::vector<std::string>>());
  // Both are 8-byte signed integers, yet they stay two types with two kinds: a descriptor stands
  // for the type and not for its representation.
  EXPECT_NE(TypeOf<Int>(), TypeOf<int64_t>());
  const Type* map_type = TypeOf<std::map<std::string, Int>>();
  EXPECT_EQ(map_type->Key(), TypeOf<std::string>());
  EXPECT_EQ(map_type->Elem(), TypeOf<Int>());
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((TypeOf<std::array<int32_t, 3>>()->Len()), 3u);
  EXPECT_EQ(TypeOf<Instant>()->Name(), "Time");
  EXPECT_EQ(TypeOf<Instant>()->Package(), "time");
  // An instant has the record kind but lists no fields. Code that walks records has to ask
  // IsInstant first, or it would take an instant for an empty record.
  EXPECT_TRUE(TypeOf<Instant>()->Fields().empty());
  EXPECT_TRUE(TypeOf<Instant>()->IsInstant());
  EXPECT_FALSE(TypeOf<std::string>()->IsNamed());
}

TEST(TypesTest, RecordFieldsTagsAndOffsets) {
  const Type* t = TypeOf<Result>();
  // Stops the test here on a wrong count, since the lines below index the fields directly.
  ASSERT_EQ(t->Fields().size(), 3u);
  const RecordField& core = t->Fields()[0];
  EXPECT_EQ(core.name, "CoreFields");
  EXPECT_TRUE(core.embedded);
  EXPECT_TRUE(core.exported);
  EXPECT_EQ(core.type, TypeOf<CoreFields>());
  EXPECT_EQ(core.offset, offsetof(Result, CoreFields));
  const RecordField& event = t->Fields()[1];
  EXPECT_EQ(event.index, 1);
  EXPECT_EQ(event.type, TypeOf<Any>());
  EXPECT_EQ(event.offset, offsetof(Result, Event));
  const RecordField& hidden = t->Fields()[2];
  EXPECT_FALSE(hidden.exported);
  EXPECT_FALSE(hidden.embedded);
  // Compares addresses: the lookup returns the entry inside Fields(), not a copy. An unknown name
  // gives null, so callers must check before using the result.
  EXPECT_EQ(t->FieldByName("hidden"), &hidden);
  EXPECT_EQ(t->FieldByName("missing"), nullptr);

  const RecordField& id = TypeOf<CoreFields>()->Fields()[0];
  EXPECT_EQ(id.tag, R"(json:"s_row_id" validate:"required")");

  // Field access through a ValueRef reaches the member itself.
  Result r;
  ValueRef v = ValueRef::Of(r);
  *static_cast<int*>(v.Field(2).ptr) = 7;
  // The field is unexported, yet Field(2) reached it. The exported flag is information for callers
  // and does not restrict access through a ValueRef.
  EXPECT_EQ(r.hidden, 7);
  // Field gives another ValueRef, so nested records are reached by chaining: the embedded record
  // first, then its field 0, the string.
  ValueRef core_ref = v.Field(0);
  *static_cast<std::string*>(core_ref.Field(0).ptr) = "row";
  EXPECT_EQ(r.CoreFields.SorvikRowID, "row");
}

TEST(TypesTest, LookupTagFollowsGoRules) {
  struct Case {
    std::string tag, key;
    // Tells a missing key (nullopt) from a key that is present with an empty value (an empty
    // string).
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"(json:"a,omitempty" validate:"required")", "json", "a,omitempty"},
      {R"(json:"a,omitempty" validate:"required")", "validate", "required"},
      {R"(json:"a")", "xml", std::nullopt},
      {R"(  json:""  )", "json", ""},
      {R"(description:"say \"hi\"\tnow")", "description", "say \"hi\"\tnow"},
      {R"(json:a validate:"x")", "validate", std::nullopt},  // malformed before it
      {R"(json:"unterminated)", "json", std::nullopt},
      {"", "json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(LookupTag(c.tag, c.key), c.want);
  }
}

// Entries are read from left to right, and the scan ends at the first match or at the first entry
// it cannot read. What follows a match therefore has no effect, while what precedes it does.
TEST(LookupTagTest, FindsFirstEntryAndStopsAtMalformedOnes) {
  struct Case {
    const char* tag;
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"(json:"name,omitempty" validate:"required")", "json", "name,omitempty"},
      {R"(json:"name,omitempty" validate:"required")", "validate", "required"},
      {R"(json:"a" json:"b")", "json", "a"},
      {R"(   description:"x"   )", "description", "x"},
      {R"(json:"a\"b\\c\u00e9")", "json", "a\"b\\c\xc3\xa9"},
      {R"(json:"")", "json", ""},
      {R"(json:"a")", "validate", std::nullopt},
      {"", "json", std::nullopt},
      // A malformed entry before the wanted one hides it.
      {R"(json:name validate:"required")", "validate", std::nullopt},
      {R"(json "x" validate:"required")", "validate", std::nullopt},
      // ...but one after it does not matter.
      {R"(validate:"required" json:name)", "validate", "required"},
      // A value that cannot be unquoted is missing.
      {R"(json:"\q")", "json", std::nullopt},
      {"json:\"a\nb\"", "json", std::nullopt},
      // Only blanks separate entries; a tab cannot start a key.
      {"\tjson:\"a\"", "json", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupTag(c.tag, c.key), c.want) << c.tag << " / " << c.key;
  }
}

TEST(TypesTest, RecursiveRecordTypes) {
  const Type* node = TypeOf<Node>();
  ASSERT_EQ(node->Fields().size(), 3u);
  // Both element types lead back to the very same descriptor, so the type graph has cycles. A walk
  // over field types that follows them needs a limit or a record of where it has been.
  EXPECT_EQ(node->Fields()[1].type->Elem(), node);
  EXPECT_EQ(node->Fields()[2].type->Elem(), node);
  EXPECT_EQ(node->Fields()[1].type->String(), "*tree.Node");

  Node a;
  a.Name = "a";
  // Emplace creates the target and gives a reference to it, so the chain a, b, c is built in
  // place.
  a.Next.Emplace().Name = "b";
  a.Next->Next.Emplace().Name = "c";
  a.Children.push_back(a);
  Node copy;
  // Copy sees only untyped pointers, so both must point to live objects of exactly the described
  // type, destination first.
  node->Copy(&copy, &a);
  ASSERT_TRUE(copy.Next);
  // The name checks below would also pass if the two nodes shared one target; the differing
  // addresses prove that the chain was duplicated.
  EXPECT_NE(copy.Next.get(), a.Next.get());
  EXPECT_EQ(copy.Next->Next->Name, "c");
  EXPECT_EQ(copy.Children.at(0).Next->Name, "b");
}

TEST(TypesTest, RefAndAnyCopyDeeply) {
  Ref<std::string> r(std::string("x"));
  // Copying a Ref copies its target. The write through r2 below therefore leaves r at "x", unlike
  // with a shared pointer.
  Ref<std::string> r2 = r;
  *r2 = "y";
  EXPECT_EQ(*r, "x");
  r2 = nullptr;
  EXPECT_FALSE(r2);

  Any a = Any::Of(std::vector<std::string>{"one", "two"});
  Any b = a;
  b.As<std::vector<std::string>>()->push_back("three");
  EXPECT_EQ(a.As<std::vector<std::string>>()->size(), 2u);
  EXPECT_EQ(b.As<std::vector<std::string>>()->size(), 3u);
  // Asking for a type other than the one held gives null and converts nothing, so the result needs
  // a check wherever the type is not certain.
  EXPECT_EQ(a.As<std::string>(), nullptr);
  EXPECT_EQ(a.type()->String(), "[]string");

  Any empty;
  Any c = empty;
  EXPECT_TRUE(c.empty());
  // Assigning over an empty Any gives c its own three-element list.
  c = b;
  EXPECT_EQ(c.As<std::vector<std::string>>()->size(), 3u);
  c = std::move(b);
  EXPECT_TRUE(b.empty());  // NOLINT: moved-from state is documented as empty

  // An Any inside a record is copied with the record.
  Result res;
  // The copy of Result below must duplicate this Node too; otherwise renaming it through res2
  // would show in res.
  res.Event.Set<Node>(Node{"n", {}, {}});
  Result res2 = res;
  res2.Event.As<Node>()->Name = "m";
  EXPECT_EQ(res.Event.As<Node>()->Name, "n");
}

TEST(TypesTest, RefOpsThroughDescriptor) {
  const Type* t = TypeOf<Ref<Node>>();
  Ref<Node> r;
  // Through the descriptor an empty reference reads as null, and asking does not create a target.
  EXPECT_EQ(t->ref_ops().get(&r), nullptr);
  void* target = t->ref_ops().allocate(&r);
  EXPECT_EQ(target, r.get());
  // A second allocate returns the same address, so a caller may ask for the target again without
  // losing what was already filled in.
  EXPECT_EQ(t->ref_ops().allocate(&r), target);  // existing target kept
  t->ref_ops().reset(&r);
  EXPECT_FALSE(r);
}

TEST(TypesTest, ListAndMapOpsThroughDescriptor) {
  const Type* lt = TypeOf<std::vector<int32_t>>();
  // Append adds an element and returns its address, which is written at once. The pointer must not
  // be kept across another append, because a growing vector may move its elements.
  std::vector<int32_t> v;
  *static_cast<int32_t*>(lt->list_ops().append(&v)) = 4;
  *static_cast<int32_t*>(lt->list_ops().append(&v)) = 5;
  EXPECT_EQ(lt->list_ops().size(&v), 2u);
  EXPECT_EQ(*static_cast<int32_t*>(lt->list_ops().at(&v, 1)), 5);
  lt->list_ops().clear(&v);
  EXPECT_TRUE(v.empty());

  const Type* mt = TypeOf<std::map<std::string, Int>>();
  std::map<std::string, Int> m;
  // The same variable is used for both keys and changed in between, so insert has to copy the key
  // instead of keeping its address.
  std::string k = "b";
  *static_cast<Int*>(mt->map_ops().insert(&m, &k)) = 2;
  k = "a";
  *static_cast<Int*>(mt->map_ops().insert(&m, &k)) = 1;
  std::string seen;
  // The lambda captures nothing; the output string reaches it through the untyped ctx argument,
  // which it must cast back to the type passed in.
  mt->map_ops().for_each(&m, &seen, [](void* ctx, const void* key, const void* value) {
    *static_cast<std::string*>(ctx) +=
        *static_cast<const std::string*>(key) + std::to_string(*static_cast<const Int*>(value));
  });
  // The map visits its keys in sorted order, so "a" with 1 comes before "b" with 2 although "b"
  // was inserted first.
  EXPECT_EQ(seen, "a1b2");
}

TEST(TypesTest, RuntimeRecordTypes) {
  // Small and large fields alternate, so the layout has to insert padding and cannot simply add up
  // sizes.
  std::vector<RecordField> fields = {
      MakeField("Flag", TypeOf<bool>()),
      MakeField("Names", TypeOf<std::vector<std::string>>(), R"(json:"names")"),
      MakeField("CoreFields", TypeOf<CoreFields>(), "", /*embedded=*/true),
      MakeField("small", TypeOf<int8_t>()),
      MakeField("Count", TypeOf<int64_t>()),
  };
  const Type* t = MakeRecordType("Extended", "logschema", fields);
  EXPECT_EQ(t->String(), "logschema.Extended");
  ASSERT_EQ(t->Fields().size(), 5u);
  for (const RecordField& f : t->Fields()) {
    EXPECT_EQ(f.offset % f.type->Align(), 0u) << f.name;
  }
  // Flag occupies byte 0, so the list starts at the next multiple of its alignment. With an
  // alignment of 8 that is offset 8, after seven bytes of padding.
  EXPECT_EQ(t->Fields()[1].offset, alignof(std::vector<std::string>));
  EXPECT_TRUE(t->Fields()[2].embedded);
  EXPECT_FALSE(t->Fields()[3].exported);
  EXPECT_EQ(t->Fields()[4].index, 4);
  // The total is rounded up to the alignment, so that records placed one after another, as in an
  // array, all stay aligned.
  EXPECT_EQ(t->Size() % t->Align(), 0u);
  EXPECT_GE(t->Size(), t->Fields()[4].offset + 8);

  // Construct, fill, copy and destroy; ASan checks the memory handling.
  Any a = Any::New(t);
  // Points into the storage owned by a, so v must not be used once a is reset below.
  ValueRef v = a.ref();
  *static_cast<bool*>(v.Field(0).ptr) = true;
  // The list and its 40-character strings own heap memory, so a skipped copy or destructor call
  // has something to corrupt or leak.
  static_cast<std::vector<std::string>*>(v.Field(1).ptr)->assign(50, std::string(40, 'x'));
  static_cast<CoreFields*>(v.Field(2).ptr)->SorvikRowID = std::string(100, 'r');
  *static_cast<int64_t*>(v.Field(4).ptr) = -3;
  Any b = a;
  EXPECT_NE(b.get(), a.get());
  ValueRef w = b.ref();
  EXPECT_TRUE(*static_cast<bool*>(w.Field(0).ptr));
  EXPECT_EQ(static_cast<std::vector<std::string>*>(w.Field(1).ptr)->size(), 50u);
  EXPECT_EQ(static_cast<CoreFields*>(w.Field(2).ptr)->SorvikRowID.size(), 100u);
  EXPECT_EQ(*static_cast<int64_t*>(w.Field(4).ptr), -3);
  // Frees the original while w still refers to the copy; the read below fails under ASan if the
  // two shared memory.
  a.Reset();
  EXPECT_EQ(static_cast<CoreFields*>(w.Field(2).ptr)->SorvikRowID[0], 'r');

  // Unnamed run-time records print like Go's anonymous structs.
  const Type* anon = MakeRecordType(
      "", "", {MakeField("A", TypeOf<Int>(), R"(json:"a")"), MakeField("CoreFields", TypeOf<CoreFields>(), "", true)});
  // A plain field prints its name, type and quoted tag. The embedded one prints its type alone.
  EXPECT_EQ(anon->String(), R"(struct { A int "json:\"a\""; sorviklog.CoreFields })");
  EXPECT_EQ(MakeRecordType("", "", {})->String(), "struct {}");
}

// Released records may be kept for reuse: a new one must still be a
// default value, whatever the released ones held, however many were
// released at once, and when releasing one releases others of its type.
TEST(TypesTest, NewRecordsAreDefaultAfterReleasingFilledOnes) {
  using typestest::Reused;
  // Later rounds start after earlier ones have released records, so storage kept from a previous
  // round can turn up again.
  for (int round = 0; round < 3; ++round) {
    std::vector<Any> held;
    for (int i = 0; i < 10; ++i) {
      Any a = Any::New(TypeOf<Reused>());
      Reused* r = a.As<Reused>();
      r->Text.assign(100, 't');
      r->List.assign(5, std::string(30, 'l'));
      r->Count = -1;
      // Puts a second Reused inside the first, so releasing the outer record releases another of
      // the same type while its own release is still under way.
      r->Inner = Any::Of(Reused{std::string(50, 'n'), {"x"}, 3, Any::Of(int64_t{9})});
      held.push_back(std::move(a));
    }
    // Releases ten outer records in one go, and the ten nested in them.
    held.clear();
    for (int i = 0; i < 10; ++i) {
      Any a = Any::New(TypeOf<Reused>());
      const Reused* r = a.As<Reused>();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->Text, "");
      EXPECT_TRUE(r->List.empty());
      // A leftover would read -1 and storage without its initializers 0; only a properly built
      // record gives 7.
      EXPECT_EQ(r->Count, 7);
      EXPECT_TRUE(r->Inner.empty());
      held.push_back(std::move(a));
    }
  }
  // The same through a run-time record type.
  const Type* t =
      MakeRecordType("Runtime", "typestest",
                     {MakeField("Names", TypeOf<std::vector<std::string>>()), MakeField("Count", TypeOf<int64_t>())});
  for (int i = 0; i < 3; ++i) {
    Any a = Any::New(t);
    EXPECT_TRUE(static_cast<std::vector<std::string>*>(a.ref().Field(0).ptr)->empty());
    // A run-time record has no member initializers, so its integer starts at zero. From the second
    // pass on, a leftover would read 5.
    EXPECT_EQ(*static_cast<int64_t*>(a.ref().Field(1).ptr), 0);
    static_cast<std::vector<std::string>*>(a.ref().Field(0).ptr)->assign(3, "name");
    *static_cast<int64_t*>(a.ref().Field(1).ptr) = 5;
  }
  // Records released on a thread that then ends are freed with it.
  std::thread([] {
    // The temporary Any lives until the end of the full expression, so the pointer from As is
    // still valid during the assign. The record is released right after it.
    for (int i = 0; i < 3; ++i) Any::New(TypeOf<Reused>()).As<Reused>()->Text.assign(64, 'x');
  }).join();
}

TEST(TypesTest, DefinedTypesShareRepresentation) {
  const Type* my = TypeOf<typestest::MyTime>();
  EXPECT_EQ(my->String(), "pkg.MyTime");
  EXPECT_EQ(my->DefinedOn(), TypeOf<Instant>());
  EXPECT_NE(my, TypeOf<Instant>());
  // Holds although the descriptor differs from that of Instant, so code must ask IsInstant instead
  // of comparing descriptors.
  EXPECT_TRUE(my->IsInstant());
  EXPECT_EQ(my->kind(), Kind::kRecord);

  const Type* label = DefineNamedType("Label", "pkg", TypeOf<std::string>());
  EXPECT_EQ(label->kind(), Kind::kString);
  EXPECT_EQ(label->Underlying(), TypeOf<std::string>());
  EXPECT_FALSE(label->IsInstant());
  // The value is represented as a plain std::string, which is why get() may be cast to one below.
  Any a = Any::New(label);
  *static_cast<std::string*>(a.get()) = "x";
  Any b = a;
  EXPECT_EQ(*static_cast<std::string*>(b.get()), "x");
}

TEST(TypesTest, CapabilitiesAreKeyedAndNotInherited) {
  // A capability is looked up by the address of its key object, not by its text. The keys and the
  // form are static so that the pointers given to the descriptor stay valid.
  static const Capability kOther{"other"};
  static const TextForm form{};
  const Type* t = DefineNamedType("Code", "pkg", TypeOf<Int>());
  EXPECT_EQ(t->Get<TextForm>(kTextFormCapability), nullptr);
  // Works on a const descriptor, so the change is seen by whoever holds the same Type.
  t->SetCapability(&kTextFormCapability, &form);
  EXPECT_EQ(t->Get<TextForm>(kTextFormCapability), &form);
  EXPECT_EQ(t->GetCapability(&kOther), nullptr);
  t->SetCapability(&kOther, &kOther);
  EXPECT_EQ(t->Get<TextForm>(kTextFormCapability), &form);
  EXPECT_EQ(t->GetCapability(&kOther), &kOther);
  // Code2 is defined on Code after the capabilities were set, yet starts without them; each named
  // type has to be given its own.
  EXPECT_EQ(DefineNamedType("Code2", "pkg", t)->GetCapability(&kOther), nullptr);
}

// Used by this test alone, so that the threads below race to build its descriptor. Using it in an
// earlier test would take that race away.
struct Late {
  std::vector<Ref<Late>> Items;
  std::map<std::string, Late> ByName;
};
SORVIK_RECORD(Late, "late", (Items), (ByName));

TEST(TypesTest, ConcurrentFirstUseGivesOneCompleteDescriptor) {
  // Sized up front, so each thread writes its own element and no lock is needed. The elements are
  // compared after the joins, when the writes are finished.
  std::vector<const Type*> seen(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&seen, i] {
      const Type* t = TypeOf<std::map<std::string, Late>>();
      // The descriptor must be complete when it becomes visible.
      EXPECT_EQ(t->Elem()->Fields().size(), 2u);
      seen[i] = t;
    });
  }
  for (auto& th : threads) th.join();
  for (const Type* t : seen) EXPECT_EQ(t, seen[0]);
}

}  // namespace
}  // namespace sorvik
