/* file family. */
#ifndef QVUTIL_FILE_H
#define QVUTIL_FILE_H

#include "qvutil/types.h"

#ifndef __cplusplus
#include <stdbool.h>
#include <uchar.h>
#endif

/* ---- path forms and scheme tests ----
 * Paths are UTF-8 and may use either separator. Every scheme test compares
 * its prefixes in any letter case. */
QV_API bool qvOSFUseCurl(const char* path);
QV_API bool qvOSIsNetworkFile(const char* path);
QV_API bool qvOSIsNetworkStream(const char* path);
QV_API bool qvOSIsNetworkSource(const char* path);
/* Remote addresses get slashes, "file://" addresses become local paths
 * (a "file:///" address without a drive keeps one leading separator), other
 * paths get backslashes. Answers 0. */
QV_API int32_t qvOSFixSeparators(char* path);
QV_API int32_t qvOSFixHTTPSeparators(char* path);
QV_API int32_t qvOSFixSeparatorsW(char16_t* path);
QV_API char* FixPathName(char* path);
/* Makes a name legal for the file system; bit 0 of flags turns bytes
 * 0x80-0xFF into spaces. Answers 0. */
QV_API int32_t qvOSLegalizePath(char* path, uint32_t flags);

/* ---- file-system queries and changes ----
 * Local attributes: 0x10 directory, 0x1 read-only (owner write bit clear),
 * 0x2 hidden (name begins with '.'), 0x80 none of these. */
QV_API bool qvOSFileExists(const char* path);
QV_API uint32_t qvOSGetFileAttributes(const char* path);
QV_API bool qvOSFileIsDir(const char* path);
QV_API bool qvOSFileIsHidden(const char* path);
QV_API bool qvOSFileIsSystem(const char* path);
QV_API bool qvOSFileIsReadOnly(const char* path);
/* flag 1 sets, 0 clears: 1 changed, 0 nothing to change, -1 remote, empty
 * or failed. */
QV_API int32_t qvOSSetFileReadOnly(const char* path, uint8_t flag);
QV_API int32_t qvOSFileIsInArchive(void);
QV_API int32_t qvOSFileNameIsInArchive(const char* path);
/* FILETIME values (100 ns since 1601-01-01 UTC); 0 when unavailable. */
QV_API uint64_t qvOSFileTimeAccessed(const char* path);
QV_API uint64_t qvOSFileTimeCreated(const char* path);
QV_API uint64_t qvOSFileTimeModified(const char* path);
/* 1 when the process may read or write the path, else a system error code. */
QV_API uint32_t qvOSGetFileSecurity(const char* path);
/* There are no version resources on Linux: always 0. */
QV_API int32_t qvOSGetFileVersion(const char* name, uint32_t* version_ls, uint32_t* version_ms);
/* Nonzero on success, 0 on failure, -1 for transfer-library paths. */
QV_API int32_t qvOSDeleteFile(const char* path);
/* Never replaces an existing target: 0, -1 on failure, -2 empty new path. */
QV_API int32_t qvOSRenameFile(const char* old_path, const char* new_path);
/* 0 (last error cleared), a system error code, or -1 for remote or empty
 * paths. mode is not used. */
QV_API int32_t qvOSMakeDir(const char* path, int32_t mode);
QV_API int32_t qvOSRemoveDirectory(const char* path);
/* Never follows a symbolic link out of the tree: links are removed. */
QV_API int32_t qvOSRemoveDirectoryRecursive(const char* path);
QV_API int32_t qvOSChangeDir(const char* path);
/* out holds at least 4096 bytes. */
QV_API int32_t qvOSGetCWD(char* out);
/* 0 unknown, 1 no such path, 3 local, 4 network, 5 optical, 6 RAM disk. */
QV_API uint32_t qvOSGetDriveType(const char* path);
/* Forms "<path>/<prefix, 3 bytes><hex>.TMP" into out (260 bytes); with
 * unique 0 a new empty file is created. The number used, 0 on failure. */
QV_API uint32_t qvOSGetTempFileName(const char* path, const char* prefix, uint32_t unique, char* out);
/* The temporary folder with a trailing separator; its length, or the size
 * needed (terminator included) when size is too small. */
QV_API uint32_t qvOSGetTempPath(uint32_t size, char* out);
/* out holds at least 8191 bytes. */
QV_API int32_t qvOsGetCommandLine(char* out);
QV_API int32_t qvOSGetFilenameFromHandle(int64_t handle);

/* ---- known folders ----
 * out holds at least 4096 bytes; folders end with a separator. */
QV_API int32_t qvOSGetConfigDir(char* out, uint8_t skip_first_source);
QV_API int32_t qvOSGetHomeDir(char* out);
QV_API int32_t qvOSGetAppDir(char* out);
QV_API int32_t qvOSGetDynaLibDir(char* out);
QV_API int32_t qvOSGetHTTPDDir(char* out);
QV_API int32_t qvOSGetDocumentsDir(char* out);
QV_API int32_t qvOSGetMoviesDir(char* out);
QV_API int32_t qvOSGetMusicDir(char* out);
QV_API int32_t qvOSGetPicturesDir(char* out);

/* ---- path splitting and building ----
 * Paths hold at most 4095 bytes, names and extensions 255; a part that does
 * not fit sets the last error 34. */
QV_API void qvOSSplitPath(const char* path, char* drive, char* dir, char* name, char* ext);
QV_API int32_t qvOSMakePath(char* out, const char* drive, const char* dir, const char* name, const char* ext);
/* Lexical: "." and ".." are resolved without asking the file system. */
QV_API char* qvOSFullPath(char* out, const char* path, size_t size);
/* folder holds 4096 bytes; a result that does not fit leaves it unchanged
 * with last error 34. */
QV_API char* MergePath(char* folder, const char* name);
QV_API const char* SplitPathExt(const char* path);
/* out holds 4096 bytes. */
QV_API char* SplitPathRoot(char* out, const char* path);
/* name holds 4096 bytes. */
QV_API int32_t BuildFileName(char* name, uint32_t number, const char* ext);
QV_API int32_t ChangeFileExtension(char* path, const char* ext);
QV_API int32_t ExtractFileExtension(const char* name, char* out);
QV_API bool CheckFileExtension(const char* name, const char* ext);
QV_API bool CheckFileExtensions(const char* path, const char* list);
QV_API bool CheckFileName(const char* name, const char* list);
QV_API int32_t MakeDirStructure(const char* path);

/* ---- copy and move ----
 * Both keep the mode and times; neither replaces an existing target unless
 * fail_if_exists is 0. Nonzero on success. */
QV_API int32_t qvOSCopyFile(const char* source, const char* dest, int32_t fail_if_exists);
QV_API int32_t qvOSMoveFile(const char* source, const char* dest);

/* ---- numbered backups and MIME types ----
 * Backups are named "<base>.NNN.<ext>", 000 the newest; those of ".edl" and
 * ".log" files lie in a private per-user folder of the temporary folder. */
QV_API int32_t GetFileBackups(char* path, uint32_t size, uint32_t number);
QV_API int32_t MakeFileBackups(const char* path, uint32_t count);
/* The media type of a name's extension (any letter case); "application/xml"
 * when the table has none. Never null. */
QV_API const char* qvGetMimeType(const char* name);

#endif
