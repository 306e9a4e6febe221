// Intrusive doubly linked lists with a re-entrant lock per list.
#include "qvutil/lists.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "platform/critical_section.h"
#include "platform/debug_output.h"
#include "qvutil/os.h"
#include "runtime/list_report.h"

namespace qv_runtime {

namespace {
// Keeps caller-owned nodes in doubly linked lists; the functions set links and never allocate or
// free a node. Calls that read or change links first check the list's initialised flag, then work
// under its lock, with the link and unlink helpers doing the work at the ends. A node's owner
// names the list that holds it: linking sets it, unlinking clears it, and adding refuses a node
// that has one. So a list needs d_ListInit and a new node d_ListInitNode before use. Links found
// damaged are reported and left unchanged.
std::atomic<ListReporter> g_reporter{nullptr};
}  // namespace

void SetListReporter(ListReporter reporter) { g_reporter.store(reporter, std::memory_order_release); }

}  // namespace qv_runtime

namespace {

// Formats into 256 bytes, so a longer report is cut. The insert and remove paths call this with
// the list's lock held, so a reporter must not wait for a thread that needs the same list.
__attribute__((format(printf, 1, 2))) void ListReport(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (qv_runtime::ListReporter reporter = qv_runtime::g_reporter.load(std::memory_order_acquire))
    reporter(text);
  else
    plat::OutputDebugStringA(text);
}

// The flag is tested before locking because the lock itself exists only between d_ListInit and
// d_ListClose.
bool Usable(const DList* list) { return list != nullptr && (list->flags & DLIST_FLAG_INITIALISED) != 0; }

// Keeps the low half of a 64-bit address to fit the reports' %08X, so two different pointers can
// print alike.
uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// Holds the list's lock for a scope.
class ListLock {
 public:
  explicit ListLock(DList* list) : guard_(&list->lock) {}
  // Callers must test this before touching the links; when it is false they return their null or
  // zero result.
  bool held() const { return guard_.entered(); }

 private:
  plat::CriticalSectionGuard guard_;
};

void CountOut(DList* list) {
  // Stops at zero instead of wrapping to 4294967295 if the count has fallen out of step with the
  // links.
  if (list->count > 0) list->count--;
}

void ClearNode(DListNode* node) {
  node->prev = nullptr;
  node->next = nullptr;
  node->owner = nullptr;
}

// Expects the lock to be held and the node to be unowned, as it overwrites both links without
// looking at them.
void LinkHead(DList* list, DListNode* node) {
  if (list->head == nullptr) {
    node->prev = nullptr;
    node->next = nullptr;
    list->head = node;
    list->tail = node;
  } else {
    node->prev = nullptr;
    node->next = list->head;
    list->head->prev = node;
    list->head = node;
  }
  list->count++;
  node->owner = list;
}

void LinkTail(DList* list, DListNode* node) {
  // If either end is missing the list is treated as empty and the node becomes its only member.
  if (list->head != nullptr && list->tail != nullptr) {
    list->tail->next = node;
    node->prev = list->tail;
    node->next = nullptr;
    list->tail = node;
  } else {
    node->prev = nullptr;
    node->next = nullptr;
    list->head = node;
    list->tail = node;
  }
  list->count++;
  node->owner = list;
}

DListNode* UnlinkHead(DList* list) {
  DListNode* node = list->head;
  if (node == nullptr) return nullptr;
  CountOut(list);
  if (node == list->tail) {
    list->head = nullptr;
    list->tail = nullptr;
    // The only node is leaving, so the count is set outright, which also corrects any drift.
    list->count = 0;
  } else {
    list->head = node->next;
    if (list->head != nullptr) list->head->prev = nullptr;
  }
  // This wipes next, so it has to come after head has moved on. With the owner gone the node can
  // be added to a list again.
  ClearNode(node);
  return node;
}

DListNode* UnlinkTail(DList* list) {
  DListNode* node = list->tail;
  if (node == nullptr) return nullptr;
  CountOut(list);
  if (node == list->head) {
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
  } else {
    list->tail = node->prev;
    if (list->tail != nullptr) list->tail->next = nullptr;
  }
  ClearNode(node);
  return node;
}

enum class Where { kAfter, kBefore };

DListNode* InsertRelative(DList* list, DListNode* position, DListNode* node, Where where) {
  if (node == nullptr || node->owner != nullptr || !Usable(list)) return nullptr;
  ListLock lock(list);
  if (!lock.held()) return nullptr;
  // No position means append, for the insert-before form as well.
  if (position == nullptr) {
    LinkTail(list, node);
    return node;
  }
  if (position->owner != list) return nullptr;
  // A position inserted next to must link to neighbours of this list that
  // link back to it: one that still names the list after a close and
  // re-init has stale links that must not be written through.
  const bool interior_after = where == Where::kAfter && list->head != nullptr && position != list->tail &&
                              list->head != list->tail && position->next != nullptr;
  const bool interior_before =
      where == Where::kBefore && list->head != nullptr && position != list->head && position->prev != nullptr;
  // Stays null when the node will land at an end, because LinkHead and LinkTail then work from the
  // list's own ends rather than from position's links.
  DListNode* neighbour = interior_after ? position->next : interior_before ? position->prev : nullptr;
  // To insert X after A in A-B, the neighbour is B: B must belong to this list and B's prev must
  // be A.
  if (neighbour != nullptr &&
      (neighbour->owner != list || (interior_after ? neighbour->prev : neighbour->next) != position)) {
    ListReport("d_ListInsert, Position is not linked in this list %08X %08X", Low32(position), Low32(list));
    return nullptr;
  }
  if (where == Where::kAfter) {
    // A position can still name a list that is now empty, after a close and re-init; the new node
    // then becomes the only member.
    if (list->head == nullptr) {
      LinkHead(list, node);
    } else if (position == list->tail || list->head == list->tail || position->next == nullptr) {
      LinkTail(list, node);
    } else {
      node->prev = position;
      node->next = position->next;
      // position->next still leads to the old neighbour here, so it is overwritten only on the
      // next line. For X after A in A-B, B's prev becomes X first, then A's next.
      position->next->prev = node;
      position->next = node;
      list->count++;
      node->owner = list;
    }
  } else {
    if (list->head == nullptr || position == list->head || position->prev == nullptr) {
      LinkHead(list, node);
    } else {
      node->prev = position->prev;
      node->next = position;
      position->prev = node;
      // node->prev was saved from position before position->prev changed, so it still reaches the
      // old predecessor.
      node->prev->next = node;
      list->count++;
      node->owner = list;
    }
  }
  return node;
}

}  // namespace

// Ignores any earlier state: run on a list in use, it drops the nodes without clearing their
// owners.
int32_t d_ListInit(DList* list) {
  if (list == nullptr) return 0;
  plat::InitializeCriticalSectionAndSpinCount(&list->lock, 0);
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
  list->ms = static_cast<uint32_t>(qvOSGetMs());
  // Set last, since Usable accepts the list from here on and the lock and links must be ready by
  // then.
  list->flags = DLIST_FLAG_INITIALISED;
  return 1;
}

// Resets the node alone. If it is still linked its neighbours keep pointing at it, so remove it
// from its list first.
int32_t d_ListInitNode(DListNode* node) {
  if (node == nullptr) return 0;
  ClearNode(node);
  return 1;
}

// Takes no lock, so the caller must see to it that no other thread is using the list. Nodes are
// not visited: they keep their owner and links, and need d_ListInitNode before they can be added
// again.
int32_t d_ListClose(DList* list) {
  if (!Usable(list)) return 0;
  list->flags = 0;
  plat::DeleteCriticalSection(&list->lock);
  list->head = nullptr;
  list->tail = nullptr;
  list->count = 0;
  return 1;
}

uint32_t d_ListCount(DList* list) {
  if (!Usable(list)) return 0;
  ListLock lock(list);
  return lock.held() ? list->count : 0;
}

// The lock is released before the caller gets the pointer. Where other threads may remove nodes,
// hold d_ListLock around this call and the use of its result; the lock is re-entrant, so the calls
// nest.
DListNode* d_ListHead(DList* list) {
  if (!Usable(list) || list->head == nullptr) return nullptr;
  ListLock lock(list);
  return lock.held() ? list->head : nullptr;
}

DListNode* d_ListTail(DList* list) {
  if (!Usable(list) || list->tail == nullptr) return nullptr;
  ListLock lock(list);
  return lock.held() ? list->tail : nullptr;
}

int32_t d_ListAddHead(DList* list, DListNode* node) {
  if (node == nullptr || node->owner != nullptr || !Usable(list)) return 0;
  ListLock lock(list);
  if (!lock.held()) return 0;
  LinkHead(list, node);
  return 1;
}

int32_t d_ListAddTail(DList* list, DListNode* node) {
  if (node == nullptr || node->owner != nullptr || !Usable(list)) return 0;
  ListLock lock(list);
  if (!lock.held()) return 0;
  LinkTail(list, node);
  return 1;
}

DListNode* d_ListInsert(DList* list, DListNode* position, DListNode* node) {
  return InsertRelative(list, position, node, Where::kAfter);
}

DListNode* d_ListInsertAt(DList* list, DListNode* position, DListNode* node) {
  return InsertRelative(list, position, node, Where::kBefore);
}

DListNode* d_ListRemove(DList* list, DListNode* node) {
  if (node == nullptr || !Usable(list)) return nullptr;
  ListLock lock(list);
  if (!lock.held()) return nullptr;
  if (node->owner != list) {
    ListReport("d_ListRemove, Node is not of this list %08X %08X", Low32(node->owner), Low32(list));
    return nullptr;
  }
  // The helpers also move head or tail, which the interior path below never does.
  if (node == list->head) return UnlinkHead(list);
  if (node == list->tail) return UnlinkTail(list);
  // An interior node must sit in a non-empty list between neighbours of the
  // same list that link back to it. A node that still names this list after
  // a close and re-init has stale neighbours that must not be written
  // through.
  DListNode* prev = node->prev;
  DListNode* next = node->next;
  if (list->head == nullptr || prev == nullptr || next == nullptr || prev->owner != list || next->owner != list ||
      prev->next != node || next->prev != node) {
    ListReport("d_ListRemove, Node is not linked in this list %08X %08X", Low32(node), Low32(list));
    return nullptr;
  }
  CountOut(list);
  prev->next = next;
  next->prev = prev;
  ClearNode(node);
  return node;
}

DListNode* d_ListRemoveHead(DList* list) {
  if (!Usable(list)) return nullptr;
  ListLock lock(list);
  return lock.held() ? UnlinkHead(list) : nullptr;
}

DListNode* d_ListRemoveTail(DList* list) {
  if (!Usable(list)) return nullptr;
  ListLock lock(list);
  return lock.held() ? UnlinkTail(list) : nullptr;
}

// A removed node has no owner and gives null here, so a loop that removes nodes must fetch the
// next one before removing the current one.
DListNode* d_ListNext(DListNode* node) {
  if (node == nullptr) return nullptr;
  DList* owner = node->owner;
  if (!Usable(owner)) return nullptr;
  ListLock lock(owner);
  return lock.held() ? node->next : nullptr;
}

DListNode* d_ListPrev(DListNode* node) {
  if (node == nullptr) return nullptr;
  DList* owner = node->owner;
  if (!Usable(owner)) return nullptr;
  ListLock lock(owner);
  return lock.held() ? node->prev : nullptr;
}

DList* d_ListParent(DListNode* node) {
  if (node == nullptr) return nullptr;
  DList* owner = node->owner;
  if (!Usable(owner)) return nullptr;
  ListLock lock(owner);
  // The owner is read again under the lock, as the node may have been removed while this call
  // waited.
  return lock.held() ? node->owner : nullptr;
}

// Each successful call needs one d_ListUnLock from the same thread. Test the result, because an
// unlock without a matching lock is not caught.
int32_t d_ListLock(DList* list) {
  if (!Usable(list)) return 0;
  return plat::EnterCriticalSection(&list->lock) ? 1 : 0;
}

int32_t d_ListUnLock(DList* list) {
  if (!Usable(list)) return 0;
  plat::LeaveCriticalSection(&list->lock);
  return 1;
}

uint32_t d_ListReCount(DList* list) {
  if (!Usable(list)) return 0;
  uint32_t count = 0;
  uint32_t start;
  {
    ListLock lock(list);
    if (!lock.held()) return 0;
    start = static_cast<uint32_t>(qvOSGetMs());
    list->ms = start;
    // Trusts only the next links from head and replaces the stored count with what it finds.
    for (DListNode* n = list->head; n != nullptr; n = n->next) count++;
    list->count = count;
  }
  // The clock started once the lock was held, so waiting for it is not included. Unsigned
  // subtraction survives a wrap of the counter: a start of FFFFFFFE hex and an end of 3 give 5.
  uint32_t elapsed = static_cast<uint32_t>(qvOSGetMs()) - start;
  if (elapsed > 10) ListReport("d_ListReCount lock %d", static_cast<int>(elapsed));
  return count;
}
