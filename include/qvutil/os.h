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

/* ---- UUIDs and SMPTE 330M UMIDs ---- */
#ifndef __cplusplus
#include <uchar.h> /* char16_t */
#endif
/* The 16-byte identifier in the Windows in-memory layout. */
#ifndef QV_GUID_DEFINED
#define QV_GUID_DEFINED
typedef struct GUID {
  uint32_t Data1;   /* time_low */
  uint16_t Data2;   /* time_mid */
  uint16_t Data3;   /* time_hi_and_version */
  uint8_t Data4[8]; /* clock_seq_hi_and_reserved, clock_seq_low, node[6] */
} GUID;
#endif

/* A time-based (version 1) UUID: 60-bit time in 100-ns units since
 * 1582-10-15, strictly increasing within the process; a random clock
 * sequence per UUID and a random multicast node per process. Safe to call
 * from any thread. 1, or 0 for a null pointer. */
QV_API int32_t qvOSMakeGUID(GUID* out);
/* A 32-byte basic UMID: universal label 06 0A 2B 34 01 01 01 05 01 01 0F 20,
 * length 0x13, instance 00 00 00, then the material number: a new UUID, or
 * the 16 bytes given. 1, or 0 for a null pointer. */
QV_API int32_t qvOSGenerateUMID330(uint8_t out[32]);
QV_API int32_t qvOSSetUMID330(uint8_t out[32], const uint8_t material[16]);
/* Text regroupings; digits are neither checked nor case-changed. Each stops
 * at the input's terminator and always terminates its output (an empty
 * output for a null input); `out` must hold the whole form:
 * ConvertToMob: GUID text "{8-4-4-4-12}" to short mob text 16-12-4 (35);
 * ConvertToMobFULL: 64-digit UMID hex text to full mob text 26-6-16-12-4 (69);
 * the W forms write the same in 16-bit characters;
 * ConvertToUMID: short mob text back to GUID text (39);
 * ConvertToUUID: full mob text (optionally braced) to the GUID text of its
 * material number (39). */
QV_API void qvOSUMIDConvertToMob(char* out, const char* guid_text);
QV_API void qvOSUMIDConvertToMobW(char16_t* out, const char* guid_text);
QV_API void qvOSUMIDConvertToMobFULL(char* out, const char* umid_hex);
QV_API void qvOSUMIDConvertToMobFULLW(char16_t* out, const char* umid_hex);
QV_API void qvOSUMIDConvertToUMID(char* out, const char* mob_text);
QV_API void qvOSUMIDConvertToUUID(char* out, const char* full_mob_text);

#endif
