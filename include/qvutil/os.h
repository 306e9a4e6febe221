/* Operating-system services: clocks, events, compression. */
#ifndef QVUTIL_OS_H
#define QVUTIL_OS_H

#include "qvutil/types.h"

/* ---- clocks ---- */
QV_API int64_t qvOSGetMs(void);

/* ---- compression (zlib) ---- */
/* compressBound of len; 0 for a negative len (2 GiB or more). */
QV_API uint32_t qvOSCalcCompressedLen(int32_t len);
/* zlib format at the default level. The compressed length, or -1 for null
 * buffers, lengths above 0xFFFFFFFF or a destination that is too small. */
QV_API int64_t qvOSCompress(const void* src, uint64_t src_len, void* dst, uint64_t dst_cap);
/* Inflates zlib or gzip data (detected from the header). Returns the number
 * of bytes produced; -1 bad arguments; 0 inflate set-up failed; -4 the
 * destination is too small or memory ran out; -3 corrupt data (or the
 * negated number of bytes produced before the corruption); -5 the input
 * ended before the end of the stream (truncated data). */
QV_API int64_t qvOSUncompress(const void* src, uint64_t src_len, void* dst, uint64_t dst_cap);

/* ---- events ---- */
#define QV_WAIT_OBJECT_0 0u
#define QV_WAIT_TIMEOUT 0x102u
#define QV_WAIT_FAILED 0xFFFFFFFFu
#define QV_INFINITE 0xFFFFFFFFu

/* Named events live in a process-local namespace; creating an existing name
 * opens it and sets the last error 183. */
QV_API void* qvOSCreateEvent(void* security, int32_t manual_reset, int32_t initial_state, const char* name);
QV_API void* qvOSOpenEvent(uint32_t access, int32_t inherit, const char* name);
QV_API int32_t qvOSSetEvent(void* event);
QV_API int32_t qvOSResetEvent(void* event);
QV_API int32_t qvOSPulseEvent(void* event);
QV_API uint32_t qvOSWaitForEvent(void* handle, uint32_t timeout_ms);
/* At most 64 handles; a wait-all takes every object at once or none. */
QV_API uint32_t qvOSWaitForMultipleEvents(uint32_t count, void* const* handles, int32_t wait_all, uint32_t timeout_ms);
QV_API int32_t qvOSCloseEvent(void* handle);

#endif
