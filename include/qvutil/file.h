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

/* ---- fast copy, extraction and verification ----
 * The copy goes to a new file beside the destination and takes its name
 * only when complete, so a failed copy never stands under that name and an
 * existing destination survives a failure. A destination that is the source
 * itself under any name (another spelling, a hard or symbolic link) is
 * refused and left alone.
 *
 * qvOSCopyFileFast flags: bits 0-3 the chunk size of the library's own copy
 * (0 and 4: 1 MiB, 1: 64 KiB, 2: 128 KiB, 3: 512 KiB, 5: 4 MiB, 6: 8 MiB,
 * 7-15: 16 MiB); QV_COPY_OWN forces the library's own copy and, with a
 * nonzero *bytes on entry, copies exactly that many bytes of a local
 * source; QV_COPY_FAIL_IF_EXISTS refuses an existing destination (else it
 * is replaced); bits 28-31 when QV_COPY_OWN is clear: 0 the library's own
 * copy (direct I/O through two buffers), 1 the system copy, 2 the system
 * copy answering 0 whatever it gives; other values are refused (last error
 * 87). Answers 0, or the system error code of the failed step, or
 * 0xFFFFFFFF. bytes, milliseconds and per_mille may be null; per_mille
 * reaches 1000 only on success. */
#define QV_COPY_OWN 0x100000u
#define QV_COPY_FAIL_IF_EXISTS 0x1000000u
QV_API uint32_t qvOSCopyFileFast(const char* source, const char* dest, uint32_t flags, uint64_t* bytes,
                                 uint64_t* milliseconds, uint32_t* per_mille);
/* Copies length bytes of any file the file layer opens, from source_offset,
 * into a new destination at dest_offset; only QV_COPY_FAIL_IF_EXISTS of the
 * flags is used. 1 on success, 0 on failure (a source that ends early
 * included). */
QV_API int32_t qvOSExtractFileFast(const char* source, const char* dest, uint32_t flags, uint64_t source_offset,
                                   uint64_t length, uint64_t dest_offset, uint64_t* bytes, uint64_t* milliseconds,
                                   uint32_t* per_mille);
/* Compares two files block by block. */
#define QV_VERIFY_SIZES_DIFFER 0x80001001u
#define QV_VERIFY_FIRST_NOT_OPENED 0x80001002u
#define QV_VERIFY_SECOND_NOT_OPENED 0x80001004u
#define QV_VERIFY_FIRST_EMPTY 0x80001005u
#define QV_VERIFY_SECOND_EMPTY 0x80001006u
#define QV_VERIFY_NO_MEMORY 0x80001007u
#define QV_VERIFY_CONTENT_DIFFERS 0x80001008u
#define QV_VERIFY_READ_FAILED 0x80001009u /* the last error holds the read's code */
/* 0 for the same size and content, else one of the codes above. */
QV_API uint32_t qvOSVerifyFile(const char* first, const char* second);

/* ---- numbered backups and MIME types ----
 * Backups are named "<base>.NNN.<ext>", 000 the newest; those of ".edl" and
 * ".log" files lie in a private per-user folder of the temporary folder. */
QV_API int32_t GetFileBackups(char* path, uint32_t size, uint32_t number);
QV_API int32_t MakeFileBackups(const char* path, uint32_t count);
/* The media type of a name's extension (any letter case); "application/xml"
 * when the table has none. Never null. */
QV_API const char* qvGetMimeType(const char* name);

/* ==== file handles: open, read, write, seek, close ====
 * A handle is the address of the library's file record as a 64-bit value;
 * -1 means failure. Local paths, "mem://" memory files (each open makes a
 * new empty file) and the remote schemes share the one handle type. A path
 * may select a byte range with the query parameters "qvosfileoffset" and
 * "qvosfilelength" (read opens of existing objects only); positions and
 * sizes on such a handle are relative to the range start. Share modes are
 * kept but not enforced between processes. A handle is used by one thread
 * at a time. */
#define QV_GENERIC_READ 0x80000000u
#define QV_GENERIC_WRITE 0x40000000u
#define QV_FILE_SHARE_READ 0x1u
#define QV_FILE_SHARE_WRITE 0x2u
#define QV_FILE_SHARE_DELETE 0x4u
#define QV_CREATE_NEW 1u
#define QV_CREATE_ALWAYS 2u
#define QV_OPEN_EXISTING 3u
#define QV_OPEN_ALWAYS 4u
#define QV_TRUNCATE_EXISTING 5u
#define QV_FILE_ATTRIBUTE_READONLY 0x1u
#define QV_FILE_ATTRIBUTE_NORMAL 0x80u
#define QV_FILE_FLAG_WRITE_THROUGH 0x80000000u
#define QV_FILE_FLAG_OVERLAPPED 0x40000000u
#define QV_FILE_FLAG_NO_BUFFERING 0x20000000u
#define QV_FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define QV_FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define QV_FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define QV_FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
/* A local open fails at once instead of waiting out FileWaitTimeout. */
#define QVOS_FILE_NO_WAIT 0x10000u
#define QV_FILE_BEGIN 0u
#define QV_FILE_CURRENT 1u
#define QV_FILE_END 2u
#define QV_INVALID_FILE_HANDLE ((int64_t)-1)

/* The Windows OVERLAPPED layout. Every read and write completes before it
 * returns: Internal is 0 (259 means pending), InternalHigh the bytes moved,
 * Offset and OffsetHigh the 64-bit file offset of the transfer. */
typedef struct QV_OVERLAPPED {
  uintptr_t Internal;
  uintptr_t InternalHigh;
  uint32_t Offset;
  uint32_t OffsetHigh;
  void* hEvent;
} QV_OVERLAPPED;

/* access, share, disposition and flags as for the Windows file-creation
 * call; security is kept as given; template_file is not used. */
QV_API int64_t qvOSCreateFile(const char* path, uint32_t access, uint32_t share, void* security, uint32_t disposition,
                              uint32_t flags, int64_t template_file);
QV_API int64_t qvOSCreateFileW(const char16_t* path, uint32_t access, uint32_t share, void* security,
                               uint32_t disposition, uint32_t flags, int64_t template_file);
/* 1 when the file closed cleanly (a cloud object is then stored); 0 with the
 * last error when the close failed, and for the handles 0 and -1. The
 * handle is released either way. */
QV_API int32_t qvOSCloseFile(int64_t handle);
QV_API bool qvOSCanSeekFile(int64_t handle);
/* 1 or 0. A local read or write moves the whole count unless the file ends
 * (or the disk fills). */
QV_API int32_t qvOSReadFile(int64_t handle, void* buffer, uint32_t count, uint32_t* bytes_read,
                            QV_OVERLAPPED* overlapped);
/* extra: the QV_OVERLAPPED of a local write, the verb ("POST", "PATCH",
 * else PUT) of an HTTP write. 1 or 0; an S3 write answers the count. */
QV_API int32_t qvOSWriteFile(int64_t handle, const void* buffer, uint32_t count, uint32_t* bytes_written,
                             const void* extra);
/* A negative offset means the end. The new position, or -1. */
QV_API int64_t qvOSSeek(int64_t handle, int64_t offset);
QV_API int64_t qvOSSeekEnd(int64_t handle);
QV_API uint32_t qvOSSetFilePointer(int64_t handle, int32_t low, int32_t* high, uint32_t method);
QV_API int32_t qvOSSetFilePointerEx(int64_t handle, int64_t distance, uint64_t* new_position, uint32_t method);
QV_API int64_t qvOSTell(int64_t handle);
QV_API bool qvOSfeof(int64_t handle);
QV_API int32_t qvOSSetEndOfFile(int64_t handle);
QV_API int32_t qvOSFlushFileBuffers(int64_t handle);
QV_API uint32_t qvOSGetFileSize(int64_t handle, uint32_t* high);
QV_API int32_t qvOSGetFileSizeEx(int64_t handle, uint64_t* size);
QV_API int32_t qvOSGetOverlappedResult(int64_t handle, QV_OVERLAPPED* overlapped, uint32_t* bytes, int32_t wait);
QV_API bool qvOSHasOverlappedIoCompleted(const QV_OVERLAPPED* overlapped);
QV_API uint32_t qvOSGetLastError(void);
QV_API uint32_t qvOSSetLastError(uint32_t code);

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

/* ---- media companion files ----
 * Audio files beside a clip share its name, optionally marked by a channel
 * suffix before ".wav", ".aif" or ".aiff" (clip.a12.wav, clip.A1.wav ...).
 * Extension lists are extensions with their dots, concatenated
 * (".mov.a12.a34"), in buffers of 4096 bytes. */

/* Appends the extension of every file in the path's folder whose name
 * equals the path's (any letter case) to list; a channel suffix counts as
 * the extension. A ".rtin" path named "<clip>A" becomes "<clip>.rtin" when
 * that file exists. An entry that would not fit is left out (last error
 * 34). 1, or 0 for a null argument (last error 87). */
QV_API int32_t FindFileExtensions(char* path, char* list);
/* Gives path (4096 bytes) the video or image extension found in list (mp4
 * only when no other is listed), else the audio extension the list begins
 * with; an audio path loses its channel suffix. Without a choice the path
 * stays as it was and "Cant find ext" is reported. The list keeps its text;
 * FindFileExtensions appends to it when it begins with ".rtin", or when it
 * is empty. 1; 0 for a null argument (last error 87) or a path that would
 * not fit (left as it was, last error 34). */
QV_API int32_t ChooseVideoExtension(char* path, char* list);
/* The audio files (extension audio_ext) beside a video: 8 for the clip's
 * own name, 4 for ".aa", otherwise a mask of the channel files found. out
 * (4096 bytes, may be null) receives the clip's path without extension, or
 * its folder when only channel files named audio12... lie there. 0 for null
 * arguments. */
QV_API uint32_t FindAudioForVideo(const char* video, const char* audio_ext, char* out);
/* ---- numbered file sequences ----
 * A numbered name is a base, a run of at most 10 decimal digits and an
 * extension (clip0001.dpx); in a pattern the run may be written with '*' and
 * '?'. Numbers stop at 0x7FFFFFFF. Base and name buffers hold 256 bytes,
 * paths 4096. */
/* The name's base into base, the run's length into digits (may be null);
 * answers the number, 0 when there is none. */
QV_API uint32_t GetBaseName(const char* path, char* base, uint32_t* digits);
/* Appends number (as a signed value, '0'-padded to width) and the source's
 * extension to name; width 0 copies the source instead. A result that does
 * not fit empties name (last error 34). */
QV_API void MakeNumberedFileName(const char* source, char* name, uint32_t width, uint32_t number);
/* Counts the files matching the pattern whose names are as long as the
 * first one's; with lowest given, stores their lowest number (0xFFFFFFFF
 * when none) and answers the count plus that number. digits (may be null)
 * receives the first name's run length. */
QV_API uint32_t FindFilesNumber(const char* pattern, uint32_t* lowest, uint32_t* digits);
/* Counts the numbered files of the pattern's sequence in its folder (same
 * base in any letter case, same extension) and writes the path of the one
 * with the lowest number into path; last error 22 for a null path, 34 for a
 * path that does not fit. */
QV_API uint32_t FindFistFilesNumber(const char* pattern, char* path);

/* ---- HLS playlists and segment manifests as one virtual file ----
 * The path names an HLS media playlist (it contains ".m3u8" or ".M3U8") or
 * a JSON manifest: an array of objects whose "url" (or "s3_uri") values
 * address the segments and whose "timerange" gives their time. Names are
 * resolved against the list's folder, or for a list read from the network
 * against its address (RFC 3986); a network list names network objects
 * only. A manifest is followed while it grows until it has been idle for
 * 30 s. The handle (-1 on failure: last error 22 for an empty path, 27 for
 * a list above 16 MiB) is used by one thread at a time. */
QV_API int64_t qvOSOpenM3U8(const char* path);
/* 1 with the bytes delivered, also 0 bytes at the end; 0 when nothing could
 * be delivered (a failed segment, or 30 s without the segment a followed
 * manifest was expected to add). */
QV_API int32_t qvOSReadM3U8(int64_t handle, void* buffer, uint32_t count, uint32_t* bytes_read);
/* Sets the position unchecked; answers it. 0 for a null handle or -1. */
QV_API uint64_t qvOSSeekM3U8(int64_t handle, uint64_t position);
QV_API uint64_t qvOSTellM3U8(int64_t handle);
/* The bytes of the segments known so far. */
QV_API uint64_t qvOSFileSizeM3U8(int64_t handle);
/* Moves to the start of the segment that holds the time (seconds) and
 * gives the time's offset into it; answers the position (unchanged when no
 * segment holds the time). */
QV_API uint64_t qvOSFindNearestM3U8(int64_t handle, double time, double* offset);
/* The total duration times numerator / denominator, truncated. */
QV_API uint64_t qvOSLengthM3U8(int64_t handle, uint32_t numerator, uint32_t denominator);
/* Stops the manifest follower and releases everything; 0. */
QV_API int32_t qvOSCloseM3U8(int64_t handle);

/* ==== line, formatted and whole-file helpers ====
 * They use only the handle calls above, so they serve every kind of file. */
#include <stdio.h>
#include <sys/types.h>
/* The next line of the handle's text without its line end (LF, CR LF or a
 * lone CR), at most size - 1 bytes; a longer line comes in pieces. The
 * buffer, or null at the end or on failure. On a handle without a position
 * (a pipe) the line is read byte by byte and ends at a line feed. */
QV_API char* qvOSfgets(char* buffer, uint32_t size, int64_t handle);
/* Bytes written. */
QV_API int32_t qvOSfprintf(int64_t handle, const char* format, ...) QV_PRINTF(2, 3);
/* 1, or -1 when the write fails. */
QV_API int32_t qvOSfputc(int32_t c, int64_t handle);
QV_API int32_t qvOSfputs(const char* text, int64_t handle);
/* size: in the buffer's size, out the bytes read (0 when the file cannot be
 * opened). Answers the bytes read. */
QV_API uint32_t qvOSLoadBuffer(const char* path, void* buffer, uint32_t* size);
/* Replaces the file: the bytes written, 0 on failure. */
QV_API uint32_t qvOSSaveBuffer(const char* path, const void* buffer, uint32_t size);
/* 0; -1 when the file cannot be made or the write or close fails; -2 when
 * fewer bytes than size were written. */
QV_API int32_t DumpFileBin(const char* path, const void* buffer, uint32_t size);
/* 0 when the file cannot be opened (a missing local file fails at once). */
QV_API uint64_t qvOSGetFileSizeName(const char* path);
/* getline: the library exports the POSIX line reader under its POSIX name
 * and signature (declared by <stdio.h>; a process that loads the library may
 * bind its calls of the C library's getline to this one): characters stored
 * (line feed included), or -1. A null *line gets a block of 128 bytes; a
 * full block grows by 128 bytes (realloc), so it must come from malloc. On -1
 * *line and *size stay a valid block and its size. */

#endif
