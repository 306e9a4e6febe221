/*
 * Makes, opens and signals event objects behind handles. Creating or opening by name looks the
 * name up under the kernel lock and, when an event is found, adds a handle to that same object.
 * Set, reset and pulse share Change, which takes a reference, changes the state under the lock and
 * lets ObjectSignaled pass the signal on to waiting threads.
 */
#include "platform/events.h"

#include <cstring>
#include <string>

#include "platform/handles.h"
#include "platform/last_error.h"

namespace plat {

namespace {

class EventObject final : public KernelObject {
 public:
  EventObject(bool manual, bool state) : KernelObject(ObjectKind::kEvent), manual_(manual), state_(state) {}
  bool Signaled() const override { return state_; }
  // A satisfied wait clears an auto-reset event, so that one wait uses up one signal. A
  // manual-reset event stays set until it is reset.
  void Consume() override {
    if (!manual_) state_ = false;
  }
  void Set(bool state) { state_ = state; }

 private:
  bool manual_;
  bool state_;
};

std::string ObjectName(const char* name) {
  if (std::strncmp(name, "Global\\", 7) == 0) return name + 7;
  if (std::strncmp(name, "Local\\", 6) == 0) return name + 6;
  return name;
}

enum class EventOp { kSet, kReset, kPulse };

BOOL Change(HANDLE h, EventOp op) {
  KernelObject* obj = HandleRef(h, ObjectKind::kEvent);
  if (obj == nullptr) return FALSE;
  {
    KernelLockGuard lock;
    auto* ev = static_cast<EventObject*>(obj);
    switch (op) {
      case EventOp::kSet:
        ev->Set(true);
        ObjectSignaled(ev);
        break;
      case EventOp::kReset:
        ev->Set(false);
        break;
      case EventOp::kPulse:
        ev->Set(true);
        ObjectSignaled(ev);
        // The lock is still held, so only waiters queued before the pulse can be satisfied; a
        // thread that waits later finds the event unset.
        ev->Set(false);
        break;
    }
  }
  ObjectRelease(obj);
  return TRUE;
}

}  // namespace

HANDLE CreateEventA(void* /*security*/, BOOL manual_reset, BOOL initial_state, const char* name) {
  auto* ev = new EventObject(manual_reset != 0, initial_state != 0);
  if (name != nullptr && name[0] != '\0') {
    const std::string key = ObjectName(name);
    KernelObject* existing;
    {
      // Find and insert share one hold of the lock, so two creators of the same name cannot both
      // insert.
      KernelLockGuard lock;
      existing = NamedFindLocked(key);
      if (existing == nullptr) NamedInsertLocked(ev, key);
    }
    if (existing != nullptr) {
      // ev has neither a handle nor a name entry yet, so nothing else can refer to it.
      delete ev;
      if (existing->kind() != ObjectKind::kEvent) {
        ObjectRelease(existing);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      // The reference taken by NamedFindLocked passes to the new handle; without a handle it must
      // be given back.
      HANDLE h = HandleInsert(existing);
      if (h == nullptr) {
        ObjectRelease(existing);
        return nullptr;
      }
      SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
  }
  HANDLE h = HandleInsert(ev);
  if (h == nullptr) {
    ObjectRelease(ev);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenEventA(DWORD /*access*/, BOOL /*inherit*/, const char* name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KernelObject* existing;
  {
    KernelLockGuard lock;
    existing = NamedFindLocked(ObjectName(name));
  }
  if (existing == nullptr) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (existing->kind() != ObjectKind::kEvent) {
    ObjectRelease(existing);
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE h = HandleInsert(existing);
  if (h == nullptr) ObjectRelease(existing);
  return h;
}

BOOL SetEvent(HANDLE h) { return Change(h, EventOp::kSet); }
BOOL ResetEvent(HANDLE h) { return Change(h, EventOp::kReset); }
BOOL PulseEvent(HANDLE h) { return Change(h, EventOp::kPulse); }

}  // namespace plat
