// Kernel-object stand-ins: one handle table and one wait for every kind of
// waitable object (events, semaphores, threads, processes).
//
// Every object state change and every wait runs under one process-wide
// kernel lock. A waiter registers with each object it waits on; when an
// object becomes signalled the waiters are offered the object in arrival
// order, and a satisfied wait consumes the object's state (an auto-reset
// event resets, a semaphore count drops) before the waiter wakes. This
// gives the Windows guarantees: an auto-reset event wakes exactly one
// waiter, PulseEvent releases only threads already waiting, and a wait-all
// takes all of its objects at once or none.
#pragma once

#include <pthread.h>

#include <string>
#include <vector>

#include "platform/win_types.h"

namespace plat {

enum class ObjectKind { kEvent = 1, kSemaphore, kThread, kProcess, kOther };

struct Waiter;

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }

  // Both run under the kernel lock.
  virtual bool Signaled() const = 0;
  // What a satisfied wait does to the object (nothing for threads and
  // processes, which stay signalled once ended).
  virtual void Consume() {}
  // A wait for any one object takes it with this: objects that other
  // processes change too (a named semaphore) test and take in one step.
  virtual bool TryConsume() {
    if (!Signaled()) return false;
    Consume();
    return true;
  }
  // Objects whose state may change without a call in this process (a named
  // semaphore shared with other processes) are polled by waiters.
  virtual bool NeedsPolling() const { return false; }

 private:
  friend struct KernelAccess;
  ObjectKind kind_;
  int refs_ = 1;  // guarded by the kernel lock
  std::string name_;
  std::vector<Waiter*> waiters_;
};

// The kernel lock. Object state that waits look at is changed only while it
// is held, followed by ObjectSignaled() when the object may have become
// signalled.
void KernelLock();
void KernelUnlock();

class KernelLockGuard {
 public:
  KernelLockGuard() { KernelLock(); }
  ~KernelLockGuard() { KernelUnlock(); }
  KernelLockGuard(const KernelLockGuard&) = delete;
  KernelLockGuard& operator=(const KernelLockGuard&) = delete;
};

// Under the kernel lock: offers the object to its waiters.
void ObjectSignaled(KernelObject* obj);

// Enters an object in the handle table. The object's initial reference
// becomes the handle's. Returns null (last error 8) when the table is full.
HANDLE HandleInsert(KernelObject* obj);

// Returns the object behind a handle with one more reference, or null with
// last error 6. `kind` filters by kind; kOther accepts every kind.
KernelObject* HandleRef(HANDLE h, ObjectKind kind = ObjectKind::kOther);

// Adds a reference (the caller already holds one).
void ObjectAddRef(KernelObject* obj);
// Drops a reference; the last one removes the object's name and deletes it.
void ObjectRelease(KernelObject* obj);

// Closes a handle of any kind (CloseHandle's stand-in).
BOOL CloseHandle(HANDLE h);

// Process-local namespace of named objects, under the kernel lock.
// NamedFind returns the object with one more reference, or null.
KernelObject* NamedFindLocked(const std::string& name);
// Gives the object a name; false when the name is taken.
bool NamedInsertLocked(KernelObject* obj, const std::string& name);

DWORD WaitForSingleObject(HANDLE h, DWORD ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD ms);

// Pseudo handles of the current process and thread.
inline HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
inline HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// Resolves the pseudo handles (and any other handle values that are not in
// the table) to an object with one more reference; installed by the thread
// and process layer. Returns null when the value means nothing to it.
using PseudoHandleResolver = KernelObject* (*)(HANDLE h);
void SetPseudoHandleResolver(PseudoHandleResolver fn);

}  // namespace plat
