// Tracked blocks still held when the library is unloaded are freed by the
// unload sweep. This program runs under LeakSanitizer: a block the sweep
// missed is reported at exit and fails the test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

}  // namespace
