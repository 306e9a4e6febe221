#include "runtime/heap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/last_error.h"
#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

TEST(Heap, QVFreeOfNullDoesNothingAndWritesNothing) {
  qvtest::DebugCapture capture;
  QVFree(nullptr);
  EXPECT_TRUE(capture.messages().empty());
  void* p = QVAlloc(16);
  ASSERT_NE(p, nullptr);
  p = QVReAlloc(p, 4096);
  ASSERT_NE(p, nullptr);
  QVFree(p);
}

TEST(Heap, RequestsAbove4GiBAreRefusedNotShortened) {
  qvtest::DebugCapture capture;
  for (uint64_t size : {uint64_t{1} << 32, (uint64_t{1} << 32) + 16, UINT64_MAX}) {
    EXPECT_EQ(_hbxAlloc(size, "huge"), nullptr) << size;
    EXPECT_EQ(_hbxFixedAlloc(size, "huge"), nullptr) << size;
    EXPECT_EQ(plat::GetLastError(), 8u);
  }
  EXPECT_NE(capture.text().find("Error allocating 4294967296 bytes"), std::string::npos);
}

TEST(Heap, TrackedBlocksFreeOnlyThroughTheirOwnList) {
  void* heap = _hbxAlloc(100, "heap");
  void* fixed = _hbxFixedAlloc(100, "fixed");
  ASSERT_NE(heap, nullptr);
  ASSERT_NE(fixed, nullptr);
  const unsigned char* f = static_cast<unsigned char*>(fixed);
  for (int i = 0; i < 100; i++) ASSERT_EQ(f[i], 0) << "fixed blocks are zero-filled";

  // Crossed frees find no record and leave the variables alone.
  void* h = heap;
  void* x = fixed;
  _hbxFixedFree(&h);
  _hbxFree(&x);
  EXPECT_EQ(h, heap);
  EXPECT_EQ(x, fixed);

  _hbxFree(&h);
  _hbxFixedFree(&x);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(x, nullptr);
  // Freeing again through the same variable is harmless.
  _hbxFree(&h);
  _hbxFixedFree(&x);
  // An unknown pointer is ignored and kept.
  int local;
  void* unknown = &local;
  _hbxFree(&unknown);
  EXPECT_EQ(unknown, &local);
  _hbxFree(nullptr);
}

TEST(Heap, TagsAreCutAt64CharactersWithoutTerminator) {
  const std::string long_tag(70, 't');
  struct Case {
    std::string tag;
    std::string stored;
    bool terminated;
  } cases[] = {{"short", "short", true},
               {std::string(63, 'a'), std::string(63, 'a'), true},
               {std::string(64, 'b'), std::string(64, 'b'), false},
               {long_tag, long_tag.substr(0, 64), false}};
  for (const Case& c : cases) {
    void* p = _hbxAlloc(8, c.tag.c_str());
    ASSERT_NE(p, nullptr);
    const char* tag = MemTrackTagOf(p);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(std::string(tag, c.stored.size()), c.stored);
    if (c.terminated)
      EXPECT_EQ(tag[c.stored.size()], '\0');
    else
      EXPECT_EQ(strnlen(tag, 64), 64u);
    _hbxFree(&p);
  }
  EXPECT_EQ(MemTrackTagOf(nullptr), nullptr);
}

}  // namespace
