/*
 * Checks the iterators over the entries of a Value: their order, keys, steps, distances, copies
 * and writes. An iterator from an array or object has a position in that one table, and the end is
 * a position too. An iterator from a number, or a default-constructed one, has no position: it
 * reads as null and does not move. ValueIterator can change entries and ValueConstIterator only
 * reads them, yet the two compare with each other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/container/value/Value.h"

using VBase::Value;
using VBase::ValueConstIterator;
using VBase::ValueIterator;
using VBase::ValueIteratorBase;

namespace {

// Each member holds its place in the argument list, so {"a", "b", "c"} holds 0, 1 and 2 however
// the object sorts them. Names should be distinct, since a repeated one overwrites the earlier
// value.
Value Members(const std::vector<std::string>& names) {
  Value v(VBase::ObjectValue);
  int n = 0;
  for (const std::string& name : names) v[name.c_str()] = Value(n++);
  return v;
}

TEST(ValueIterator, NoEntriesMeansEmptyRange) {
  // Covers both ways to have nothing to visit: kinds that hold no entries, and containers that are
  // empty.
  const std::vector<Value> values = {Value(),
                                     Value(3),
                                     Value("x"),
                                     Value(true),
                                     Value(2.5),
                                     Value(VBase::ArrayValue),
                                     Value(VBase::ObjectValue)};
  for (const Value& v : values) {
    SCOPED_TRACE(v.type());
    EXPECT_TRUE(v.begin() == v.end());
    EXPECT_FALSE(v.begin() != v.end());
    EXPECT_EQ(v.begin().DistanceTo(v.end()), 0);
    // The copy is not const, so this line checks the mutable begin and end, while the lines above
    // use the const ones.
    Value copy(v);
    EXPECT_TRUE(copy.begin() == copy.end());
  }
}

TEST(ValueIterator, ObjectMembersInByteOrder) {
  // 0xC3 is above every ASCII byte: names compare as unsigned bytes.
  const Value v = Members({"b", "a", "\xC3\xA9t\xC3\xA9", "B", "007", "ab"});
  std::vector<std::string> names;
  std::vector<int> indices;
  for (ValueConstIterator it = v.begin(); it != v.end(); ++it) {
    names.push_back(it.GetMemberName());
    indices.push_back(it.GetIndex());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"007", "B", "a", "ab", "b", "\xC3\xA9t\xC3\xA9"}));
  // Object members have no number and report -1. Arrays accept negative indices, so -1 alone does
  // not prove that an entry belongs to an object.
  EXPECT_EQ(indices, std::vector<int>(6, -1));
}

TEST(ValueIterator, KeysAsValues) {
  const Value v = Members({"007", "name", "1.5"});
  // Byte order puts "1.5" before "name", so the steps below meet "007", "1.5" and "name", not the
  // order of the list above.
  ValueConstIterator it = v.begin();
  // "007" reads as the number 7; its name stays as written.
  EXPECT_EQ(it.GetKey(), Value(7));
  EXPECT_TRUE(it.GetKey().isInt());
  EXPECT_STREQ(it.GetMemberName(), "007");
  ++it;
  EXPECT_EQ(it.GetKey(), Value(1.5));
  ++it;
  EXPECT_TRUE(it.GetKey().isString());
  EXPECT_STREQ(it.GetKey().asCString(), "name");

  Value array;
  array[4] = Value("x");
  ValueConstIterator ai = static_cast<const Value&>(array).begin();
  EXPECT_EQ(ai.GetKey(), Value(4));
  EXPECT_EQ(ai.GetIndex(), 4);
  // An array entry has an empty name, whereas an iterator with nothing to read gives nullptr. Code
  // that handles both has to check the pointer first.
  EXPECT_STREQ(ai.GetMemberName(), "");
}

TEST(ValueIterator, WithoutPosition) {
  const Value number(1);
  ValueConstIterator it = number.begin();
  EXPECT_EQ(&*it, &Value::Null);
  EXPECT_TRUE(it.GetKey().isNull());
  // 0 is a valid array index too, so the result does not show that there is no entry; the null
  // member name does.
  EXPECT_EQ(it.GetIndex(), 0);
  EXPECT_EQ(it.GetMemberName(), nullptr);
  ++it;
  --it;
  EXPECT_TRUE(it == number.end());
  EXPECT_TRUE(ValueConstIterator() == ValueConstIterator());

  // One without a position differs from one with a position, even an end position.
  const Value empty(VBase::ArrayValue);
  EXPECT_TRUE(it != empty.end());
  EXPECT_TRUE(empty.end() != it);
  // The distance is 0 although the iterators differ, so a distance of 0 must not be taken for
  // equality.
  EXPECT_EQ(it.DistanceTo(empty.end()), 0);

  // Writing through a mutable iterator without a position changes nothing shared.
  Value mutableNumber(1);
  ValueIterator mit = mutableNumber.begin();
  *mit = Value("written");
  EXPECT_TRUE(Value::Null.isNull());
  EXPECT_EQ(mutableNumber, Value(1));
  EXPECT_TRUE((*ValueIterator()).isNull());
}

TEST(ValueIterator, StepsPostfixAndDistance) {
  Value v;
  // The indices 0, 10, 20 and 30 hold 0 to 3. The gaps show that steps and distances count
  // entries: the distance from first to end is 4, whatever the indices are.
  for (int i = 0; i < 4; ++i) v[i * 10] = Value(i);
  const Value& cv = v;
  ValueConstIterator first = cv.begin();
  const ValueConstIterator end = cv.end();
  EXPECT_EQ(first.DistanceTo(end), 4);
  EXPECT_EQ(end.DistanceTo(first), -4);  // backwards counts down
  EXPECT_EQ(first.DistanceTo(first), 0);

  ValueConstIterator it = first;
  // The postfix step returns the old position and moves only the iterator itself, so before stays
  // at index 0 while it goes on to 10.
  ValueConstIterator before = it++;
  EXPECT_TRUE(before == first);
  EXPECT_EQ(it.GetIndex(), 10);
  EXPECT_EQ(first.DistanceTo(it), 1);
  ++it;
  ++it;
  EXPECT_EQ(it.GetIndex(), 30);
  before = it--;
  EXPECT_EQ(before.GetIndex(), 30);
  EXPECT_EQ(it.GetIndex(), 20);
  --it;
  --it;
  EXPECT_TRUE(it == first);
  --it;  // before the first entry: stays
  EXPECT_TRUE(it == first);

  ValueConstIterator last = end;
  // Stepping back from the end reaches the last entry, index 30, which holds 3.
  --last;
  EXPECT_EQ((*last).asInt32(), 3);
  ++last;
  EXPECT_TRUE(last == end);
  ++last;  // past the end: stays, and reads as null
  EXPECT_TRUE(last == end);
  EXPECT_EQ(&*last, &Value::Null);
  EXPECT_TRUE(last.GetKey().isNull());
  EXPECT_EQ(last.GetMemberName(), nullptr);

  // Iterators of two tables never count towards each other.
  Value other(v);
  // The copy has equal entries but a table of its own, so its positions are unrelated to those of
  // v.
  EXPECT_EQ(first.DistanceTo(static_cast<const Value&>(other).end()), 0);
  EXPECT_TRUE(first != static_cast<const Value&>(other).begin());
}

TEST(ValueIterator, CopiesAndClonesMoveIndependently) {
  Value v = Members({"a", "b", "c"});
  ValueIterator it = v.begin();
  ValueIterator copy(it);
  ++copy;
  EXPECT_STREQ(it.GetMemberName(), "a");
  EXPECT_STREQ(copy.GetMemberName(), "b");

  // Clone hands over a new iterator that the caller must free, hence the unique_ptr. It starts at
  // the position of its source and then moves alone.
  std::unique_ptr<ValueIterator> clone(copy.Clone());
  EXPECT_TRUE(*clone == copy);
  ++*clone;
  EXPECT_STREQ(clone->GetMemberName(), "c");
  EXPECT_STREQ(copy.GetMemberName(), "b");

  // Through the base: the virtual slots reach the derived iterator.
  std::unique_ptr<ValueIteratorBase> base(it.Clone());
  // The iterator it still stands on "a", so one step brings its clone to "b", where copy stands
  // and the value is 1.
  ++*base;
  EXPECT_TRUE(*base == copy);
  EXPECT_EQ((**base).asInt32(), 1);

  ValueIterator assigned;
  assigned = copy;  // takes a clone of copy's position
  ++copy;
  EXPECT_STREQ(assigned.GetMemberName(), "b");
  EXPECT_STREQ(copy.GetMemberName(), "c");
}

TEST(ValueIterator, MutableIteratorChangesEntries) {
  Value v = Members({"x", "y"});
  // Writing replaces the value of an entry and leaves its name alone, so the order and the
  // position of the loop hold. "x" ends up as "x!".
  for (ValueIterator it = v.begin(); it != v.end(); ++it) {
    *it = Value(std::string(it.GetMemberName()).append("!").c_str());
  }
  const Value& cv = v;
  EXPECT_STREQ(cv["x"].asCString(), "x!");
  EXPECT_STREQ(cv["y"].asCString(), "y!");
}

TEST(ValueIterator, ConstAndMutableIteratorsCompare) {
  Value v = Members({"a"});
  ValueIterator mit = v.begin();
  // The cast selects the const begin; on v itself the call would give a mutable iterator.
  ValueConstIterator cit = static_cast<const Value&>(v).begin();
  EXPECT_TRUE(mit == cit);
  ++mit;
  EXPECT_TRUE(mit != cit);
  EXPECT_TRUE(mit == v.end());
}

}  // namespace
