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

#endif
