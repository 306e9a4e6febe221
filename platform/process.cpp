/*
 * Starts child processes, opens existing ones by id and answers queries about priorities, process
 * ids and loaded modules. Each process is represented by a ProcessObject in the handle table, and
 * calls that take a handle hold a reference while they look at it. Whether a process has ended is
 * found out by asking the system at that moment, under the kernel lock. A child that outlives its
 * object moves to a global list with a mutex of its own, and the next CreateProcessA call that
 * gets past its argument checks reaps the ended ones.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"
#include "platform/threads.h"

extern char** environ;

namespace plat {

namespace {

// Children whose handles were closed before they ended, reaped later.
constexpr int kMaxOrphans = 256;
// Guards the list and its count. ~ProcessObject locks it too, so code holding it must not drop a
// process reference.
pthread_mutex_t g_orphans_mu = PTHREAD_MUTEX_INITIALIZER;
pid_t g_orphans[kMaxOrphans];
int g_orphan_count = 0;

void ReapOrphans() {
  pthread_mutex_lock(&g_orphans_mu);
  for (int i = 0; i < g_orphan_count;) {
    pid_t r = waitpid(g_orphans[i], nullptr, WNOHANG);
    // ECHILD means the pid is no longer ours to wait for. Removal moves the last entry into the
    // gap and leaves i alone, so that the moved pid is checked too: with three entries and the
    // first ended, entry 2 lands in slot 0, the count becomes 2 and slot 0 is looked at again.
    if (r == g_orphans[i] || (r < 0 && errno == ECHILD))
      g_orphans[i] = g_orphans[--g_orphan_count];
    else
      i++;
  }
  pthread_mutex_unlock(&g_orphans_mu);
}

// The constructor arguments decide how the end is noticed: waitpid for a child, poll when there is
// a pidfd, signal 0 otherwise. The object owns the pidfd and closes it.
class ProcessObject final : public KernelObject {
 public:
  // pid 0: the calling process, whatever its id is now (a forked child
  // sees its own).
  ProcessObject(pid_t pid, bool child, int pidfd)
      : KernelObject(ObjectKind::kProcess), pid_(pid), child_(child), pidfd_(pidfd) {}
  ~ProcessObject() override {
    if (pidfd_ >= 0) close(pidfd_);
    // A child that has not been reaped would stay a zombie after its end, so its pid is passed on.
    // Once ended_ is set the pid is no longer ours and may be reused, so it must not be listed.
    if (child_ && !ended_) {
      pthread_mutex_lock(&g_orphans_mu);
      if (g_orphan_count < kMaxOrphans) g_orphans[g_orphan_count++] = pid_;
      pthread_mutex_unlock(&g_orphans_mu);
    }
  }

  pid_t pid() const { return pid_ == 0 ? getpid() : pid_; }
  bool self() const { return pid_ == 0; }

  // For pid 0 Signaled() cannot turn true, so polling would be pointless.
  bool NeedsPolling() const override { return !self(); }

  // Under the kernel lock; looks at the process each time until it ended.
  bool Signaled() const override {
    // An end is final and is not checked again, because the pid may by then belong to another
    // process.
    if (self() || ended_) return ended_;
    if (child_) {
      int status = 0;
      // waitpid hands out the status once and frees the pid, so the code is stored for later
      // queries.
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        ended_ = true;
        // A child killed by a signal gets 128 plus the signal number, as in a shell: SIGKILL (9)
        // gives 137.
        if (WIFEXITED(status))
          exit_code_ = static_cast<DWORD>(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
          exit_code_ = 128u + static_cast<DWORD>(WTERMSIG(status));
      } else if (r < 0 && errno == ECHILD) {
        ended_ = true;  // reaped by the host itself: the code is lost
        exit_code_ = 0;
      }
    } else if (pidfd_ >= 0) {
      // A pidfd becomes readable when its process ends. The zero timeout matters because the
      // kernel lock is held here.
      pollfd p{pidfd_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) ended_ = true;
    } else if (kill(pid_, 0) != 0 && errno == ESRCH) {
      // Signal 0 only tests for existence. EPERM means the process is there but may not be
      // signalled, so ESRCH alone counts as the end.
      ended_ = true;
    }
    return ended_;
  }

  // Signaled() refreshes ended_ and exit_code_ first, so the answer is current even if nobody has
  // waited on the object.
  DWORD ExitCodeLocked() const { return Signaled() ? exit_code_ : STILL_ACTIVE; }

 private:
  pid_t pid_;
  bool child_;
  int pidfd_;
  mutable bool ended_ = false;
  mutable DWORD exit_code_ = 0;
};

int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

ProcessObject* Ref(HANDLE h) { return static_cast<ProcessObject*>(HandleRef(h, ObjectKind::kProcess)); }

// Holds the reference from HandleRef for one scope, so that another thread closing the handle
// cannot delete the object meanwhile. p is null when the handle does not name a process.
struct ObjRef {
  ProcessObject* p;
  explicit ObjRef(HANDLE h) : p(Ref(h)) {}
  ~ObjRef() { ObjectRelease(p); }
  ObjRef(const ObjRef&) = delete;
  ObjRef& operator=(const ObjRef&) = delete;
};

bool Ended(ProcessObject* p) {
  KernelLockGuard lock;
  return p->Signaled();
}

struct ClassNice {
  DWORD cls;
  int nice;
};
// Nice values run against the classes: 19 is the least favoured, -20 the most. SetPriorityClass
// needs an exact class, GetPriorityClass takes the nearest nice value.
constexpr ClassNice kClasses[] = {{IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10},
                                  {NORMAL_PRIORITY_CLASS, 0}, {ABOVE_NORMAL_PRIORITY_CLASS, -5},
                                  {HIGH_PRIORITY_CLASS, -10}, {REALTIME_PRIORITY_CLASS, -20}};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string KernelPath(const char* p) {
  std::string s(p);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The modules of this process: load address and file name.
struct Module {
  HMODULE base;
  std::string name;
};

int CollectModule(dl_phdr_info* info, size_t, void* out) {
  auto* list = static_cast<std::vector<Module>*>(out);
  ElfW(Addr) lowest = ~ElfW(Addr){0};
  for (int i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
      lowest = info->dlpi_phdr[i].p_vaddr;
  // The base is the load offset plus the lowest segment address: a program linked at 0x400000 with
  // offset 0 gives 0x400000, a library whose segments start at 0 gives its offset.
  if (lowest == ~ElfW(Addr){0}) return 0;
  Module m;
  m.base = reinterpret_cast<HMODULE>(info->dlpi_addr + lowest);
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
    m.name = info->dlpi_name;
  } else if (list->empty()) {
    char exe[4096];
    // The loader lists the program first and without a name, so its path comes from /proc.
    // readlink does not terminate the buffer; its returned length is used instead.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) m.name.assign(exe, static_cast<size_t>(n));
  }
  list->push_back(std::move(m));
  return 0;
}

std::vector<Module> Modules() {
  std::vector<Module> list;
  dl_iterate_phdr(CollectModule, &list);
  return list;
}

// Compares process ids, not handle values, so a handle that OpenProcess gave for our own pid
// counts as well.
bool IsSelf(HANDLE h) {
  ObjRef r(h);
  return r.p != nullptr && r.p->pid() == getpid();
}

// UTF-8 to UTF-16 (invalid bytes become U+FFFD).
std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    // The lead byte's high bits give the sequence length, the rest the first payload bits: 0xE2 >>
    // 4 is 14, so three bytes follow the pattern and the payload starts with 2.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      len = 4;
    } else {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; k++) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc >> 6) == 2;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Only one byte is skipped, so a valid character behind a broken lead byte survives: C3 41
    // gives U+FFFD and then 'A'.
    if (!ok || cp > 0x10FFFF) {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    if (cp >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D
      // and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

}  // namespace

KernelObject* CurrentProcessObject() {
  // The initial reference is never given back, so callers releasing theirs cannot delete the
  // shared object.
  static ProcessObject* self = new ProcessObject(0, false, -1);
  ObjectAddRef(self);
  return self;
}

// The cast is unchecked: the object must be of kind kProcess.
DWORD ProcessExitCodeLocked(KernelObject* process) { return static_cast<ProcessObject*>(process)->ExitCodeLocked(); }

std::vector<std::string> SplitCommandLine(const char* line) {
  std::vector<std::string> args;
  if (line == nullptr) return args;
  const char* p = line;
  // The program name: quotes group, backslashes are plain.
  std::string arg;
  bool quoted = false;
  for (; *p != '\0'; p++) {
    if (*p == '"') {
      quoted = !quoted;
    } else if (!quoted && IsSpace(*p)) {
      break;
    } else {
      arg += *p;
    }
  }
  // Added even when empty, so a non-null line gives at least one argument and CreateProcessA may
  // read args[0].
  args.push_back(arg);
  for (;;) {
    while (IsSpace(*p)) p++;
    if (*p == '\0') break;
    arg.clear();
    quoted = false;
    while (*p != '\0' && (quoted || !IsSpace(*p))) {
      if (*p == '\\') {
        size_t n = 0;
        while (*p == '\\') {
          n++;
          p++;
        }
        if (*p == '"') {
          arg.append(n / 2, '\\');
          // Three backslashes and a quote give one backslash and a literal quote. With an even
          // count p stays on the quote, and the next pass treats it as a delimiter.
          if (n % 2 == 1) {
            arg += '"';
            p++;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (*p == '"') {
        if (quoted && p[1] == '"') {
          arg += '"';
          p += 2;
        } else {
          quoted = !quoted;
          p++;
        }
      } else {
        arg += *p++;
      }
    }
    // An empty pair of quotes gets here too and gives an empty argument.
    args.push_back(arg);
  }
  return args;
}

BOOL CreateProcessA(const char* application, const char* command_line, BOOL inherit_handles, DWORD flags,
                    const void* environment, const char* current_directory, ProcessInformation* info) {
  if (info == nullptr ||
      ((application == nullptr || application[0] == '\0') && (command_line == nullptr || command_line[0] == '\0'))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // posix_spawn lets the child run at once, and the environment block is read as byte strings, so
  // neither flag can be honoured.
  if ((flags & (CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT)) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  ReapOrphans();
  std::vector<std::string> args;
  if (command_line != nullptr && command_line[0] != '\0')
    args = SplitCommandLine(command_line);
  else
    args.push_back(application);
  // argv[0] still comes from the command line when both are given, so it may differ from the file
  // that is started.
  const std::string program =
      KernelPath(application != nullptr && application[0] != '\0' ? application : args[0].c_str());
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }

  std::vector<char*> argv;
  // These pointers lead into args, which must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment != nullptr) {
    for (const char* e = static_cast<const char*>(environment); *e != '\0'; e += std::strlen(e) + 1)
      envp.push_back(const_cast<char*>(e));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir;
  if (current_directory != nullptr && current_directory[0] != '\0') {
    dir = KernelPath(current_directory);
    // The change of directory happens in the child, before the program is executed; the host's own
    // directory stays as it is.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  }
  // Without handle inheritance the child gets only the standard streams, as
  // a Windows child gets no handles it was not given.
  if (!inherit_handles) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal handling and nothing blocked,
  // whatever the host has set up.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  char** env = environment != nullptr ? envp.data() : environ;
  int rc = program.find('/') != std::string::npos
               ? posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env)
               : posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno. ENOENT may concern the program or
    // the child's directory, so the directory is tested to tell them apart.
    SetLastError(rc == ENOENT && !dir.empty() && access(dir.c_str(), F_OK) != 0 ? ERROR_DIRECTORY : ErrnoToWindows(rc));
    return FALSE;
  }

  auto* proc = new ProcessObject(pid, true, -1);
  HANDLE hp = HandleInsert(proc);
  if (hp == nullptr) {
    ObjectRelease(proc);  // the child runs on; it is reaped later
    return FALSE;
  }
  // The first reference now belongs to hp; this one is taken before proc goes to the thread
  // object.
  ObjectAddRef(proc);
  HANDLE ht = HandleInsert(NewForeignThreadObject(static_cast<DWORD>(pid), proc));
  info->process = hp;
  info->thread = ht;
  info->process_id = static_cast<DWORD>(pid);
  info->thread_id = static_cast<DWORD>(pid);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE OpenProcess(DWORD /*access*/, BOOL /*inherit*/, DWORD pid) {
  // Inside ProcessObject pid 0 stands for the calling process, so it must not get that far.
  if (pid == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (static_cast<pid_t>(pid) == getpid()) {
    KernelObject* self = new ProcessObject(static_cast<pid_t>(pid), false, -1);
    HANDLE h = HandleInsert(self);
    if (h == nullptr) ObjectRelease(self);
    return h;
  }
  int fd = PidfdOpen(static_cast<pid_t>(pid));
  if (fd < 0) {
    if (errno == ESRCH || errno == EINVAL) {
      SetLastError(ERROR_INVALID_PARAMETER);  // no such process
      return nullptr;
    }
    // pidfd_open may also fail for reasons that say nothing about the process, such as ENOSYS.
    // Signal 0 then decides, and the object is made with fd -1, so Signaled() uses kill as well.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  KernelObject* obj = new ProcessObject(static_cast<pid_t>(pid), false, fd);
  HANDLE h = HandleInsert(obj);
  if (h == nullptr) ObjectRelease(obj);
  return h;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

DWORD GetPriorityClass(HANDLE h) {
  ObjRef r(h);
  if (r.p == nullptr) return 0;
  if (Ended(r.p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // -1 is a valid nice value, so errno alone tells a failure, and it has to be cleared first.
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(r.p->pid()));
  if (nice == -1 && errno != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  DWORD best = NORMAL_PRIORITY_CLASS;
  int dist = 1000;
  for (const auto& c : kClasses) {
    int d = nice > c.nice ? nice - c.nice : c.nice - nice;
    // The nearest class wins and a tie goes to the earlier row: nice 3 gives NORMAL, nice 5 is
    // equally far from 10 and 0 and gives BELOW_NORMAL.
    if (d < dist) {
      dist = d;
      best = c.cls;
    }
  }
  return best;
}

BOOL SetPriorityClass(HANDLE h, DWORD priority_class) {
  const ClassNice* level = nullptr;
  for (const auto& c : kClasses)
    if (c.cls == priority_class) level = &c;
  if (level == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjRef r(h);
  if (r.p == nullptr) return FALSE;
  if (Ended(r.p)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A nice value belongs to one thread: the class is set on every thread of
  // the process.
  char task[48];  // (snprintf: std::to_string's digit table would leak as an export)
  std::snprintf(task, sizeof task, "/proc/%d/task", static_cast<int>(r.p->pid()));
  DIR* d = opendir(task);
  if (d == nullptr) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  int failure = 0;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long tid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    // A thread may end between the listing and this call, so ESRCH is ignored. Other errors do not
    // stop the loop; after a failure some threads may already have the new value.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), level->nice) != 0 && errno != ESRCH) failure = errno;
  }
  closedir(d);
  if (failure != 0) {
    SetLastErrorFromErrno(failure);
    return FALSE;
  }
  return TRUE;
}

BOOL EnumProcesses(DWORD* pids, DWORD bytes, DWORD* bytes_returned) {
  if (bytes_returned == nullptr || (pids == nullptr && bytes != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DIR* d = opendir("/proc");
  if (d == nullptr) {
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  const DWORD room = bytes / sizeof(DWORD);
  DWORD n = 0;
  while (dirent* e = readdir(d)) {
    // A full buffer ends the scan without an error: room for two ids yields two, and a result as
    // large as the buffer may be incomplete.
    if (n >= room) break;
    char* end = nullptr;
    unsigned long pid = std::strtoul(e->d_name, &end, 10);
    // Skips entries that are not purely a number, such as "self".
    if (end == e->d_name || *end != '\0') continue;
    pids[n++] = static_cast<DWORD>(pid);
  }
  closedir(d);
  *bytes_returned = n * static_cast<DWORD>(sizeof(DWORD));
  return TRUE;
}

BOOL EnumProcessModules(HANDLE h, HMODULE* modules, DWORD bytes, DWORD* bytes_needed) {
  if (bytes_needed == nullptr || (modules == nullptr && bytes != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsSelf(h)) {
    if (GetLastError() != ERROR_INVALID_HANDLE) SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const std::vector<Module> list = Modules();
  const size_t room = bytes / sizeof(HMODULE);
  // Copies what fits, while *bytes_needed reports the full list: with ten modules and room for
  // four, four are stored and the size of ten is returned.
  for (size_t i = 0; i < list.size() && i < room; i++) modules[i] = list[i].base;
  *bytes_needed = static_cast<DWORD>(list.size() * sizeof(HMODULE));
  return TRUE;
}

DWORD GetModuleBaseNameW(HANDLE h, HMODULE module, char16_t* name, DWORD size) {
  if (name == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!IsSelf(h)) {
    if (GetLastError() != ERROR_INVALID_HANDLE) SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const std::vector<Module> list = Modules();
  const Module* found = nullptr;
  for (const auto& m : list)
    if (module == nullptr ? &m == &list[0] : m.base == module) found = &m;
  if (found == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  const size_t slash = found->name.rfind('/');
  const std::u16string base = Utf16(slash == std::string::npos ? found->name : found->name.substr(slash + 1));
  // One unit is kept for the terminator: with size 5, "libc.so.6" becomes "libc" and the result is
  // 4.
  const size_t n = base.size() < size - 1 ? base.size() : size - 1;
  std::memcpy(name, base.data(), n * sizeof(char16_t));
  name[n] = 0;
  return static_cast<DWORD>(n);
}

}  // namespace plat
