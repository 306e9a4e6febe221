/*
 * Provides counting semaphores behind handles, either private to the process or shared between
 * processes by name. An unnamed one keeps its count in the object; a named one keeps it in a
 * shared memory block under a mutex that works across processes. Opening a name first looks for an
 * object this process already has, then opens or makes the block, then looks again before entering
 * the name, so that the threads of a process end up with one object. The block counts its users:
 * the last one marks it unlinked and removes the name, and an opener that meets the mark starts
 * over. A release takes the kernel lock first and the block's mutex inside it.
 */
#include "platform/semaphores.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/handles.h"
#include "platform/last_error.h"
#include "platform/shared_names.h"

namespace plat {

namespace {

constexpr uint32_t kBlockReady = 0x53454D31u;  // "SEM1"

// Mapped by several processes at once, so they must agree on its layout. All but the ready word is
// read and written under the mutex once the block is published.
struct SharedBlock {
  uint32_t ready;     // kBlockReady once initialised (atomic access)
  uint32_t unlinked;  // the name is gone; openers must start over
  int32_t count;
  int32_t maximum;
  int32_t users;  // processes with the block open
  pthread_mutex_t mutex;
};

void LockBlock(SharedBlock* b) {
  // A process that died holding the lock leaves the count consistent (it
  // is changed in one store), so the lock is simply taken over.
  if (pthread_mutex_lock(&b->mutex) == EOWNERDEAD) pthread_mutex_consistent(&b->mutex);
}
void UnlockBlock(SharedBlock* b) { pthread_mutex_unlock(&b->mutex); }

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject() : KernelObject(ObjectKind::kSemaphore) {}
  // Under the kernel lock: adds count unless that passes the maximum.
  virtual bool ReleaseLocked(LONG count, LONG* previous) = 0;
};

class LocalSemaphore final : public SemaphoreObject {
 public:
  LocalSemaphore(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}
  bool Signaled() const override { return count_ > 0; }
  void Consume() override { count_--; }
  bool ReleaseLocked(LONG count, LONG* previous) override {
    // Subtracting avoids overflow: with a maximum of 2147483647 and a count of 5, adding
    // 2147483645 would wrap, while comparing it with 2147483642 refuses it. The count never passes
    // the maximum, so the difference is not negative.
    if (count > maximum_ - count_) return false;
    if (previous != nullptr) *previous = count_;
    count_ += count;
    return true;
  }

 private:
  LONG count_;
  LONG maximum_;
};

class NamedSemaphore final : public SemaphoreObject {
 public:
  // Takes over a mapping in which this process is already counted as a user; the destructor takes
  // that user back.
  NamedSemaphore(SharedBlock* block, std::string shm_name)
      : block_(block), shm_name_(std::move(shm_name)), owner_(getpid()) {}
  ~NamedSemaphore() override {
    // A forked child shares the parent's registration and leaves it alone.
    if (getpid() == owner_) {
      LockBlock(block_);
      // The mark and the removal of the name happen under the mutex, so an opener that has already
      // mapped the block either was counted before this or sees the mark.
      if (--block_->users == 0) {
        block_->unlinked = 1;
        shm_unlink(shm_name_.c_str());
      }
      UnlockBlock(block_);
    }
    munmap(block_, sizeof(SharedBlock));
  }
  // The answer may be out of date once the mutex is released, since another process can take the
  // count; taking therefore goes through TryConsume.
  bool Signaled() const override {
    LockBlock(block_);
    const bool s = block_->count > 0;
    UnlockBlock(block_);
    return s;
  }
  void Consume() override { TryConsume(); }
  // Other processes take from the count too: test and take in one step.
  bool TryConsume() override {
    LockBlock(block_);
    const bool taken = block_->count > 0;
    if (taken) block_->count--;
    UnlockBlock(block_);
    return taken;
  }
  // A release in another process changes only the shared count and signals only that process's own
  // object, so waiters here have to look for themselves.
  bool NeedsPolling() const override { return true; }
  bool ReleaseLocked(LONG count, LONG* previous) override {
    LockBlock(block_);
    const bool ok = count <= block_->maximum - block_->count;
    if (ok) {
      if (previous != nullptr) *previous = block_->count;
      block_->count += count;
    }
    UnlockBlock(block_);
    return ok;
  }

 private:
  SharedBlock* block_;
  std::string shm_name_;
  pid_t owner_;
};

bool ShmName(const std::string& name, std::string* out) { return SharedObjectName("sem", name, out); }

// Works only below 1000 ms, as nanosleep refuses a nanosecond field of a full second or more.
void SleepMs(long ms) {
  timespec ts{0, ms * 1000000L};
  nanosleep(&ts, nullptr);
}

// Opens (and with `create`, makes) the shared block. *created tells which.
// Returns null with the last error set.
SharedBlock* OpenBlock(const std::string& shm, bool create, LONG initial, LONG maximum, bool* created) {
  *created = false;
  // Starts again when the name vanishes or the block is given up between two steps; the limit
  // keeps this from going on for ever.
  for (int attempt = 0; attempt < 100; attempt++) {
    if (create) {
      // O_EXCL lets exactly one process make and initialise the block; the others get EEXIST and
      // go on to open it.
      int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        void* p = MAP_FAILED;
        if (ftruncate(fd, sizeof(SharedBlock)) == 0)
          p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // Saved first because close may change errno.
        const int err = errno;
        close(fd);
        if (p == MAP_FAILED) {
          // Removes the half-made object, which later openers would otherwise find and wait on in
          // vain.
          shm_unlink(shm.c_str());
          SetLastErrorFromErrno(err);
          return nullptr;
        }
        auto* b = static_cast<SharedBlock*>(p);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        // Makes a lock whose holder died answer EOWNERDEAD, which LockBlock handles, instead of
        // blocking everyone else.
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        pthread_mutex_init(&b->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
        b->count = initial;
        b->maximum = maximum;
        b->users = 1;
        b->unlinked = 0;
        // Must come last: the release store pairs with the acquire loads below, so whoever sees
        // the ready value also sees the finished mutex and counts. Until then the fresh memory
        // reads as zero.
        __atomic_store_n(&b->ready, kBlockReady, __ATOMIC_RELEASE);
        *created = true;
        return b;
      }
      if (errno != EEXIST) {
        SetLastErrorFromErrno(errno);
        return nullptr;
      }
    }
    int fd = shm_open(shm.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == ENOENT && create) continue;  // removed meanwhile: make it
      SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWindows(errno));
      return nullptr;
    }
    // The maker may still be sizing and initialising the block.
    struct stat st {};
    // Waits up to about a second for the maker's ftruncate; touching a mapping beyond the end of
    // the object would raise SIGBUS.
    for (int i = 0; i < 1000 && fstat(fd, &st) == 0 && st.st_size < static_cast<off_t>(sizeof(SharedBlock)); i++)
      SleepMs(1);
    if (st.st_size < static_cast<off_t>(sizeof(SharedBlock))) {
      close(fd);
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    void* p = mmap(nullptr, sizeof(SharedBlock), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    auto* b = static_cast<SharedBlock*>(p);
    for (int i = 0; i < 1000 && __atomic_load_n(&b->ready, __ATOMIC_ACQUIRE) != kBlockReady; i++) SleepMs(1);
    if (__atomic_load_n(&b->ready, __ATOMIC_ACQUIRE) != kBlockReady) {
      munmap(p, sizeof(SharedBlock));
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Testing the mark and adding the user under one hold of the mutex keeps the last user from
    // giving up the block in between.
    LockBlock(b);
    const bool gone = b->unlinked != 0;
    if (!gone) b->users++;
    UnlockBlock(b);
    if (!gone) return b;
    // The next round makes a new block when creating; a plain open then finds no such name, unless
    // somebody has made it anew.
    munmap(p, sizeof(SharedBlock));  // closed by its last user meanwhile
  }
  SetLastError(ERROR_BUSY);
  return nullptr;
}

// Takes over the caller's reference: if no handle can be made, it is released here, so callers
// need not clean up.
HANDLE InsertOrFail(KernelObject* obj) {
  HANDLE h = HandleInsert(obj);
  if (h == nullptr) ObjectRelease(obj);
  return h;
}

// Opens the object a name already has in this process (one more reference),
// or null; sets `wrong_kind` when the name belongs to another kind.
KernelObject* FindLocal(const std::string& key, bool* wrong_kind) {
  KernelObject* obj;
  {
    KernelLockGuard lock;
    obj = NamedFindLocked(key);
  }
  *wrong_kind = obj != nullptr && obj->kind() != ObjectKind::kSemaphore;
  if (*wrong_kind) {
    ObjectRelease(obj);
    obj = nullptr;
  }
  return obj;
}

HANDLE OpenNamed(const char* name, bool create, LONG initial, LONG maximum) {
  const std::string key = ObjectName(name);
  std::string shm;
  if (key.empty() || !ShmName(key, &shm)) {
    SetLastError(key.empty() ? ERROR_INVALID_NAME : ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  bool wrong_kind = false;
  if (KernelObject* obj = FindLocal(key, &wrong_kind)) {
    HANDLE h = InsertOrFail(obj);
    // An existing semaphore keeps its own count and maximum; the caller's figures are ignored, and
    // ERROR_ALREADY_EXISTS tells it so.
    if (h != nullptr) SetLastError(create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
  }
  if (wrong_kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool created = false;
  SharedBlock* b = OpenBlock(shm, create, initial, maximum, &created);
  if (b == nullptr) return nullptr;
  auto* sem = new NamedSemaphore(b, shm);
  KernelObject* existing;
  {
    KernelLockGuard lock;
    // The lock was not held while the block was opened, so the name is looked up again; finding
    // and inserting under one lock lets just one thread enter it.
    existing = NamedFindLocked(key);
    if (existing == nullptr) NamedInsertLocked(sem, key);
  }
  if (existing != nullptr) {  // another thread of ours got there first
    ObjectRelease(sem);
    if (existing->kind() != ObjectKind::kSemaphore) {
      ObjectRelease(existing);
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    // Even if this thread made the block, the caller gets an object another thread entered first,
    // so it is reported as already existing.
    created = false;
    sem = static_cast<NamedSemaphore*>(existing);
  }
  HANDLE h = InsertOrFail(sem);
  if (h != nullptr) SetLastError(create && !created ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

HANDLE CreateSemaphoreA(void* /*security*/, LONG initial, LONG maximum, const char* name) {
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name != nullptr && name[0] != '\0') return OpenNamed(name, true, initial, maximum);
  HANDLE h = InsertOrFail(new LocalSemaphore(initial, maximum));
  if (h != nullptr) SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenSemaphoreA(DWORD /*access*/, BOOL /*inherit*/, const char* name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The zero counts are never used, since without create no block is initialised.
  return OpenNamed(name, false, 0, 0);
}

BOOL ReleaseSemaphore(HANDLE h, LONG count, LONG* previous) {
  if (count <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* sem = static_cast<SemaphoreObject*>(HandleRef(h, ObjectKind::kSemaphore));
  if (sem == nullptr) return FALSE;
  bool ok;
  {
    KernelLockGuard lock;
    ok = sem->ReleaseLocked(count, previous);
    // Signalled under the same kernel lock as the count change, and only if the count was really
    // raised.
    if (ok) ObjectSignaled(sem);
  }
  ObjectRelease(sem);
  // Set after the reference is released, so that nothing done there can overwrite the error.
  if (!ok) SetLastError(ERROR_TOO_MANY_POSTS);
  return ok ? TRUE : FALSE;
}

}  // namespace plat
