/*
 * Checks a doubly linked list whose nodes own copies of byte blocks, and the zero-filled buffers
 * that come with it. The fixture initialises a list before each test and deletes it afterwards;
 * tests fill it through a helper and read it back as strings in both directions, so a wrong link
 * either way shows up. New nodes go to the front, so a forward walk gives the newest first. Calls
 * report 0 for success, which includes removing or deleting nothing, and 1 for a refused add or
 * initialisation. A list needs its anchor, set by InitList, before nodes can be added.
 */
#include "foundation/node_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A list set up by InitList and torn down by DeleteList.
class NodeList : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running on a list without an anchor.
  void SetUp() override { ASSERT_EQ(InitList(&list), 0); }
  void TearDown() override { DeleteList(&list); }

  // A failed ASSERT leaves only this helper, not the calling test, which then goes on with one
  // node fewer.
  void add(const std::string& bytes) {
    ASSERT_EQ(AddNode(&list, bytes.data(), static_cast<int>(bytes.size())), 0);
  }
  // Passing null as the current node asks for the first one, and null comes back after the last.
  // The size is given to the string explicitly, because node data carries no terminator.
  std::vector<std::string> walk() {
    std::vector<std::string> out;
    for (LIST_NODE* n = GetNextNode(&list, nullptr); n; n = GetNextNode(&list, n))
      out.emplace_back(static_cast<const char*>(GetNodeData(n)), static_cast<size_t>(n->size));
    return out;
  }
  // Finds the last node by a forward walk, then follows the backward links from there. GetPrevNode
  // gets a null list here, so it has to manage with the node alone.
  std::vector<std::string> walk_back() {
    std::vector<std::string> out;
    LIST_NODE* last = nullptr;
    for (LIST_NODE* n = GetNextNode(&list, nullptr); n; n = GetNextNode(&list, n)) last = n;
    for (LIST_NODE* n = last; n; n = GetPrevNode(nullptr, n))
      out.emplace_back(static_cast<const char*>(GetNodeData(n)), static_cast<size_t>(n->size));
    return out;
  }
  LIST_NODE* find(const std::string& bytes) {
    return FindNode(&list, bytes.data(), static_cast<int>(bytes.size()));
  }

  NODE_LIST list{};
};

using Strings = std::vector<std::string>;

TEST_F(NodeList, FreshListIsEmpty) {
  EXPECT_TRUE(IsEmptyList(&list));
  EXPECT_EQ(GetNodeCount(&list), 0);
  EXPECT_EQ(GetNextNode(&list, nullptr), nullptr);
  // An empty list still owns an anchor, but the anchor is not handed out as a node: asking for the
  // first one gives null.
  EXPECT_NE(list.anchor, nullptr);
}

TEST_F(NodeList, NewestNodeComesFirstAndLinksBack) {
  add("first");
  add("second");
  add("third");
  EXPECT_EQ(walk(), (Strings{"third", "second", "first"}));
  EXPECT_EQ(walk_back(), (Strings{"first", "second", "third"}));
  EXPECT_EQ(GetNodeCount(&list), 3);
  EXPECT_FALSE(IsEmptyList(&list));

  LIST_NODE* first = find("first");
  LIST_NODE* second = find("second");
  ASSERT_NE(first, nullptr);
  // After three adds the order is third, second, first, so the node before "first" is "second".
  // The front node has null before it, not the anchor.
  EXPECT_EQ(GetPrevNode(&list, first), second);
  EXPECT_EQ(GetPrevNode(&list, find("third")), nullptr);
  EXPECT_EQ(GetPrevNode(&list, nullptr), nullptr);
}

TEST_F(NodeList, NodesHoldTheirOwnCopy) {
  char bytes[] = {'a', 'b', 'c'};
  ASSERT_EQ(AddNode(&list, bytes, 3), 0);
  // Changing the source after the add must leave the stored bytes as they were.
  bytes[0] = 'z';
  LIST_NODE* n = GetNextNode(&list, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_NE(GetNodeData(n), static_cast<void*>(bytes));
  EXPECT_EQ(std::memcmp(GetNodeData(n), "abc", 3), 0);
}

TEST_F(NodeList, FindNodeNeedsTheSameSizeAndBytes) {
  add("alpha");
  add("beta");
  add("beta");  // a duplicate: the one nearer the front is found
  // The search runs from the front, so of two equal nodes the one added last is returned.
  EXPECT_EQ(find("beta"), GetNextNode(&list, nullptr));
  EXPECT_EQ(find("bet"), nullptr);    // one byte shorter
  EXPECT_EQ(find("betaX"), nullptr);  // one byte longer
  EXPECT_EQ(find("alphA"), nullptr);
  EXPECT_NE(find("alpha"), nullptr);
  EXPECT_EQ(FindNode(&list, nullptr, 4), nullptr);
  EXPECT_EQ(FindNode(nullptr, "beta", 4), nullptr);
}

TEST_F(NodeList, RemovingTheMiddleNodeKeepsBothDirectionsRight) {
  add("first");
  add("second");
  add("third");
  EXPECT_EQ(RemoveNode(&list, find("second")), 0);
  EXPECT_EQ(walk(), (Strings{"third", "first"}));
  EXPECT_EQ(walk_back(), (Strings{"first", "third"}));
  EXPECT_EQ(GetNodeCount(&list), 2);
}

TEST_F(NodeList, RemovingTheEndsKeepsTheRestLinked) {
  add("first");
  add("second");
  add("third");
  RemoveNode(&list, find("third"));  // the front node
  EXPECT_EQ(walk(), (Strings{"second", "first"}));
  // Once the front node is gone, its successor must report null as its predecessor.
  EXPECT_EQ(GetPrevNode(&list, GetNextNode(&list, nullptr)), nullptr);
  RemoveNode(&list, find("first"));  // the last node
  EXPECT_EQ(walk(), (Strings{"second"}));
  EXPECT_EQ(walk_back(), (Strings{"second"}));
  RemoveNode(&list, find("second"));
  EXPECT_TRUE(IsEmptyList(&list));
  EXPECT_EQ(GetNodeCount(&list), 0);
  // Emptying a list by removals keeps the anchor, so it takes new nodes without another InitList.
  add("again");
  EXPECT_EQ(walk(), (Strings{"again"}));
}

TEST_F(NodeList, RemovingANodeOfAnotherListChangesNothing) {
  NODE_LIST other{};
  ASSERT_EQ(InitList(&other), 0);
  ASSERT_EQ(AddNode(&other, "x", 1), 0);
  add("a");
  add("b");
  // Returns 0 although the node is not in this list. Both counts are checked, since unlinking it
  // anyway would damage the other list or lower the wrong count.
  EXPECT_EQ(RemoveNode(&list, GetNextNode(&other, nullptr)), 0);
  EXPECT_EQ(RemoveNode(&list, nullptr), 0);
  EXPECT_EQ(walk(), (Strings{"b", "a"}));
  EXPECT_EQ(GetNodeCount(&list), 2);
  EXPECT_EQ(GetNodeCount(&other), 1);
  // The fixture tears down only its own list, so this one is deleted here.
  DeleteList(&other);
}

// Either a null pointer or a zero size gives a node with null data and size 0; the 16 passed with
// the null pointer is not kept.
TEST_F(NodeList, NullDataAddsAnEmptyNode) {
  ASSERT_EQ(AddNode(&list, nullptr, 16), 0);
  ASSERT_EQ(AddNode(&list, "abc", 0), 0);
  EXPECT_EQ(GetNodeCount(&list), 2);
  for (LIST_NODE* n = GetNextNode(&list, nullptr); n; n = GetNextNode(&list, n)) {
    EXPECT_EQ(GetNodeData(n), nullptr);
    EXPECT_EQ(n->size, 0);
  }
  // Null with size 0 matches such an empty node, and the one nearest the front is returned.
  EXPECT_EQ(FindNode(&list, nullptr, 0), GetNextNode(&list, nullptr));
}

TEST_F(NodeList, UnusableAddsAreRefusedAndAddNothing) {
  EXPECT_EQ(AddNode(&list, "abc", -1), 1);
  EXPECT_EQ(AddNode(nullptr, "abc", 3), 1);
  // Zeroed but not initialised, so it has no anchor to link a node to and the add is refused.
  NODE_LIST no_anchor{};
  EXPECT_EQ(AddNode(&no_anchor, "abc", 3), 1);
  EXPECT_EQ(GetNodeCount(&list), 0);
}

TEST_F(NodeList, DeleteListTwiceAndReinit) {
  add("a");
  add("b");
  EXPECT_EQ(DeleteList(&list), 0);
  EXPECT_EQ(list.anchor, nullptr);
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(DeleteList(&list), 0);
  EXPECT_TRUE(IsEmptyList(&list));
  EXPECT_EQ(GetNextNode(&list, nullptr), nullptr);
  // DeleteList also drops the anchor, so the list must be initialised again before it can take
  // "c".
  ASSERT_EQ(InitList(&list), 0);
  add("c");
  EXPECT_EQ(walk(), (Strings{"c"}));
}

TEST(NodeListNull, NullAndEmptyListsAreHarmless) {
  EXPECT_EQ(GetNodeCount(nullptr), 0);
  EXPECT_TRUE(IsEmptyList(nullptr));
  EXPECT_EQ(GetNextNode(nullptr, nullptr), nullptr);
  EXPECT_EQ(DeleteList(nullptr), 0);
  EXPECT_EQ(RemoveNode(nullptr, nullptr), 0);
  EXPECT_EQ(GetNodeData(nullptr), nullptr);
  // The exception among these null calls: there is no record to set up, so it reports 1.
  EXPECT_EQ(InitList(nullptr), 1);

  NODE_LIST empty{};  // never initialised: no anchor, no count
  EXPECT_TRUE(IsEmptyList(&empty));
  EXPECT_EQ(GetNodeCount(&empty), 0);
  EXPECT_EQ(DeleteList(&empty), 0);
}

TEST(NodeListNull, FreeListReleasesAnAllocatedRecord) {
  auto* list = static_cast<NODE_LIST*>(AllocBuffer(sizeof(NODE_LIST)));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(InitList(list), 0);
  ASSERT_EQ(AddNode(list, "abc", 3), 0);
  // Releases the nodes and the record itself, which came from AllocBuffer. Neither DeleteList nor
  // FreeBuffer may follow on this pointer.
  EXPECT_EQ(FreeList(list), 0);  // the sanitizer build would report a leak
  EXPECT_EQ(FreeList(nullptr), 0);
}

TEST(Buffers, AllocatedBlocksAreZeroFilled) {
  // The unary plus turns the lambda into a plain function pointer. Without it the two list
  // elements would differ in type and the loop could not deduce one.
  for (void* (*alloc)(uint32_t) : {&AllocBuffer, +[](uint32_t n) { return AllocBufWrapper(nullptr, n); }}) {
    auto* p = static_cast<unsigned char*>(alloc(4096));
    ASSERT_NE(p, nullptr);
    // Gathers the result in one flag, so a block that is not zeroed gives one failure instead of
    // up to 4096.
    bool all_zero = true;
    for (int i = 0; i < 4096; ++i) all_zero = all_zero && p[i] == 0;
    EXPECT_TRUE(all_zero);
    FreeBuffer(p);
  }
  FreeBuffer(nullptr);
}

TEST(Buffers, ResetBufferFreesAndClears) {
  void* p = AllocBuffer(32);
  ASSERT_NE(p, nullptr);
  // Takes the address of the pointer so that it can set the caller's variable to null after
  // freeing. That is what makes the second call harmless; a null address is accepted too.
  ResetBuffer(&p);
  EXPECT_EQ(p, nullptr);
  ResetBuffer(&p);  // already null: nothing happens
  EXPECT_EQ(p, nullptr);
  ResetBuffer(nullptr);
  InitMemArray();
  DumpMemArray();
}

}  // namespace
