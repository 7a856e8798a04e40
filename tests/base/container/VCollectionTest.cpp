// Arrays and dictionaries: ownership, copies, key matching and insertion order.
#include <gtest/gtest.h>

#include "base/container/VArray.h"
#include "base/container/VData.h"
#include "base/container/VDictionary.h"
#include "base/container/VNumber.h"
#include "base/container/VString.h"

using namespace VBase;

namespace {

// Counts its destructions, so a test sees which objects a container deleted.
struct Tracked : VString {
  explicit Tracked(int* deaths) : VString("tracked"), deaths(deaths) {}
  // A copy counts into the same counter as its source, so a test sees the deaths of the clones a
  // container made as well.
  Tracked(const Tracked& other) : VString(other), deaths(other.deaths) {}
  ~Tracked() override { ++*deaths; }
  VObject* Clone() const override { return new Tracked(*this); }
  // Points at a counter in the test, which must outlive the Tracked objects; the tests therefore
  // declare it before them.
  int* deaths;
};

}  // namespace

TEST(VArray, AddFormsAndOwnership) {
  int deaths = 0;
  Tracked kept(&deaths);
  {
    VArray a;
    // Added without ownership: the array keeps the address itself and must not free it, since kept
    // lives on the stack.
    a.Add(&kept, false);
    a.Add(static_cast<const VObject*>(nullptr), true);
    a.Add(new Tracked(&deaths), true);
    a.Add(static_cast<const char*>(nullptr));
    a.Add("text");
    a.Add(VNumber(5));
    a.Add(VString("copied"));
    // Seven Add calls leave six elements: the null object is skipped, but the null text is stored
    // as an empty string at index 2.
    ASSERT_EQ(a.Count(), 6);
    EXPECT_EQ(a.ObjectAtIndex(0), &kept);
    EXPECT_FALSE(kept.IsOwned());
    EXPECT_TRUE(a.ObjectAtIndex(1)->IsOwned());
    EXPECT_STREQ(a.CStringAtIndex(2), "");
    EXPECT_STREQ(a.CStringAtIndex(3), "text");
    EXPECT_EQ(a.ObjectAtIndex(4)->GetKind(), kVObjectNumber);
    EXPECT_EQ(a.CStringAtIndex(4), nullptr);  // not a string
    EXPECT_TRUE(a.ObjectAtIndex(5)->IsOwned());
    a.RemoveAll();
    EXPECT_EQ(deaths, 1);  // only the owned Tracked
    EXPECT_EQ(a.Count(), 0);
    // Refilled after RemoveAll so the destructor has an owned element to free, which takes the
    // count from 1 to 2.
    a.Add(new Tracked(&deaths), true);
  }
  EXPECT_EQ(deaths, 2);  // the destructor empties the array
}

TEST(VArray, IndexAccessAndRemoval) {
  VArray a;
  EXPECT_EQ(a.FirstObject(), nullptr);
  EXPECT_EQ(a.LastObject(), nullptr);
  EXPECT_EQ(a.FirstCString(), nullptr);
  a.RemoveFirstObject();
  a.RemoveLastObject();
  for (const char* t : {"a", "b", "c", "d"}) a.Add(t);
  EXPECT_EQ(a[-1], nullptr);
  EXPECT_EQ(a[4], nullptr);
  EXPECT_EQ(a.ObjectAtIndex(-1), nullptr);
  EXPECT_STREQ(a.FirstCString(), "a");
  EXPECT_STREQ(a.LastCString(), "d");
  EXPECT_STREQ(a.FirstVString().c_str(), "a");
  EXPECT_STREQ(a.LastVString().c_str(), "d");
  EXPECT_STREQ(a.VStringAtIndex(1).c_str(), "b");
  // From a b c d this leaves a c d; the indexes 7 and -1 are ignored, and dropping the first
  // element leaves c d.
  a.RemoveObjectAtIndex(1);
  a.RemoveObjectAtIndex(7);
  a.RemoveObjectAtIndex(-1);
  a.RemoveFirstObject();
  ASSERT_EQ(a.Count(), 2);
  EXPECT_STREQ(a.CStringAtIndex(0), "c");
  a.RemoveLastObject();
  EXPECT_STREQ(a.LastCString(), "c");
  EXPECT_STREQ(a.VStringAtIndex(9).c_str(), "");  // a missing element gives an empty string
}

TEST(VArray, CopiesAndSelfOperations) {
  VArray a;
  a.Add("x");
  a.Add(VNumber(2));
  a.Add(static_cast<const VArray*>(&a));  // its elements, cloned before appending
  ASSERT_EQ(a.Count(), 4);
  EXPECT_STREQ(a.CStringAtIndex(2), "x");
  EXPECT_NE(a.ObjectAtIndex(2), a.ObjectAtIndex(0));
  a.Add(static_cast<const VArray*>(nullptr));
  EXPECT_EQ(a.Count(), 4);

  VArray& alias = a;
  // The elements to copy are the ones assignment would remove, so self-assignment has to leave the
  // array as it is.
  a = alias;
  EXPECT_EQ(a.Count(), 4);

  VArray copy(a);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_NE(copy.ObjectAtIndex(0), a.ObjectAtIndex(0));
  EXPECT_TRUE(copy.ObjectAtIndex(0)->IsOwned());
  EXPECT_FALSE(copy.IsEqual(&a));  // an array equals only itself
  EXPECT_TRUE(copy.IsEqual(&copy));
  VArray fromPtr(&a);
  EXPECT_EQ(fromPtr.Count(), 4);
  EXPECT_EQ(VArray(static_cast<const VArray*>(nullptr)).Count(), 0);

  VArray assigned;
  assigned.Add("old");
  assigned = copy;
  EXPECT_EQ(assigned.Count(), 4);
  EXPECT_STREQ(assigned.FirstCString(), "x");

  // Assigning from an array that is one of our own elements.
  VArray outer;
  VArray inner;
  inner.Add("in");
  // Passed by reference, an array becomes one nested element; the pointer form used above appends
  // its elements one by one instead.
  outer.Add(inner);
  // Emptying outer frees the nested array being read, so the elements must be copied out first.
  // Afterwards "in" sits directly in outer and the nesting is gone.
  outer = *static_cast<VArray*>(outer.ObjectAtIndex(0));
  ASSERT_EQ(outer.Count(), 1);
  EXPECT_STREQ(outer.FirstCString(), "in");

  VObject* clone = a.Clone();
  EXPECT_EQ(static_cast<VArray*>(clone)->Count(), 4);
  // A clone starts unowned, so whoever asked for it has to delete it.
  EXPECT_FALSE(clone->IsOwned());
  delete clone;
}

TEST(VDictionary, SetFormsAndOwnership) {
  int deaths = 0;
  Tracked byPointer(&deaths);
  // Marked as owned first, so the check below proves that storing by pointer clears the flag.
  byPointer.SetOwned(true);
  {
    VDictionary d;
    const VNumber num(1);
    d.Set(VString("k1"), VString("v1"));
    d.Set(num, VString("n1"));
    d.Set(VNumber(2), VNumber(20));
    d.Set("k2", VString("v2"));
    d.Set(VNumber(3), "n3");
    d.Set("k3", "v3");
    d.Set(VString("k4"), &byPointer);
    EXPECT_FALSE(byPointer.IsOwned());  // stored by pointer: not owned
    d.Set(VNumber(4), &byPointer);
    d.Set("k5", &byPointer);
    VString keyObj("k6");
    d.Set(&keyObj, &byPointer);
    EXPECT_EQ(d.Count(), 10);

    // Ignored forms.
    d.Set(static_cast<const char*>(nullptr), VString("x"));
    d.Set(VNumber(9), static_cast<const char*>(nullptr));
    d.Set(static_cast<const char*>(nullptr), "x");
    d.Set("x", static_cast<const char*>(nullptr));
    d.Set(VString("x"), static_cast<VObject*>(nullptr));
    d.Set(VNumber(9), static_cast<VObject*>(nullptr));
    d.Set("x", static_cast<VObject*>(nullptr));
    d.Set(static_cast<VObject*>(nullptr), &byPointer);
    d.Set(&keyObj, static_cast<VObject*>(nullptr));
    EXPECT_EQ(d.Count(), 10);

    EXPECT_STREQ(d.CStringForKey("k1"), "v1");
    EXPECT_STREQ(d.CStringForKey(num), "n1");
    EXPECT_EQ(static_cast<VNumber*>(d.ObjectForKey(VNumber(2)))->IntValue(), 20);
    EXPECT_STREQ(d.VStringForKey(VNumber(3)).c_str(), "n3");
    EXPECT_EQ(d.ObjectForKey("k5"), &byPointer);
    EXPECT_EQ(d.ObjectForKey(VString("k4")), &byPointer);
    EXPECT_EQ(d.ObjectForKey(&keyObj), &byPointer);
    EXPECT_EQ(d.ObjectForKey(static_cast<const VObject*>(nullptr)), nullptr);
    EXPECT_EQ(d.ObjectForKey(static_cast<const char*>(nullptr)), nullptr);
    EXPECT_EQ(d.ObjectForKey("missing"), nullptr);
    EXPECT_EQ(d.CStringForKey("missing"), nullptr);
    EXPECT_STREQ(d.VStringForKey("missing").c_str(), "");

    d.Set("owned", new Tracked(&deaths));  // by pointer: the dictionary never frees it
    d.Set("copy", byPointer);              // an owned copy
    d.Set("copy", VString("replaced"));    // the owned copy is freed
    EXPECT_EQ(deaths, 1);
    // Fetched before the removal because the dictionary holds the sole pointer to this object.
    // Removal leaves it alive, so the test deletes it, which raises deaths to 2.
    VObject* notOwned = d.ObjectForKey("owned");
    const VString ownedKey("owned");
    d.Remove(&ownedKey);  // removal frees only owned values
    EXPECT_EQ(deaths, 1);
    delete notOwned;
    d.Remove(static_cast<const VObject*>(&keyObj));
    EXPECT_EQ(d.ObjectForKey(&keyObj), nullptr);
    // Ten entries plus "owned" and "copy" make twelve; removing "owned" and k6 brings it back to
    // ten.
    EXPECT_EQ(d.Count(), 10);
  }
  EXPECT_EQ(deaths, 2);  // byPointer outlived the dictionary
}

TEST(VDictionary, KeyMatchingAndOrder) {
  VDictionary d;
  d.Set("b", "1");
  d.Set("a", "2");
  d.Set("b", "3");  // same place, new value
  ASSERT_EQ(d.Count(), 2);
  EXPECT_STREQ(d.CStringKeyAt(0), "b");
  EXPECT_STREQ(d.CStringForKey("b"), "3");
  EXPECT_STREQ(d.VStringKeyAt(1).c_str(), "a");
  EXPECT_EQ(d.KeyAt(-1), nullptr);
  EXPECT_EQ(d.KeyAt(d.Count()), nullptr);
  EXPECT_EQ(d.CStringKeyAt(5), nullptr);

  VDictionary n;
  n.Set(VNumber(1), VString("int"));
  n.Set(VNumber(1.0), VString("double"));  // the same key numerically
  ASSERT_EQ(n.Count(), 1);
  EXPECT_EQ(static_cast<VNumber*>(n.KeyAt(0))->GetType(), VNumber::TypeInt);  // first key stays
  // A byte finds the entry stored under an int, because number keys match by value and not by
  // type.
  EXPECT_STREQ(n.CStringForKey(VNumber(static_cast<unsigned char>(1))), "double");

  VDictionary arrays;
  VArray k1, k2;
  k1.Add("same");
  k2.Add("same");
  arrays.Set(k1, VString("1"));
  arrays.Set(k2, VString("2"));
  EXPECT_EQ(arrays.Count(), 2);  // array keys match only the very same object
  // Set stored copies of the array keys, and an array equals only itself, so even k1 cannot find
  // its own entry.
  EXPECT_EQ(arrays.ObjectForKey(k1), nullptr);

  VDictionary data;
  data.Set(VData(reinterpret_cast<const unsigned char*>("ab"), 2), VString("1"));
  data.Set(VData(reinterpret_cast<const unsigned char*>("ab"), 2), VString("2"));
  EXPECT_EQ(data.Count(), 1);  // byte-buffer keys match by content

  // Number keys match within a small tolerance: 1.0000001 is 0.0000001 away from the stored 1,
  // close enough to remove it.
  n.Remove(VNumber(1.0000001));
  EXPECT_EQ(n.Count(), 0);
  d.Remove(static_cast<const VObject*>(nullptr));
  d.Remove(VNumber(7));
  EXPECT_EQ(d.Count(), 2);
  d.RemoveAll();
  EXPECT_EQ(d.Count(), 0);
}

TEST(VDictionary, Copies) {
  int deaths = 0;
  Tracked shared(&deaths);
  VDictionary d;
  d.Set("s", "1");
  d.Set("p", &shared);
  VDictionary copy(d);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_NE(copy.ObjectForKey("p"), &shared);  // every value is an owned copy
  EXPECT_TRUE(copy.ObjectForKey("p")->IsOwned());
  EXPECT_STREQ(copy.CStringForKey("s"), "1");

  VDictionary assigned;
  assigned.Set("gone", "x");
  assigned = d;
  EXPECT_EQ(assigned.Count(), 2);
  EXPECT_EQ(assigned.ObjectForKey("gone"), nullptr);
  // Set with a dictionary merges, where assignment replaces: s and p already exist, so the count
  // stays at 2 and their values are swapped for new copies, freeing one Tracked.
  assigned.Set(d);
  EXPECT_EQ(assigned.Count(), 2);
  VDictionary& alias = assigned;
  // Neither self-assignment nor merging with itself may free a value; the final count of deaths
  // depends on it.
  assigned = alias;
  assigned.Set(alias);
  EXPECT_EQ(assigned.Count(), 2);

  // Copying from a dictionary stored inside the target.
  VDictionary outer;
  VDictionary inner;
  inner.Set("in", "1");
  outer.Set("child", inner);
  // The source lives inside outer and is freed when the old entries go, so its entries must be
  // copied before that.
  outer = *static_cast<VDictionary*>(outer.ObjectForKey("child"));
  ASSERT_EQ(outer.Count(), 1);
  EXPECT_STREQ(outer.CStringForKey("in"), "1");

  VObject* clone = d.Clone();
  EXPECT_EQ(static_cast<VDictionary*>(clone)->Count(), 2);
  EXPECT_FALSE(clone->IsEqual(clone));  // comparing dictionaries is not supported
  delete clone;
  // The Tracked objects in shared, copy and assigned are still alive here, so they do not count.
  EXPECT_EQ(deaths, 2);  // the copy that assigned.Set(d) replaced, and the clone's copy
}
