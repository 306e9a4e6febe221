/* Heap allocation and allocation tracking. */
#ifndef QVUTIL_MEMORY_H
#define QVUTIL_MEMORY_H

#include "qvutil/types.h"

/* Buffers the library hands to callers come from QVAlloc and are released
 * with QVFree. */
QV_API void* QVAlloc(uint32_t size);
QV_API void QVFree(void* block);
QV_API void* QVReAlloc(void* block, uint32_t size);

/* Tracked blocks: recorded with their size and a tag, and freed when the
 * library unloads if the host has not freed them. Sizes above 4 GiB - 1 are
 * refused (null). The free functions take the address of the caller's
 * pointer and clear it; an unknown pointer is ignored. */
QV_API void* _hbxAlloc(uint64_t size, const char* tag);
QV_API void* _hbxFixedAlloc(uint64_t size, const char* tag);
QV_API void _hbxFree(void** block);
QV_API void _hbxFixedFree(void** block);

/* ---- processor features ---- */
/* The processor feature word, computed once at load. */
QV_API uint32_t CPUFeatureFlags(void);

/* ---- copies, fills, zeroing ---- */
/* All sizes are byte counts. */
QV_API void CopyMemoryFast(void* dst, const void* src, uint32_t n);
QV_API void qvOSCopyMemory(void* dst, const void* src, uint32_t n);
/* Copy at most `capacity` bytes, reporting when n exceeds it. */
QV_API void qvOSCopyMemorySafe(void* dst, const void* src, uint32_t n, uint32_t capacity);
QV_API void qvOSCopyMemorySafeFast(void* dst, const void* src, uint32_t n, uint32_t capacity);
/* Copies `rows` rows of min(dst_pitch, src_pitch) bytes. */
QV_API void qvOSCopyWithPitch(void* dst, uint32_t dst_pitch, const void* src, uint32_t src_pitch, uint32_t rows);
/* Copies of 1 MiB or more are split over worker threads. Never writes past
 * dst + capacity. With wait == 0 the copy runs on after the call returns
 * and the answer is a control block to pass to
 * qvOSCopyMemoryThreadedComplete, which waits for every worker and frees
 * it; otherwise (and for small copies, made at once) the answer is null. */
QV_API void* qvOSCopyMemoryThreaded(void* dst, const void* src, uint32_t n, uint32_t capacity, int32_t wait);
QV_API int32_t qvOSCopyMemoryThreadedComplete(void* block);
/* Fills n / 4 32-bit words with value. The last n % 4 bytes are NOT
 * written: callers pass a multiple of 4 or fill the tail themselves. */
QV_API void SetMemoryFast(void* dst, uint32_t value, uint32_t n);
QV_API void qvOSSetMemorySafe(void* dst, uint32_t value, uint32_t n, uint32_t capacity);
QV_API void ZeroMemoryFast(void* dst, uint32_t n);
QV_API void qvOSZeroMemory(void* dst, uint32_t n);
QV_API void qvOSZeroMemorySafe(void* dst, uint32_t n, uint32_t capacity);

/* ---- byte order ---- */
/* Reverse the bytes of `count` 16-, 32- or 64-bit elements from src into
 * dst; dst == src converts in place. */
QV_API void EndianConvertWord(void* dst, const void* src, uint32_t count);
QV_API void EndianConvertDword(void* dst, const void* src, uint32_t count);
QV_API void EndianConvertQword(void* dst, const void* src, uint32_t count);

#endif
