/*
 * Exercises the interpreter's values through their public calls: printed form, type name, truth,
 * equality, hashing, freezing, changes to lists and dictionaries, and the predeclared names.
 * Several tests run a table of cases, and the container tests step one object through a sequence
 * where each check depends on the changes before it. An Error tests true when it holds a failure,
 * so EXPECT_FALSE around a change means that it succeeded. Tests that build a container holding
 * itself empty it before they end, except the one that freezes its cycle.
 */
#include "services/starlark/value.h"

#include <cmath>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, so
// both are asked. The __has_feature test sits in a nested #if because a preprocessor without that
// macro could not parse the call inside a shared condition.
#define SORVIK_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SORVIK_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
// Defined only where the LSan header was included, so code using __lsan names can be compiled out
// elsewhere.
#define SORVIK_TEST_LSAN 1
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/starlark/json.h"

namespace sorvik::starlark {
namespace {

Value Str(std::string s) { return Value::String(std::move(s)); }
Value I(int64_t i) { return Value::Int(i); }

// Inserts in the order given, which becomes the dictionary's order. A failed insert is reported
// with EXPECT because ASSERT needs a function returning void.
Value DictOf(std::vector<std::pair<Value, Value>> entries) {
  Value d = Value::NewDict();
  for (auto& [k, v] : entries) EXPECT_FALSE(d.dict()->SetKey(k, v));
  return d;
}

TEST(ValueTest, StringShowsValuesAsTheInterpreterDoes) {
  // The appended handle names the same list, so the list becomes its own second element and
  // printing has to stop at the second meeting.
  Value self = Value::NewList({I(1)});
  ASSERT_FALSE(self.list()->Append(self));
  Value self_dict = Value::NewDict();
  ASSERT_FALSE(self_dict.dict()->SetKey(Str("me"), self_dict));
  Value shared = Value::NewList();
  struct Case {
    Value v;
    std::string want;
  } cases[] = {
      {Value::None(), "None"},
      {Value::Bool(true), "True"},
      {Value::Bool(false), "False"},
      {I(-42), "-42"},
      {Value::Int(*BigInt::Parse("18446744073709551616")), "18446744073709551616"},
      {Value::Float(1.5), "1.5"},
      {Value::Float(1.0), "1.0"},
      {Value::Float(-0.0), "-0.0"},
      {Value::Float(1e100), "1e+100"},
      {Value::Float(NAN), "nan"},
      {Value::Float(-INFINITY), "-inf"},
      {Str("a\"b\n\x01"), R"("a\"b\n\x01")"},
      {Value::NewList(), "[]"},
      {Value::NewList({I(1), Str("x"), Value::None()}), R"([1, "x", None])"},
      {Value::NewTuple(), "()"},
      {Value::NewTuple({I(1)}), "(1,)"},
      {Value::NewTuple({I(1), I(2)}), "(1, 2)"},
      {DictOf({{Str("k"), Value::None()}, {I(1), Value::NewTuple({I(1), I(2)})}}), R"({"k": None, 1: (1, 2)})"},
      {self, "[1, [...]]"},
      {self_dict, R"({"me": {...}})"},
      // The same list twice is no cycle.
      {Value::NewList({shared, shared}), "[[], []]"},
      {JSONModule(), R"(<module "json">)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.String(), c.want);
  // Reference counting does not reclaim cycles: break them.
  ASSERT_FALSE(self.list()->Clear());
  // The star reads the bool inside the result: true says the key was there, so the cycle is really
  // gone.
  ASSERT_TRUE(*self_dict.dict()->Delete(Str("me")));
}

TEST(ValueTest, TypeAndTruth) {
  // The table holds its own handles, so the member fetched through the temporary module handle is
  // copied out before that handle goes away.
  struct Case {
    Value v;
    std::string_view type;
    bool truth;
  } cases[] = {
      {Value::None(), "NoneType", false},
      {Value::Bool(false), "bool", false},
      {I(0), "int", false},
      {I(-1), "int", true},
      {Value::Float(0.0), "float", false},
      {Value::Float(0.1), "float", true},
      {Str(""), "string", false},
      {Str("x"), "string", true},
      {Value::NewList(), "list", false},
      {Value::NewList({Value::None()}), "list", true},
      {Value::NewTuple(), "tuple", false},
      {Value::NewDict(), "dict", false},
      {DictOf({{I(1), I(1)}}), "dict", true},
      {JSONModule(), "module", true},
      {*JSONModule().module()->Attr("encode"), "builtin_function_or_method", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.Type(), c.type) << c.v.String();
    EXPECT_EQ(c.v.Truth(), c.truth) << c.v.String();
  }
}

TEST(ValueTest, Equality) {
  // This is 2^64, too large for int64_t but exact as a double, so the comparison with the float
  // must come out true without rounding.
  Value big = Value::Int(*BigInt::Parse("18446744073709551616"));
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value::None(), Value::None(), true},
      {I(1), Value::Float(1.0), true},
      {I(1), Value::Float(1.5), false},
      {big, Value::Float(18446744073709551616.0), true},
      {Value::Float(NAN), Value::Float(NAN), false},
      {Value::Bool(true), I(1), false},
      {Str("a"), Str("a"), true},
      {Str("a"), Value::NewList({Str("a")}), false},
      {Value::NewList({I(1), Str("x")}), Value::NewList({I(1), Str("x")}), true},
      {Value::NewList({I(1)}), Value::NewTuple({I(1)}), false},
      {Value::NewTuple({I(1), Value::NewList()}), Value::NewTuple({Value::Float(1), Value::NewList()}), true},
      // Dictionaries compare as sets of entries, whatever their order.
      {DictOf({{Str("a"), I(1)}, {Str("b"), I(2)}}), DictOf({{Str("b"), I(2)}, {Str("a"), I(1)}}), true},
      {DictOf({{Str("a"), I(1)}}), DictOf({{Str("a"), I(2)}}), false},
  };
  for (const auto& c : cases) {
    auto eq = Equal(c.a, c.b);
    // Equal has three outcomes: true, false and failure. The bool may be read only after ok().
    ASSERT_TRUE(eq.ok());
    EXPECT_EQ(*eq, c.equal) << c.a.String() << " == " << c.b.String();
  }
  // A list that holds itself cannot be compared to its copy forever.
  Value x = Value::NewList(), y = Value::NewList();
  ASSERT_FALSE(x.list()->Append(x));
  ASSERT_FALSE(y.list()->Append(y));
  // Comparing x[0] with y[0] leads back to the same two lists, so no level ever finds a
  // difference. The depth limit ends it with an error, not with false.
  EXPECT_FALSE(Equal(x, y).ok());
  ASSERT_FALSE(x.list()->Clear());
  ASSERT_FALSE(y.list()->Clear());
}

TEST(ValueTest, HashOnlyForImmutableValues) {
  // 7 and 7.0 compare equal, so their hashes must agree; otherwise a dictionary could miss an
  // entry stored under the other form. The next check holds integers beyond int64_t to the same
  // rule.
  EXPECT_EQ(*I(7).Hash(), *Value::Float(7.0).Hash());
  EXPECT_EQ(*Value::Int(*BigInt::Parse("18446744073709551616")).Hash(), *Value::Float(18446744073709551616.0).Hash());
  EXPECT_TRUE(Value::NewTuple({I(1), Str("a")}).Hash().ok());
  struct Case {
    Value v;
    std::string_view error;
  } cases[] = {
      {Value::NewList(), "unhashable type: list"},
      {Value::NewDict(), "unhashable type: dict"},
      {Value::NewTuple({I(1), Value::NewList()}), "unhashable type: list"},
      {JSONModule(), "unhashable type: module"},
  };
  // A tuple fails with the error of the element that cannot be hashed, so the tuple case names
  // list as the type.
  for (const auto& c : cases) EXPECT_EQ(c.v.Hash().error().message(), c.error);
}

TEST(ListTest, IterationAndFreezingLockTheList) {
  Value v = Value::NewList({I(1)});
  // The reference stays valid because v keeps the list alive to the end of the test.
  List& l = *v.list();
  {
    auto outer = l.Iterate();
    // Guards stack: each adds one to the count and takes it back when destroyed, so the list
    // unlocks only after both have ended.
    auto inner = l.Iterate();
    EXPECT_EQ(l.iteration_count(), 2);
    EXPECT_EQ(l.Append(I(2)).message(), "cannot append to list during iteration");
    EXPECT_EQ(l.SetIndex(0, I(2)).message(), "cannot assign to element of list during iteration");
    EXPECT_EQ(l.Clear().message(), "cannot clear list during iteration");
  }
  EXPECT_EQ(l.iteration_count(), 0);
  EXPECT_FALSE(l.Append(I(2)));
  EXPECT_FALSE(l.SetIndex(1, I(3)));
  // The list now has two elements, so 1 was the last valid index and 2 is the first one refused.
  EXPECT_EQ(l.SetIndex(2, I(3)).message(), "list index 2 out of range [0:2]");
  EXPECT_EQ(v.String(), "[1, 3]");

  // Freezing is deep and final; iterating a frozen list counts nothing.
  Value inner_dict = Value::NewDict();
  // The list and inner_dict share one dictionary, so freezing through the list shows through the
  // outside handle.
  ASSERT_FALSE(l.Append(inner_dict));
  v.Freeze();
  EXPECT_TRUE(l.frozen());
  EXPECT_TRUE(inner_dict.dict()->frozen());
  {
    auto it = l.Iterate();
    // A frozen list hands its guard a null count, so neither the start nor the end of the walk
    // writes to the shared list.
    EXPECT_EQ(l.iteration_count(), 0);
  }
  EXPECT_EQ(l.Append(I(4)).message(), "cannot append to frozen list");
  EXPECT_EQ(inner_dict.dict()->SetKey(Str("k"), I(1)).message(), "cannot insert into frozen dict");
}

TEST(ListTest, FreezingACycleTerminates) {
#ifdef SORVIK_TEST_LSAN
  // A frozen cycle can no longer be broken, so it outlives the test.
  __lsan::ScopedDisabler keep_cycle;
#endif
  Value v = Value::NewList();
  // The path runs from the list to the tuple and back to the list. A tuple carries no frozen flag,
  // so a walk that stops at frozen containers can stop only at the list.
  ASSERT_FALSE(v.list()->Append(Value::NewTuple({v})));
  v.Freeze();
  EXPECT_TRUE(v.list()->frozen());
}

TEST(DictTest, KeepsInsertionOrder) {
  Value v = Value::NewDict();
  Dict& d = *v.dict();
  ASSERT_FALSE(d.SetKey(Str("b"), I(1)));
  ASSERT_FALSE(d.SetKey(Str("a"), I(2)));
  ASSERT_FALSE(d.SetKey(Value::NewTuple({I(1), I(2)}), I(3)));
  ASSERT_FALSE(d.SetKey(Str("b"), I(4)));  // replaces in place
  EXPECT_EQ(v.String(), R"({"b": 4, "a": 2, (1, 2): 3})");
  ASSERT_TRUE(*d.Delete(Str("b")));
  EXPECT_FALSE(*d.Delete(Str("b")));
  ASSERT_FALSE(d.SetKey(Str("b"), I(5)));  // a deleted key goes to the end
  EXPECT_EQ(v.String(), R"({"a": 2, (1, 2): 3, "b": 5})");
  // Equal numbers are the same key.
  ASSERT_FALSE(d.SetKey(I(1), Str("int")));
  // 1.0 finds the entry made for 1 and replaces its value. The size is therefore 4: "a", the
  // tuple, "b" and 1.
  ASSERT_FALSE(d.SetKey(Value::Float(1.0), Str("float")));
  EXPECT_EQ(d.size(), 4u);
  // Two steps of dereferencing: the first takes the pointer out of the result, the second follows
  // it to the stored value.
  EXPECT_EQ((*d.Get(I(1)))->string_value(), "float");
  // An absent key is a success that yields nullptr, unlike an unhashable key, which is an error.
  EXPECT_EQ(*d.Get(Str("zz")), nullptr);
  // (1, 2.0) finds the entry stored under (1, 2), so number equality also holds inside tuple keys.
  EXPECT_EQ((*d.Get(Value::NewTuple({I(1), Value::Float(2)})))->String(), "3");
}

TEST(DictTest, Errors) {
  Value v = DictOf({{Str("a"), I(1)}});
  Dict& d = *v.dict();
  EXPECT_EQ(d.SetKey(Value::NewList(), I(1)).message(), "unhashable type: list");
  EXPECT_EQ(d.Get(Value::NewDict()).error().message(), "unhashable type: dict");
  {
    auto it = d.Iterate();
    EXPECT_EQ(d.SetKey(Str("b"), I(1)).message(), "cannot insert into dict during iteration");
    EXPECT_EQ(d.Delete(Str("a")).error().message(), "cannot delete from dict during iteration");
    // The lock covers changes only; lookups still work during a walk.
    EXPECT_TRUE(d.Get(Str("a")).ok());
  }
  // The same insert that was refused above succeeds once the guard has ended.
  EXPECT_FALSE(d.SetKey(Str("b"), I(1)));
}

TEST(PredeclaredTest, StartsWithConstantsAndFreezesAdditions) {
  const StringDict& names = Predeclared();
  ASSERT_TRUE(names.contains("None"));
  EXPECT_EQ(names.at("True").String(), "True");
  EXPECT_EQ(names.at("False").String(), "False");
  Value l = Value::NewList({I(1)});
  // The predeclared names belong to the process, so this entry remains for tests that run later in
  // the same binary.
  Predeclare("test_list", l);
  EXPECT_TRUE(l.list()->frozen());
  // The same pointer on both sides shows that the caller's own list was frozen and shared, not a
  // copy of it.
  EXPECT_EQ(Predeclared().at("test_list").list(), l.list());
}

}  // namespace
}  // namespace sorvik::starlark
