/*
 * Checks the two lookups of Value, by number and by name. On a null value or a fitting container,
 * the non-const form adds what it does not find, turning null into an array or object first. The
 * const form adds nothing and returns a reference to the shared Value::Null. Several checks
 * compare addresses, because a stored null and the shared one have equal content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/container/value/Value.h"

using VBase::Value;

namespace {

TEST(ValueIndex, IndexOnNullMakesSparseArray) {
  Value v;
  // This reference is held while another entry is added. The address check further down shows that
  // the insertion did not move the entry.
  Value& entry = v[7];
  EXPECT_TRUE(v.isArray());
  EXPECT_EQ(v.Size(), 1);  // only the entry that was asked for
  EXPECT_TRUE(entry.isNull());
  entry = Value("seven");
  v[2] = Value(2);
  EXPECT_EQ(v.Size(), 2);
  EXPECT_EQ(&v[7], &entry);  // found again, not created twice
  EXPECT_EQ(v.Size(), 2);

  const Value& cv = v;
  EXPECT_STREQ(cv[7].asCString(), "seven");
  EXPECT_EQ(&cv[5], &Value::Null);  // missing: shared null, nothing created
  EXPECT_EQ(v.Size(), 2);
}

TEST(ValueIndex, NegativeAndLargeIndicesSortByNumber) {
  Value v;
  // The entries go in out of order, and each value equals its index so that the loop can match
  // them. Sorting by text would put 100 before 9.
  v[100] = Value(100);
  v[-3] = Value(-3);
  v[9] = Value(9);
  std::vector<int> order;
  for (auto it = v.begin(); it != v.end(); ++it) {
    order.push_back(it.GetIndex());
    EXPECT_EQ((*it).asInt32(), it.GetIndex());
  }
  EXPECT_EQ(order, (std::vector<int>{-3, 9, 100}));
}

TEST(ValueIndex, NameOnNullMakesObject) {
  Value v;
  v["b"] = Value(1);
  EXPECT_TRUE(v.isObject());
  v["a"];
  EXPECT_EQ(v.Size(), 2);
  EXPECT_TRUE(v["a"].isNull());
  EXPECT_EQ(v.Size(), 2);
}

TEST(ValueIndex, ConstLookupOfMissingMemberCreatesNothing) {
  Value v;
  v["present"] = Value(1);
  const Value& cv = v;
  EXPECT_EQ(&cv["absent"], &Value::Null);
  EXPECT_EQ(v.Size(), 1);
  v["absent"];  // the non-const lookup adds it
  EXPECT_EQ(v.Size(), 2);
  // The member now exists, so the const lookup returns the stored entry. It is null as well, and
  // only its address tells it from a missing one.
  EXPECT_NE(&cv["absent"], &Value::Null);
  EXPECT_TRUE(cv["absent"].isNull());
}

TEST(ValueIndex, ConstLookupOnNullAndOtherKinds) {
  const Value null;
  EXPECT_EQ(&null[0], &Value::Null);
  EXPECT_EQ(&null["x"], &Value::Null);
  EXPECT_TRUE(null.isNull());
  Value array;
  array[0] = Value(1);
  const Value& ca = array;
  EXPECT_EQ(&ca["0"], &Value::Null);  // a name on an array finds nothing
  Value object;
  // The name "0" and the index 0 are different keys; neither is converted into the other.
  object["0"] = Value(1);
  const Value& co = object;
  EXPECT_EQ(&co[0], &Value::Null);  // an index on an object finds nothing
  const Value number(5);
  EXPECT_EQ(&number[0], &Value::Null);
  EXPECT_EQ(&number["a"], &Value::Null);
}

// Indexing a value that cannot hold that kind of key leaves it alone; what is written through
// the reference goes nowhere, and never into the shared null.
TEST(ValueIndex, WrongKindIndexLeavesValueAndSharedNullAlone) {
  Value number(5);
  number[0] = Value("lost");
  number["k"] = Value("lost");
  EXPECT_EQ(number, Value(5));

  Value array;
  array[0] = Value(1);
  array["name"] = Value(2);
  EXPECT_EQ(array.Size(), 1);
  EXPECT_TRUE(array.isArray());

  Value object;
  object["a"] = Value(1);
  object[0] = Value(2);
  EXPECT_EQ(object.Size(), 1);
  EXPECT_TRUE(object.isObject());

  Value text("abc");
  text[static_cast<const char*>(nullptr)] = Value(1);
  Value null;
  // A null name is not a key, so this Value stays null, whereas a real name would have made it an
  // object.
  null[static_cast<const char*>(nullptr)] = Value(1);
  EXPECT_TRUE(null.isNull());
  const Value& cnull = null;
  EXPECT_EQ(&cnull[static_cast<const char*>(nullptr)], &Value::Null);

  // Stands after the stray writes above, because one that had reached the shared null would show
  // up here.
  EXPECT_TRUE(Value::Null.isNull());
  EXPECT_TRUE(Value(VBase::ObjectValue)["any"].isNull());
}

TEST(ValueIndex, NamesAreCopied) {
  Value v;
  // The string changes after the insertion, so a member that kept only the pointer would no longer
  // be found as "key".
  std::string name = "key";
  v[name.c_str()] = Value(1);
  name = "other";
  const Value& cv = v;
  EXPECT_EQ(cv["key"], Value(1));
  EXPECT_EQ(&cv["other"], &Value::Null);
}

TEST(ValueIndex, NestedGrowth) {
  Value root;
  // Each lookup creates what the next one needs: root becomes an object, "servers" an array with
  // the single index 2, and that entry an object. Index 0 is not filled in, so the array has size
  // 1.
  root["servers"][2]["host"] = Value("example");
  const Value& cr = root;
  EXPECT_EQ(cr.Size(), 1);
  EXPECT_EQ(cr["servers"].Size(), 1);
  EXPECT_STREQ(cr["servers"][2]["host"].asCString(), "example");
  EXPECT_EQ(&cr["servers"][0], &Value::Null);
}

}  // namespace
