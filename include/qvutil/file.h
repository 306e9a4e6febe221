/* file family. */
#ifndef QVUTIL_FILE_H
#define QVUTIL_FILE_H

#include "qvutil/types.h"

/* ---- folder enumeration ----
 * qvOSFindFirstFile, then qvOSFindNextFile until it answers 0, then
 * qvOSFindClose; one thread at a time per handle. Local patterns match
 * case-insensitively ("*" and "?"; "*.*" means "*") and entries arrive
 * sorted by name, case-insensitively. Both separators are accepted; "/" is
 * the local one. */

#ifndef QV_FILETIME_DEFINED
#define QV_FILETIME_DEFINED
/* 100-ns units since 1601-01-01 UTC, as two 32-bit halves. */
typedef struct QV_FILETIME {
  uint32_t low;
  uint32_t high;
} QV_FILETIME;
#endif

/* Laid out like the Windows ANSI find-data record (320 bytes), with a
 * UTF-8 name. Attributes: 0x1 read-only, 0x2 hidden, 0x10 folder, 0x80
 * normal, 0x400 symbolic link (reserved0 then holds 0xA000000C). */
typedef struct FindFileData {
  uint32_t dwFileAttributes;
  QV_FILETIME ftCreationTime;
  QV_FILETIME ftLastAccessTime;
  QV_FILETIME ftLastWriteTime;
  uint32_t nFileSizeHigh;
  uint32_t nFileSizeLow;
  uint32_t dwReserved0;
  uint32_t dwReserved1;
  char cFileName[260];
  char cAlternateFileName[14];
} FindFileData;

/* The handle with the first entry in data, or -1: last error 3 for a null
 * path or a missing folder, 87 for null data, 2 when nothing matches, 206
 * for a path that is too long, else the system's code (reported). */
QV_API int64_t qvOSFindFirstFile(const char* path, FindFileData* data);
/* 1 with the next entry; 0 at the end (last error 18) or on failure. */
QV_API int32_t qvOSFindNextFile(int64_t handle, FindFileData* data);
/* Nonzero on success; 0 for a null handle, -1 or an unknown kind. */
QV_API int32_t qvOSFindClose(int64_t handle);
/* "/" for local and cloud handles; null for a null handle or -1. */
QV_API const char* qvOSFindGetSeparator(int64_t handle);
/* Files (not folders) directly in the folder; 0 on any failure. */
QV_API uint64_t qvOSFileCount(const char* folder);

/* Called per entry of qvOSRecurseDirectory with the entry's path (a folder's
 * ends with "/") and attributes: 0 goes on, QV_RECURSE_SKIP for a folder
 * keeps the walk out of it, any other value stops the walk and becomes its
 * result. */
typedef uint32_t (*RecurseDirectoryCallback)(uint64_t context, const char* path, uint32_t attributes);
#define QV_RECURSE_SKIP 0x10000000u
#define QV_RECURSE_SUBFOLDERS 0x1u     /* descend into sub-folders */
#define QV_RECURSE_FOLDERS 0x1000u     /* call back for folders before descending */
#define QV_RECURSE_NO_FILES 0x8000u    /* no call back for files */
#define QV_RECURSE_KEEP_GOING 0x10000u /* report folder errors, go on, answer the first */
/* Walks a folder tree. Symbolic links are reported but never descended
 * into. 0xFFFFFFFF for bad arguments or a root that is not a folder. */
QV_API uint32_t qvOSRecurseDirectory(uint64_t context, const char* root, RecurseDirectoryCallback callback,
                                     uint32_t flags);

#endif
