#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

struct Item {
  DListNode node;
  char name;
};

// A list with nodes named by letters.
class ListFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(d_ListInit(&list_), 1);
    for (int i = 0; i < 8; i++) {
      items_[i].name = static_cast<char>('A' + i);
      d_ListInitNode(&items_[i].node);
    }
  }
  void TearDown() override { d_ListClose(&list_); }

  DListNode* N(char c) { return &items_[c - 'A'].node; }

  void Fill(const std::string& names) {
    for (char c : names) ASSERT_EQ(d_ListAddTail(&list_, N(c)), 1);
  }

  // Walks forwards and backwards and checks that both agree.
  std::string Order(DList* list = nullptr) {
    if (list == nullptr) list = &list_;
    std::string fwd, back;
    for (DListNode* n = d_ListHead(list); n != nullptr; n = d_ListNext(n)) fwd += reinterpret_cast<Item*>(n)->name;
    for (DListNode* n = d_ListTail(list); n != nullptr; n = d_ListPrev(n))
      back.insert(back.begin(), reinterpret_cast<Item*>(n)->name);
    EXPECT_EQ(fwd, back) << "links disagree";
    return fwd;
  }

  DList list_{};
  Item items_[8]{};
};

enum class Op { kInsert, kInsertAt };

struct InsertCase {
  const char* start;
  Op op;
  char position;  // 0 = null position
  const char* expected;
};

void PrintTo(const InsertCase& c, std::ostream* os) {
  *os << (c.op == Op::kInsert ? "Insert(" : "InsertAt(") << c.start << "," << (c.position ? c.position : '0')
      << ")=" << c.expected;
}

class InsertTest : public ListFixture, public ::testing::WithParamInterface<InsertCase> {};

TEST_P(InsertTest, LinksWhereExpected) {
  const InsertCase& c = GetParam();
  Fill(c.start);
  DListNode* pos = c.position ? N(c.position) : nullptr;
  DListNode* r = c.op == Op::kInsert ? d_ListInsert(&list_, pos, N('H')) : d_ListInsertAt(&list_, pos, N('H'));
  EXPECT_EQ(r, N('H'));
  EXPECT_EQ(Order(), c.expected);
  EXPECT_EQ(d_ListCount(&list_), std::string(c.expected).size());
  EXPECT_EQ(d_ListParent(N('H')), &list_);
}

INSTANTIATE_TEST_SUITE_P(Positions, InsertTest,
                         ::testing::Values(
                             // d_ListInsert links after the position.
                             InsertCase{"ABC", Op::kInsert, 'A', "AHBC"}, InsertCase{"ABC", Op::kInsert, 'B', "ABHC"},
                             InsertCase{"ABC", Op::kInsert, 'C', "ABCH"}, InsertCase{"ABC", Op::kInsert, 0, "ABCH"},
                             InsertCase{"A", Op::kInsert, 'A', "AH"}, InsertCase{"", Op::kInsert, 0, "H"},
                             // d_ListInsertAt links before the position.
                             InsertCase{"ABC", Op::kInsertAt, 'A', "HABC"},
                             InsertCase{"ABC", Op::kInsertAt, 'B', "AHBC"},
                             InsertCase{"ABC", Op::kInsertAt, 'C', "ABHC"}, InsertCase{"ABC", Op::kInsertAt, 0, "ABCH"},
                             InsertCase{"A", Op::kInsertAt, 'A', "HA"}, InsertCase{"", Op::kInsertAt, 0, "H"}));

TEST_F(ListFixture, OwnedNodesAndForeignPositionsAreRefused) {
  DList other{};
  d_ListInit(&other);
  Fill("AB");
  ASSERT_EQ(d_ListAddTail(&other, N('C')), 1);
  qvtest::DebugCapture capture;

  // A node still owned (by this or another list) cannot be added again.
  EXPECT_EQ(d_ListAddHead(&list_, N('A')), 0);
  EXPECT_EQ(d_ListAddTail(&other, N('A')), 0);
  EXPECT_EQ(d_ListInsert(&list_, nullptr, N('C')), nullptr);
  // A position of another list links nothing and reports nothing.
  EXPECT_EQ(d_ListInsert(&list_, N('C'), N('D')), nullptr);
  EXPECT_EQ(d_ListInsertAt(&list_, N('C'), N('D')), nullptr);
  EXPECT_EQ(N('D')->owner, nullptr);
  EXPECT_EQ(Order(), "AB");
  EXPECT_EQ(Order(&other), "C");
  EXPECT_TRUE(capture.messages().empty());

  // Null arguments.
  EXPECT_EQ(d_ListInit(nullptr), 0);
  EXPECT_EQ(d_ListInitNode(nullptr), 0);
  EXPECT_EQ(d_ListAddHead(&list_, nullptr), 0);
  EXPECT_EQ(d_ListRemove(&list_, nullptr), nullptr);
  EXPECT_EQ(d_ListCount(nullptr), 0u);
  d_ListClose(&other);
}

TEST_F(ListFixture, ForeignRemoveReportsAndChangesNothing) {
  DList other{};
  d_ListInit(&other);
  Fill("AB");
  d_ListAddTail(&other, N('C'));
  qvtest::DebugCapture capture;

  EXPECT_EQ(d_ListRemove(&list_, N('C')), nullptr);
  EXPECT_EQ(Order(), "AB");
  EXPECT_EQ(Order(&other), "C");
  EXPECT_EQ(d_ListParent(N('C')), &other);
  char expected[128];
  snprintf(expected, sizeof expected, "d_ListRemove, Node is not of this list %08X %08X",
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&other)),
           static_cast<unsigned>(reinterpret_cast<uintptr_t>(&list_)));
  EXPECT_EQ(capture.text(), expected);
  d_ListClose(&other);
}

TEST_F(ListFixture, RemoveHeadTailInteriorAndOnly) {
  Fill("ABCD");
  EXPECT_EQ(d_ListRemove(&list_, N('B')), N('B'));
  EXPECT_EQ(Order(), "ACD");
  EXPECT_EQ(d_ListRemoveHead(&list_), N('A'));
  EXPECT_EQ(d_ListRemoveTail(&list_), N('D'));
  EXPECT_EQ(N('A')->owner, nullptr);
  EXPECT_EQ(N('A')->next, nullptr);
  EXPECT_EQ(N('D')->prev, nullptr);
  EXPECT_EQ(d_ListRemove(&list_, N('C')), N('C'));
  EXPECT_EQ(list_.head, nullptr);
  EXPECT_EQ(list_.tail, nullptr);
  EXPECT_EQ(d_ListCount(&list_), 0u);
  EXPECT_EQ(d_ListRemoveHead(&list_), nullptr);
  EXPECT_EQ(d_ListRemoveTail(&list_), nullptr);
  // A removed node can be linked again.
  EXPECT_EQ(d_ListAddHead(&list_, N('B')), 1);
  EXPECT_EQ(Order(), "B");
}

TEST_F(ListFixture, CountNeverWrapsAndRecountRestoresIt) {
  Fill("ABC");
  list_.count = 0;  // as if the count had drifted
  EXPECT_EQ(d_ListRemoveHead(&list_), N('A'));
  EXPECT_EQ(d_ListCount(&list_), 0u);
  EXPECT_EQ(d_ListRemove(&list_, N('B')), N('B'));
  EXPECT_EQ(d_ListCount(&list_), 0u);
  d_ListAddTail(&list_, N('D'));
  qvtest::DebugCapture capture;
  EXPECT_EQ(d_ListReCount(&list_), 2u);
  EXPECT_EQ(d_ListCount(&list_), 2u);
  EXPECT_TRUE(capture.messages().empty()) << "a fast recount reports nothing";
}

TEST_F(ListFixture, ClosedListRefusesEverythingAndStaleNodesAreNotWrittenThrough) {
  Fill("ABC");
  ASSERT_EQ(d_ListClose(&list_), 1);
  EXPECT_EQ(d_ListNext(N('A')), nullptr);
  EXPECT_EQ(d_ListPrev(N('C')), nullptr);
  EXPECT_EQ(d_ListParent(N('B')), nullptr);
  EXPECT_EQ(d_ListHead(&list_), nullptr);
  EXPECT_EQ(d_ListCount(&list_), 0u);
  EXPECT_EQ(d_ListLock(&list_), 0);
  EXPECT_EQ(d_ListUnLock(&list_), 0);
  EXPECT_EQ(d_ListClose(&list_), 0);
  EXPECT_EQ(d_ListRemove(&list_, N('B')), nullptr);
  EXPECT_EQ(d_ListReCount(&list_), 0u);

  // Re-initialised, the list is empty but B still names it with links to A
  // and C (which may be freed by now): removing B must refuse rather than
  // write through those links.
  ASSERT_EQ(d_ListInit(&list_), 1);
  DListNode* a_next = N('A')->next;
  DListNode* c_prev = N('C')->prev;
  qvtest::DebugCapture capture;
  EXPECT_EQ(d_ListRemove(&list_, N('B')), nullptr);
  EXPECT_FALSE(capture.messages().empty());
  EXPECT_EQ(N('A')->next, a_next);
  EXPECT_EQ(N('C')->prev, c_prev);
  EXPECT_EQ(d_ListCount(&list_), 0u);
  EXPECT_EQ(list_.head, nullptr);
  // The neighbours re-used in the new list no longer link back to B.
  d_ListInitNode(N('A'));
  d_ListInitNode(N('C'));
  d_ListAddTail(&list_, N('A'));
  d_ListAddTail(&list_, N('C'));
  EXPECT_EQ(d_ListRemove(&list_, N('B')), nullptr);
  EXPECT_EQ(Order(), "AC");
  EXPECT_EQ(d_ListCount(&list_), 2u);
  // Nor is anything inserted next to B, on either side.
  d_ListInitNode(N('D'));
  EXPECT_EQ(d_ListInsert(&list_, N('B'), N('D')), nullptr);
  EXPECT_EQ(d_ListInsertAt(&list_, N('B'), N('D')), nullptr);
  EXPECT_EQ(Order(), "AC");
  EXPECT_EQ(N('D')->owner, nullptr);
  EXPECT_EQ(N('A')->next, N('C'));
  EXPECT_EQ(N('C')->prev, N('A'));
  // A lone node from before the close (no neighbours) is refused too.
  d_ListInitNode(N('E'));
  N('E')->owner = &list_;
  EXPECT_EQ(d_ListRemove(&list_, N('E')), nullptr);
}

TEST_F(ListFixture, HeldLockIsReentrantAndBlocksOtherThreads) {
  Fill("AB");
  ASSERT_EQ(d_ListLock(&list_), 1);
  // Same thread: every function works while the lock is held.
  EXPECT_EQ(d_ListAddTail(&list_, N('C')), 1);
  EXPECT_EQ(Order(), "ABC");

  std::atomic<bool> added{false};
  std::thread other([&] {
    d_ListAddTail(&list_, N('D'));
    added = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(added.load()) << "another thread got in while the lock was held";
  EXPECT_EQ(d_ListUnLock(&list_), 1);
  other.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(Order(), "ABCD");
}

TEST(ListConcurrency, ManyThreadsKeepLinksConsistent) {
  DList list{};
  d_ListInit(&list);
  constexpr int kThreads = 8, kPer = 2000;
  std::vector<Item> items(kThreads * kPer);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPer; i++) {
        DListNode* n = &items[t * kPer + i].node;
        d_ListInitNode(n);
        if (i % 2)
          d_ListAddHead(&list, n);
        else
          d_ListAddTail(&list, n);
        if (i % 3 == 0) d_ListRemove(&list, n);
      }
    });
  }
  for (auto& th : threads) th.join();
  uint32_t kept = d_ListCount(&list);
  EXPECT_EQ(d_ListReCount(&list), kept);
  uint32_t expected = 0;
  for (int i = 0; i < kPer; i++)
    if (i % 3 != 0) expected++;
  EXPECT_EQ(kept, expected * kThreads);
  d_ListClose(&list);
}

}  // namespace
