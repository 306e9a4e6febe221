/*
 * Maps handle values to reference-counted objects and lets threads block until those objects are
 * signaled. One mutex, g_kernel, guards the slots, names, reference counts and waiter lists. A
 * handle owns one reference and HandleRef lends another, so an object outlives a CloseHandle made
 * during a wait. A wait tries its objects at once and otherwise queues a Waiter on each. Whoever
 * signals an object then calls ObjectSignaled under the lock, which consumes the signal for a
 * waiter and wakes it.
 */
#include "platform/handles.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>
#include <unordered_map>

#include "platform/last_error.h"

namespace plat {

// One blocked wait, living on the waiting thread's stack. The object pointers are borrowed from
// the caller, who holds the references. result is written under the kernel lock, by the waiter or
// by the thread that signals.
struct Waiter {
  pthread_cond_t cv;
  KernelObject* objs[MAXIMUM_WAIT_OBJECTS];
  DWORD count = 0;
  bool all = false;
  int result = -1;  // index of the satisfying object, or 0 for a wait-all
};

struct KernelAccess {
  static int& refs(KernelObject* o) { return o->refs_; }
  static std::string& name(KernelObject* o) { return o->name_; }
  static std::vector<Waiter*>& waiters(KernelObject* o) { return o->waiters_; }
};

namespace {

pthread_mutex_t g_kernel = PTHREAD_MUTEX_INITIALIZER;

// Handle values are 0x1000 + 4 * slot, so that they are never 0, -1 or a
// small number a caller might use as a flag.
constexpr uintptr_t kHandleBase = 0x1000;
// Limits the slots in use at once to 1048576, since closed slots are used again before the table
// grows.
constexpr size_t kMaxHandles = 1u << 20;

// Created on first use and kept for the life of the process: the globals
// that load and unload touch stay trivially destructible.
struct HandleTable {
  std::vector<KernelObject*> slots;
  std::vector<uint32_t> free_slots;
  std::unordered_map<std::string, KernelObject*> names;
};
HandleTable* g_table = nullptr;
std::atomic<PseudoHandleResolver> g_resolver{nullptr};

HandleTable& Table() {
  if (g_table == nullptr) g_table = new HandleTable();
  return *g_table;
}

// 0x1008 gives slot 2, while 0x1002 and -1 are refused because they are not a multiple of 4 above
// the base. Whether the slot is in use is for the caller to check.
bool SlotOf(HANDLE h, size_t* slot) {
  uintptr_t v = reinterpret_cast<uintptr_t>(h);
  if (v < kHandleBase || (v - kHandleBase) % 4 != 0) return false;
  *slot = (v - kHandleBase) / 4;
  return true;
}

// Needs the kernel lock. A wait for any object takes the lowest index that can be consumed. A wait
// for all checks every object before it consumes one, so a failed try leaves them all unchanged.
bool TrySatisfy(Waiter* w) {
  if (!w->all) {
    for (DWORD i = 0; i < w->count; i++) {
      if (w->objs[i]->TryConsume()) {
        w->result = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  for (DWORD i = 0; i < w->count; i++)
    if (!w->objs[i]->Signaled()) return false;
  for (DWORD i = 0; i < w->count; i++) w->objs[i]->Consume();
  w->result = 0;
  return true;
}

void Detach(Waiter* w) {
  for (DWORD i = 0; i < w->count; i++) {
    auto& list = KernelAccess::waiters(w->objs[i]);
    auto it = std::find(list.begin(), list.end(), w);
    if (it != list.end()) list.erase(it);
  }
}

// Needs the kernel lock. The name table holds no reference of its own, so the last release must
// remove the entry or it would point to a deleted object. Deleting is left to the caller, after
// the lock is dropped.
void ReleaseLocked(KernelObject* obj, bool* destroy) {
  *destroy = false;
  if (--KernelAccess::refs(obj) > 0) return;
  std::string& name = KernelAccess::name(obj);
  if (!name.empty() && g_table != nullptr) {
    auto it = g_table->names.find(name);
    if (it != g_table->names.end() && it->second == obj) g_table->names.erase(it);
  }
  *destroy = true;
}

// With the clock at 10.7 s, 2500 ms gives 12 s and 1.2e9 ns, which carries over to 13.2 s.
timespec DeadlineAfter(DWORD ms) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Waits on objects the caller holds references to.
DWORD WaitObjects(KernelObject** objs, DWORD count, bool all, DWORD ms) {
  Waiter w;
  w.count = count;
  w.all = all;
  bool poll = false;
  for (DWORD i = 0; i < count; i++) {
    w.objs[i] = objs[i];
    poll = poll || objs[i]->NeedsPolling();
  }

  KernelLockGuard lock;
  // Tried before the timeout is looked at, so a wait of 0 ms still takes an object that is ready.
  if (TrySatisfy(&w)) return WAIT_OBJECT_0 + static_cast<DWORD>(w.result);
  if (ms == 0) return WAIT_TIMEOUT;

  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // The deadline is measured on the monotonic clock, so the condition variable must use it too;
  // setting the system time then does not stretch or cut a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&w.cv, &attr);
  pthread_condattr_destroy(&attr);
  for (DWORD i = 0; i < count; i++) KernelAccess::waiters(objs[i]).push_back(&w);

  const timespec deadline = DeadlineAfter(ms);
  DWORD rc = WAIT_TIMEOUT;
  for (;;) {
    if (w.result >= 0) {
      rc = WAIT_OBJECT_0 + static_cast<DWORD>(w.result);
      break;
    }
    timespec until = deadline;
    // Objects that need polling are looked at again about every 2 ms, even in an infinite wait;
    // the slice is cut short when the deadline is nearer.
    if (poll) {
      timespec slice = DeadlineAfter(2);
      if (ms == INFINITE || Before(slice, deadline)) until = slice;
    }
    int err = (ms == INFINITE && !poll) ? pthread_cond_wait(&w.cv, &g_kernel)
                                        : pthread_cond_timedwait(&w.cv, &g_kernel, &until);
    // Checked before the timeout: the signaling thread has already consumed the object for this
    // waiter, so reporting a timeout now would lose the signal.
    if (w.result >= 0) continue;
    if (poll && TrySatisfy(&w)) continue;
    // The timeout may only be the end of a polling slice, so the real deadline is compared before
    // giving up.
    if (err == ETIMEDOUT && ms != INFINITE) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (!Before(now, deadline)) break;
    }
  }
  if (w.result < 0) Detach(&w);
  pthread_cond_destroy(&w.cv);
  return rc;
}

}  // namespace

void KernelLock() { pthread_mutex_lock(&g_kernel); }
void KernelUnlock() { pthread_mutex_unlock(&g_kernel); }

// Call with the kernel lock held. Waiters are tried in the order they queued, and the state is
// tested again each time: an auto-reset event stops after the first waiter it satisfies, while a
// manual-reset one goes through the whole list. A wait for all that still lacks an object is
// passed over and stays queued.
void ObjectSignaled(KernelObject* obj) {
  auto& list = KernelAccess::waiters(obj);
  size_t i = 0;
  while (i < list.size() && obj->Signaled()) {
    Waiter* w = list[i];
    if (TrySatisfy(w)) {
      Detach(w);  // removes w from `list` too
      pthread_cond_signal(&w->cv);
    } else {
      i++;
    }
  }
}

// On success the handle takes over the caller's reference; on failure the caller still owns it.
// The lock is taken here and is not recursive, so the caller must not hold it.
HANDLE HandleInsert(KernelObject* obj) {
  if (obj == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KernelLockGuard lock;
  HandleTable& t = Table();
  size_t slot;
  if (!t.free_slots.empty()) {
    slot = t.free_slots.back();
    t.free_slots.pop_back();
  } else {
    if (t.slots.size() >= kMaxHandles) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    slot = t.slots.size();
    t.slots.push_back(nullptr);
  }
  t.slots[slot] = obj;
  return reinterpret_cast<HANDLE>(kHandleBase + 4 * slot);
}

// The caller gives the returned reference back with ObjectRelease. kOther accepts an object of any
// kind. Values outside the slot pattern go to the resolver, whose result is treated as carrying a
// reference as well.
KernelObject* HandleRef(HANDLE h, ObjectKind kind) {
  KernelObject* obj = nullptr;
  size_t slot;
  if (SlotOf(h, &slot)) {
    KernelLockGuard lock;
    if (g_table != nullptr && slot < g_table->slots.size()) obj = g_table->slots[slot];
    if (obj != nullptr) KernelAccess::refs(obj)++;
  } else if (PseudoHandleResolver fn = g_resolver.load(std::memory_order_acquire)) {
    obj = fn(h);
  }
  if (obj != nullptr && kind != ObjectKind::kOther && obj->kind() != kind) {
    ObjectRelease(obj);
    obj = nullptr;
  }
  if (obj == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return obj;
}

void ObjectAddRef(KernelObject* obj) {
  KernelLockGuard lock;
  KernelAccess::refs(obj)++;
}

// The object is deleted outside the lock, so a destructor that takes the lock itself does not
// deadlock.
void ObjectRelease(KernelObject* obj) {
  if (obj == nullptr) return;
  bool destroy;
  {
    KernelLockGuard lock;
    ReleaseLocked(obj, &destroy);
  }
  if (destroy) delete obj;
}

BOOL CloseHandle(HANDLE h) {
  size_t slot;
  KernelObject* obj = nullptr;
  bool destroy = false;
  if (SlotOf(h, &slot)) {
    KernelLockGuard lock;
    if (g_table != nullptr && slot < g_table->slots.size() && g_table->slots[slot] != nullptr) {
      obj = g_table->slots[slot];
      // Emptied under the same lock as the lookup, so of two threads closing one handle only one
      // drops the reference. The slot is the next to be handed out, so its value may soon name
      // another object.
      g_table->slots[slot] = nullptr;
      g_table->free_slots.push_back(static_cast<uint32_t>(slot));
      ReleaseLocked(obj, &destroy);
    }
  }
  if (obj == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (destroy) delete obj;
  return TRUE;
}

// Call with the kernel lock held. The object comes back with a reference added, which the caller
// must release or pass to a handle.
KernelObject* NamedFindLocked(const std::string& name) {
  HandleTable& t = Table();
  auto it = t.names.find(name);
  if (it == t.names.end()) return nullptr;
  KernelAccess::refs(it->second)++;
  return it->second;
}

// Call with the kernel lock held. A name already taken gives false and leaves obj unnamed.
bool NamedInsertLocked(KernelObject* obj, const std::string& name) {
  HandleTable& t = Table();
  if (!t.names.emplace(name, obj).second) return false;
  KernelAccess::name(obj) = name;
  return true;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, FALSE, ms); }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  KernelObject* objs[MAXIMUM_WAIT_OBJECTS];
  DWORD got = 0;
  DWORD rc = WAIT_FAILED;
  // The references keep each object alive for the whole wait. If a handle is bad, HandleRef has
  // set the last error and only the references taken so far are released.
  for (; got < count; got++) {
    objs[got] = HandleRef(handles[got]);
    if (objs[got] == nullptr) break;
  }
  if (got == count) {
    bool duplicate = false;
    // Objects are compared, not handle values, so two handles to one event also count as
    // duplicates. Waiting for all would otherwise consume that event twice for a single signal.
    if (wait_all) {
      for (DWORD i = 0; i < count && !duplicate; i++)
        for (DWORD j = i + 1; j < count; j++)
          if (objs[i] == objs[j]) duplicate = true;
    }
    if (duplicate)
      SetLastError(ERROR_INVALID_PARAMETER);
    else
      rc = WaitObjects(objs, count, wait_all != 0, ms);
  }
  for (DWORD i = 0; i < got; i++) ObjectRelease(objs[i]);
  return rc;
}

void SetPseudoHandleResolver(PseudoHandleResolver fn) { g_resolver.store(fn, std::memory_order_release); }

}  // namespace plat
