/*
 * Presents detached pthreads as thread handles that can be waited on. A new thread records its
 * kernel id, waits at a gate while its suspend count is above zero, runs its routine, and on the
 * way out marks its object ended and drops its own reference. Suspending and terminating work only
 * before that gate is passed. Each object's mu_ guards the gate state and id, the kernel lock
 * guards the end state; where both are held, mu_ is taken first, and the reverse order could
 * deadlock. Priority and affinity calls act on the kernel id.
 */
#include "platform/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/last_error.h"
#include "platform/process.h"

namespace plat {

namespace {

class ThreadObject final : public KernelObject {
 public:
  ThreadObject(ThreadStart start, void* arg, DWORD suspend)
      : KernelObject(ObjectKind::kThread), start_(start), arg_(arg), suspend_(suspend) {}
  // A thread that runs elsewhere: already past any gate.
  ThreadObject(DWORD tid, KernelObject* process)
      : KernelObject(ObjectKind::kThread), tid_(tid), gate_passed_(true), process_(process) {}
  // The constructor adds no reference to the process, so the one its caller passed in is consumed
  // and given back here.
  ~ThreadObject() override {
    if (process_ != nullptr) ObjectRelease(process_);
    pthread_cond_destroy(&cv_);
    pthread_mutex_destroy(&mu_);
  }

  // An object tied to a process has no end event of its own: it counts as ended when that process
  // does, which is why waits have to poll it.
  bool Signaled() const override { return process_ != nullptr ? process_->Signaled() : ended_; }
  bool NeedsPolling() const override { return process_ != nullptr; }

  // Under the kernel lock.
  DWORD ExitCodeLocked() const {
    if (process_ != nullptr) return ProcessExitCodeLocked(process_);
    return ended_ ? exit_code_ : STILL_ACTIVE;
  }
  // Under the kernel lock: marks the thread ended once.
  void EndLocked(DWORD code) {
    // The first code wins. After TerminateThread has ended a waiting thread, that thread's own
    // exit comes here with code 0 and must not replace the code.
    if (ended_) return;
    ended_ = true;
    exit_code_ = code;
    ObjectSignaled(this);
  }

  static void* Trampoline(void* self);

  ThreadStart start_ = nullptr;
  void* arg_ = nullptr;
  pthread_mutex_t mu_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv_ = PTHREAD_COND_INITIALIZER;
  // Guarded by mu_.
  DWORD suspend_ = 0;
  // Zero until the thread has recorded its id; CreateThread waits for that change.
  DWORD tid_ = 0;
  // Set once and never cleared; from then on suspend and terminate requests are refused.
  bool gate_passed_ = false;
  bool terminated_ = false;
  // Written by the thread itself before it ends.
  DWORD pending_code_ = 0;

 private:
  // Guarded by the kernel lock.
  bool ended_ = false;
  DWORD exit_code_ = STILL_ACTIVE;
  KernelObject* process_ = nullptr;
};

// Null on threads that CreateThread did not start. The pointer is kept valid by the thread's own
// reference, so it is cleared before that reference is dropped.
thread_local ThreadObject* t_current = nullptr;

// Runs when the thread ends by returning or by pthread_exit (the forced
// unwind runs this destructor too).
struct ThreadEnd {
  ThreadObject* t;
  ~ThreadEnd() {
    {
      KernelLockGuard lock;
      t->EndLocked(t->pending_code_);
    }
    t_current = nullptr;
    // This may be the last reference, so it comes after every use of the object.
    ObjectRelease(t);
  }
};

void* ThreadObject::Trampoline(void* self) {
  auto* t = static_cast<ThreadObject*>(self);
  t_current = t;
  bool run;
  pthread_mutex_lock(&t->mu_);
  // Recorded before the wait below; otherwise CreateThread would hang on a thread created
  // suspended.
  t->tid_ = static_cast<DWORD>(gettid());
  pthread_cond_broadcast(&t->cv_);
  while (t->suspend_ > 0 && !t->terminated_) pthread_cond_wait(&t->cv_, &t->mu_);
  run = !t->terminated_;
  t->gate_passed_ = true;
  pthread_mutex_unlock(&t->mu_);

  // Stands before the routine is called, so that the unwind started by ExitThread passes through
  // it too.
  ThreadEnd end{t};
  if (run) t->pending_code_ = t->start_(t->arg_);
  return nullptr;
}

// The thread object behind a handle, or null with last error 6.
ThreadObject* Ref(HANDLE h) { return static_cast<ThreadObject*>(HandleRef(h, ObjectKind::kThread)); }

// Holds a reference for one scope, so the object outlives the call even if another thread closes
// the handle meanwhile. t is null when the lookup failed, and callers test it first.
struct ObjRef {
  ThreadObject* t;
  explicit ObjRef(HANDLE h) : t(Ref(h)) {}
  ~ObjRef() { ObjectRelease(t); }
  ObjRef(const ObjRef&) = delete;
  ObjRef& operator=(const ObjRef&) = delete;
};

// The kernel id of a thread that still runs, or 0 with last error 6 (an
// ended thread's id may already name another thread).
pid_t LiveTid(ThreadObject* t) {
  bool ended;
  {
    KernelLockGuard lock;
    ended = t->Signaled();
  }
  // Taken only after the kernel lock is released, because TerminateThread nests the two the other
  // way round.
  pthread_mutex_lock(&t->mu_);
  pid_t tid = static_cast<pid_t>(t->tid_);
  pthread_mutex_unlock(&t->mu_);
  if (ended || tid == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return tid;
}

// Thread priorities as nice values of the thread.
struct PriorityNice {
  int priority;
  int nice;
};
// Runs from lowest to highest priority; PriorityFromNice relies on this order to settle ties.
constexpr PriorityNice kPriorities[] = {{THREAD_PRIORITY_IDLE, 19},          {THREAD_PRIORITY_LOWEST, 10},
                                        {THREAD_PRIORITY_BELOW_NORMAL, 5},   {THREAD_PRIORITY_NORMAL, 0},
                                        {THREAD_PRIORITY_ABOVE_NORMAL, -5},  {THREAD_PRIORITY_HIGHEST, -10},
                                        {THREAD_PRIORITY_TIME_CRITICAL, -20}};

int PriorityFromNice(int nice) {
  // The nearest level; ties go to the lower priority.
  int best = THREAD_PRIORITY_NORMAL, dist = INT_MAX;
  for (const auto& p : kPriorities) {
    int d = nice > p.nice ? nice - p.nice : p.nice - nice;
    // Strictly less, so the earlier row keeps a tie: nice -15 is 5 away from both -10 and -20 and
    // gives THREAD_PRIORITY_HIGHEST. Nice 7 is nearest to 5 and gives
    // THREAD_PRIORITY_BELOW_NORMAL.
    if (d < dist) {
      dist = d;
      best = p.priority;
    }
  }
  return best;
}

// Resolves -1 to the current process and -2 to the calling thread; other values give null. A
// thread result carries a reference for the caller.
KernelObject* ResolvePseudo(HANDLE h) {
  const intptr_t v = reinterpret_cast<intptr_t>(h);
  if (v == -1) return CurrentProcessObject();
  if (v != -2) return nullptr;
  if (t_current != nullptr) {
    ObjectAddRef(t_current);
    return t_current;
  }
  // A thread not started here gets a fresh object on each call, which knows its id but never turns
  // signaled.
  return new ThreadObject(static_cast<DWORD>(gettid()), nullptr);
}

__attribute__((constructor)) void InstallResolver() { SetPseudoHandleResolver(ResolvePseudo); }

}  // namespace

KernelObject* NewForeignThreadObject(DWORD tid, KernelObject* process) { return new ThreadObject(tid, process); }

HANDLE CreateThread(size_t stack_size, ThreadStart start, void* arg, DWORD flags, DWORD* thread_id, int* err) {
  *err = 0;
  if (start == nullptr) {
    *err = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* t = new ThreadObject(start, arg, (flags & CREATE_SUSPENDED) != 0 ? 1 : 0);
  // Taken before pthread_create, since the thread may run to its end and release it before that
  // call returns.
  ObjectAddRef(t);  // the thread's own reference
  HANDLE h = HandleInsert(t);
  if (h == nullptr) {
    ObjectRelease(t);
    ObjectRelease(t);
    *err = ENOMEM;
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = 0;
  if (stack_size != 0) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = stack_size < static_cast<size_t>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : stack_size;
    // Rounds up to whole pages: with 4096-byte pages, a request of 300000 becomes 74 pages, or
    // 303104 bytes.
    size = (size + page - 1) / page * page;
    rc = pthread_attr_setstacksize(&attr, size);
  }
  pthread_t pt;
  if (rc == 0) rc = pthread_create(&pt, &attr, &ThreadObject::Trampoline, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // No thread started, so no ThreadEnd will drop this reference.
    ObjectRelease(t);  // the thread's reference
    CloseHandle(h);
    *err = rc;
    // Set after CloseHandle, so that the cleanup cannot overwrite the error.
    SetLastErrorFromErrno(rc);
    return nullptr;
  }

  // The id is known once the thread has recorded it (before any gate).
  pthread_mutex_lock(&t->mu_);
  while (t->tid_ == 0) pthread_cond_wait(&t->cv_, &t->mu_);
  // The object is still valid even if the thread has already ended, because the handle holds a
  // reference.
  if (thread_id != nullptr) *thread_id = t->tid_;
  pthread_mutex_unlock(&t->mu_);
  return h;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* code) {
  if (code == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjRef r(h);
  if (r.t == nullptr) return FALSE;
  KernelLockGuard lock;
  *code = r.t->ExitCodeLocked();
  return TRUE;
}

DWORD SuspendThread(HANDLE h) {
  ObjRef r(h);
  if (r.t == nullptr) return static_cast<DWORD>(-1);
  DWORD prev = static_cast<DWORD>(-1);
  DWORD error = ERROR_NOT_SUPPORTED;
  pthread_mutex_lock(&r.t->mu_);
  if (!r.t->gate_passed_ && !r.t->terminated_) {
    if (r.t->suspend_ >= MAXIMUM_SUSPEND_COUNT) {
      error = ERROR_SIGNAL_REFUSED;
    } else {
      // Returns the count before the call. A thread created suspended gives 1 and then needs two
      // ResumeThread calls.
      prev = r.t->suspend_++;
    }
  }
  pthread_mutex_unlock(&r.t->mu_);
  if (prev == static_cast<DWORD>(-1)) SetLastError(error);
  return prev;
}

DWORD ResumeThread(HANDLE h) {
  ObjRef r(h);
  if (r.t == nullptr) return static_cast<DWORD>(-1);
  pthread_mutex_lock(&r.t->mu_);
  const DWORD prev = r.t->suspend_;
  // Only the step from 1 to 0 opens the gate. At 0 the count stays put and 0 is returned, which is
  // no error.
  if (prev > 0 && --r.t->suspend_ == 0) pthread_cond_broadcast(&r.t->cv_);
  pthread_mutex_unlock(&r.t->mu_);
  return prev;
}

BOOL TerminateThread(HANDLE h, DWORD code) {
  ObjRef r(h);
  if (r.t == nullptr) return FALSE;
  {
    KernelLockGuard lock;
    if (r.t->Signaled()) return TRUE;  // already ended: nothing to do
  }
  pthread_mutex_lock(&r.t->mu_);
  // Decided under mu_, so the thread cannot slip through the gate before terminated_ is set.
  const bool at_gate = !r.t->gate_passed_ && !r.t->terminated_;
  if (at_gate) {
    // It never ran: end it now; the gate lets it go without the routine.
    r.t->terminated_ = true;
    {
      KernelLockGuard lock;
      r.t->EndLocked(code);
    }
    pthread_cond_broadcast(&r.t->cv_);
  }
  pthread_mutex_unlock(&r.t->mu_);
  if (!at_gate) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  ObjRef r(h);
  if (r.t == nullptr) return THREAD_PRIORITY_ERROR_RETURN;
  pid_t tid = LiveTid(r.t);
  if (tid == 0) return THREAD_PRIORITY_ERROR_RETURN;
  // A nice value of -1 is valid, so only errno tells it from a failure.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) {
    SetLastErrorFromErrno(errno);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return PriorityFromNice(nice);
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  const PriorityNice* level = nullptr;
  for (const auto& p : kPriorities)
    if (p.priority == priority) level = &p;
  if (level == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjRef r(h);
  if (r.t == nullptr) return FALSE;
  pid_t tid = LiveTid(r.t);
  if (tid == 0) return FALSE;
  // On Linux a thread id given here changes that one thread, not the whole process.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), level->nice) != 0) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL SetThreadPriorityBoost(HANDLE h, BOOL /*disable*/) {
  // Linux's scheduler has no dynamic boost to switch; the call only checks
  // the handle.
  ObjRef r(h);
  return r.t != nullptr ? TRUE : FALSE;
}

DWORD_PTR SetThreadAffinityMask(HANDLE h, DWORD_PTR mask) {
  if (mask == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ObjRef r(h);
  if (r.t == nullptr) return 0;
  pid_t tid = LiveTid(r.t);
  if (tid == 0) return 0;
  cpu_set_t old_set, new_set;
  CPU_ZERO(&old_set);
  if (sched_getaffinity(tid, sizeof old_set, &old_set) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  DWORD_PTR old_mask = 0;
  CPU_ZERO(&new_set);
  // Bit i stands for CPU i, so mask 5 selects CPUs 0 and 2. CPUs beyond the width of the mask
  // cannot be selected or reported.
  for (unsigned i = 0; i < sizeof(DWORD_PTR) * 8; i++) {
    if (CPU_ISSET(i, &old_set)) old_mask |= DWORD_PTR{1} << i;
    if ((mask >> i) & 1) CPU_SET(i, &new_set);
  }
  if (sched_setaffinity(tid, sizeof new_set, &new_set) != 0) {
    SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : ErrnoToWindows(errno));
    return 0;
  }
  return old_mask;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

bool IsCurrentThread(HANDLE h) {
  if (reinterpret_cast<intptr_t>(h) == -2) return true;
  ObjRef r(h);
  if (r.t == nullptr) return false;
  if (r.t == t_current) return true;
  pthread_mutex_lock(&r.t->mu_);
  // Covers objects that carry only an id. The end state is checked as well, since an ended
  // thread's id may be reused.
  const bool same = r.t->tid_ == GetCurrentThreadId();
  pthread_mutex_unlock(&r.t->mu_);
  bool ended;
  {
    KernelLockGuard lock;
    ended = r.t->Signaled();
  }
  return same && !ended;
}

void ExitThread(DWORD code) {
  // Stored before the unwind, where ThreadEnd reads it as the exit code.
  if (t_current != nullptr) t_current->pending_code_ = code;
  pthread_exit(nullptr);
}

}  // namespace plat
