/* Base types, export macros and the records hosts embed. */
#ifndef QVUTIL_TYPES_H
#define QVUTIL_TYPES_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QV_EXTERN_C extern "C"
#else
#define QV_EXTERN_C
#endif

/* Plain C exports. */
#define QV_API QV_EXTERN_C __attribute__((visibility("default")))
/* Exports with C++ linkage (they take or return standard library types). */
#define QV_CXX_API __attribute__((visibility("default")))
/* printf-style checking: format string argument f, first variadic a. */
#define QV_PRINTF(f, a) __attribute__((format(printf, f, a)))

/* A critical section: a re-entrant lock. Hosts own the storage; it is made
 * and destroyed by the library's critical-section functions. The mutex is
 * a plain one, taken once per outermost entry; owner and recursion count
 * the holder's nested entries. magic is non-zero only while the section is
 * initialised, so that entering a deleted or never-made section is refused
 * instead of corrupting memory. */
typedef struct QV_CRITICAL_SECTION {
  pthread_mutex_t mutex;
  uintptr_t owner; /* the holding thread, 0 when free */
  uint32_t recursion;
  uint32_t magic;
  uint32_t spin_count;
} QV_CRITICAL_SECTION;

#endif
