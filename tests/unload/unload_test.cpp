// Tracked blocks still held when the library is unloaded are freed by the
// unload sweep. This program runs under LeakSanitizer: a block the sweep
// missed is reported at exit and fails the test.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using AllocFn = void* (*)(uint64_t, const char*);
using FreeFn = void (*)(void**);

TEST(Unload, TrackedBlocksAreSweptAtDlclose) {
  void* lib = dlopen(QVUTIL_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto heap_alloc = reinterpret_cast<AllocFn>(dlsym(lib, "_hbxAlloc"));
  auto fixed_alloc = reinterpret_cast<AllocFn>(dlsym(lib, "_hbxFixedAlloc"));
  auto heap_free = reinterpret_cast<FreeFn>(dlsym(lib, "_hbxFree"));
  ASSERT_TRUE(heap_alloc && fixed_alloc && heap_free);

  // Blocks kept, one freed by the host, the rest left to the sweep.
  void* freed = heap_alloc(100, "freed by host");
  ASSERT_NE(freed, nullptr);
  heap_free(&freed);
  EXPECT_EQ(freed, nullptr);
  for (int i = 0; i < 10; i++) {
    void* a = heap_alloc(1000 + static_cast<uint64_t>(i), "left to the sweep");
    void* b = fixed_alloc(5000, "fixed, left to the sweep");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a, 0xAB, 1000);
  }

  ASSERT_EQ(dlclose(lib), 0);
  // The library really went away (its destructor ran the sweep).
  EXPECT_EQ(dlopen(QVUTIL_SO_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr);
}

int ThreadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

// The threaded copy keeps its worker threads between calls; they must be
// gone before the library's code is unmapped. Runs in a child that ends with
// _exit: the platform's handle table stays allocated for the life of the
// process by design, which LeakSanitizer would report after a dlclose.
int CopyAndUnloadInChild() {
  const int before = ThreadCount();
  void* lib = dlopen(QVUTIL_SO_PATH, RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return 2;
  using CopyFn = void* (*)(void*, const void*, uint32_t, uint32_t, int32_t);
  using CompleteFn = int32_t (*)(void*);
  auto copy = reinterpret_cast<CopyFn>(dlsym(lib, "qvOSCopyMemoryThreaded"));
  auto complete = reinterpret_cast<CompleteFn>(dlsym(lib, "qvOSCopyMemoryThreadedComplete"));
  if (!copy || !complete) return 3;
  const uint32_t n = 32u << 20;
  std::vector<unsigned char> src(n, 0x5A), dst(n, 0);
  copy(dst.data(), src.data(), n, n, 1);
  complete(copy(dst.data(), src.data(), n, n, 0));
  if (std::memcmp(dst.data(), src.data(), n) != 0) return 4;
  if (ThreadCount() <= before) return 5;  // the workers did start
  if (dlclose(lib) != 0) return 6;
  if (dlopen(QVUTIL_SO_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) return 7;
  return ThreadCount() == before ? 0 : 8;
}

TEST(Unload, CopyWorkersEndAtDlclose) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(CopyAndUnloadInChild());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2 no load, 4 bytes differ, 5 no worker, 6-7 no unload, 8 workers left";
}

}  // namespace
