/*
 * Tests a ring-shaped list whose links live inside the elements, and a walk that must survive
 * changes made to the list on the way. The head is a plain node in the same ring, so loops stop on
 * coming back to it. Ids and Consistent follow the links by hand, independently of list_walk, and
 * so can judge the state a walk leaves behind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lwip/cu/ListNode.h"

namespace {

// The links are the base class, so an element can be in one list at a time and a node is cast back
// to Item. The head is no Item and must not be cast.
struct Item : TLISTNODE {
  explicit Item(int i) : id(i) {}
  int id;
};

std::vector<int> Ids(TLISTNODE& head) {
  std::vector<int> ids;
  for (TLISTNODE* n = head.next(); n != &head; n = n->next())
    ids.push_back(static_cast<Item*>(n)->id);
  return ids;
}

// Both directions of every list agree.
bool Consistent(TLISTNODE& head) {
  size_t forward = 0;
  for (TLISTNODE* n = head.next(); n != &head; n = n->next()) {
    // Back links are checked one by one because two damaged directions could still give equal
    // counts.
    if (n->next()->prev() != n) return false;
    ++forward;
  }
  size_t backward = 0;
  for (TLISTNODE* n = head.prev(); n != &head; n = n->prev()) ++backward;
  return forward == backward;
}

TEST(ListNode, PrimitivesKeepTheRingWhole) {
  TLISTNODE head;
  Item a(1), b(2), c(3);
  EXPECT_TRUE(head.empty());
  EXPECT_TRUE(a.empty());  // an unlinked element is linked to itself
  head.push_front(&a);
  head.push_front(&b);
  head.insert_before(&c);  // before the head: at the tail
  EXPECT_EQ(Ids(head), (std::vector<int>{2, 1, 3}));
  a.unlink();
  a.unlink();  // harmless twice
  EXPECT_EQ(Ids(head), (std::vector<int>{2, 3}));
  head.push_front(&c);  // moves, never duplicates
  EXPECT_EQ(Ids(head), (std::vector<int>{3, 2}));
  head.push_front(&c);  // already first: stays
  head.push_back(&b);   // already last: stays
  EXPECT_EQ(Ids(head), (std::vector<int>{3, 2}));

  TLISTNODE other;
  Item d(4), e(5);
  other.push_back(&d);
  other.push_back(&e);
  // The spliced elements keep their own order, 4 then 5, and the emptied list can be filled again.
  head.splice_front(&other);
  EXPECT_EQ(Ids(head), (std::vector<int>{4, 5, 3, 2}));
  EXPECT_TRUE(other.empty());
  other.push_back(&a);
  head.splice_back(&other);
  EXPECT_EQ(Ids(head), (std::vector<int>{4, 5, 3, 2, 1}));
  EXPECT_TRUE(Consistent(head));
  {
    Item gone(9);
    head.push_front(&gone);
  }  // destroyed: unlinked
  EXPECT_EQ(Ids(head), (std::vector<int>{4, 5, 3, 2, 1}));
  EXPECT_TRUE(Consistent(head));
}

// What the per-element code does when the walk hands out element `at`.
struct WalkCase {
  std::string name;
  list_walk::direction dir;
  // Id of the element that triggers the action. 0 matches none, and a negative value ends the walk
  // early: -2 breaks off after two elements.
  int at;
  std::function<void(Item* current, std::vector<Item*>& items, TLISTNODE& walked,
                     TLISTNODE& elsewhere)>
      action;
  std::vector<int> visited;
  std::vector<int> after;
  std::vector<int> elsewhere;
};

TEST(ListNode, WalkSurvivesUnlinkAndRelink) {
  // The expected visits cover the elements present when the walk began, less those unlinked before
  // their turn. Element 1 moved to the tail is not visited twice, and element 5 added midway is
  // not visited at all. In the actions items[i] has id i + 1.
  const std::vector<WalkCase> cases = {
      {"untouched forward", list_walk::forward, 0, nullptr, {1, 2, 3, 4}, {1, 2, 3, 4}, {}},
      {"untouched backward", list_walk::backward, 0, nullptr, {4, 3, 2, 1}, {1, 2, 3, 4}, {}},
      {"unlink current",
       list_walk::forward,
       2,
       [](Item* cur, auto&, auto&, auto&) { cur->unlink(); },
       {1, 2, 3, 4},
       {1, 3, 4},
       {}},
      {"unlink one not yet visited",
       list_walk::forward,
       2,
       [](Item*, auto& items, auto&, auto&) { items[2]->unlink(); },
       {1, 2, 4},
       {1, 2, 4},
       {}},
      {"relink current elsewhere",
       list_walk::forward,
       3,
       [](Item* cur, auto&, auto&, TLISTNODE& other) { other.push_back(cur); },
       {1, 2, 3, 4},
       {1, 2, 4},
       {3}},
      {"relink current into the walked list",
       list_walk::forward,
       1,
       [](Item* cur, auto&, TLISTNODE& walked, auto&) { walked.push_back(cur); },
       {1, 2, 3, 4},
       {2, 3, 4, 1},
       {}},
      {"add a new element to the walked list",
       list_walk::forward,
       2,
       [](Item*, auto& items, TLISTNODE& walked, auto&) { walked.push_back(items[4]); },
       {1, 2, 3, 4},
       {1, 2, 3, 4, 5},
       {}},
      {"unlink current backward",
       list_walk::backward,
       3,
       [](Item* cur, auto&, auto&, auto&) { cur->unlink(); },
       {4, 3, 2, 1},
       {1, 2, 4},
       {}},
      {"stop early forward", list_walk::forward, -2, nullptr, {1, 2}, {1, 2, 3, 4}, {}},
      {"stop early backward", list_walk::backward, -2, nullptr, {4, 3}, {1, 2, 3, 4}, {}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item*> items;
    TLISTNODE walked, elsewhere;
    // Declared after both heads, so the elements are destroyed, and unlink themselves, while the
    // heads still exist.
    std::vector<std::unique_ptr<Item>> owned;
    for (int i = 1; i <= 5; ++i) {
      owned.push_back(std::make_unique<Item>(i));
      items.push_back(owned.back().get());
      // The fifth element stays unlinked, as the spare one that an action can add.
      if (i <= 4) walked.push_back(items.back());
    }
    std::vector<int> visited;
    {
      // The walk must be destroyed before the lists are compared, hence the inner scope. After an
      // early break the elements not yet visited must still be there in order.
      list_walk walk(&walked, c.dir);
      while (TLISTNODE* n = walk.next()) {
        Item* cur = static_cast<Item*>(n);
        // Recorded before the action runs, since the action may move or unlink this element.
        visited.push_back(cur->id);
        if (c.action && cur->id == c.at) c.action(cur, items, walked, elsewhere);
        if (c.at < 0 && visited.size() == static_cast<size_t>(-c.at)) break;
      }
    }
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(Ids(walked), c.after);
    EXPECT_EQ(Ids(elsewhere), c.elsewhere);
    EXPECT_TRUE(Consistent(walked));
  }
}

}  // namespace
