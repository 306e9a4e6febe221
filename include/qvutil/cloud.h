/* cloud family. */
#ifndef QVUTIL_CLOUD_H
#define QVUTIL_CLOUD_H

#include <stdbool.h>

#include "qvutil/types.h"

/* ---- S3 paths and credentials ---- */

/* Output sizes (terminator included) of qvOSAwsParse and qvOSAwsAccess. */
#define QVOS_AWS_HOST_SIZE 256
#define QVOS_AWS_BUCKET_SIZE 4096
#define QVOS_AWS_KEY_SIZE 4096
#define QVOS_AWS_CONTENT_TYPE_SIZE 64
#define QVOS_AWS_CREDENTIAL_SIZE 1512
#define QVOS_AWS_REGION_SIZE 256

/* True when the path belongs to the S3 back end: "s3://" and "glacier://"
 * paths and S3 web addresses, but not presigned addresses. */
QV_API bool qvOSUseAws(const char* path);
/* Takes an S3 path or web address apart into the endpoint host ("" for the
 * service's own), the bucket ("/" and its name), the key, the key's MIME
 * type and the credentials the path carries. Each output is a buffer of at
 * least the QVOS_AWS_*_SIZE above, or null; outputs the path does not give
 * are left as they are, and so is a part too long for its output (a key of
 * more than 1024 bytes). A path of none of the S3 forms changes nothing. */
QV_API void qvOSAwsParse(const char* path, char* host, char* bucket, char* key, char* content_type, char* access_key_id,
                         char* secret_key, char* session_token);
/* The credentials of a bucket (its name without a leading "/") from
 * "<bucket>.csv", else "rootkey.csv", in the configuration folder. The
 * outputs (QVOS_AWS_CREDENTIAL_SIZE, QVOS_AWS_CREDENTIAL_SIZE and
 * QVOS_AWS_REGION_SIZE bytes, or null) are emptied first. 1 when a file was
 * read, also one without the keys; 0 when none could be read. */
QV_API int32_t qvOSAwsAccess(char* access_key_id, char* secret_key, char* region, const char* bucket);

/* ---- Glacier archive and restore ---- */

/* With unrestored_only 0: 1 when the path is an object of an archive class
 * (GLACIER, DEEP_ARCHIVE); any "glacier://" path answers 1 without a
 * request. With unrestored_only set: 1 for such an object without a
 * finished restore. */
QV_API int32_t qvOSIsGlacierFile(const char* path, uint8_t unrestored_only);
/* 1 when the handle is an S3 object of an archive class; 0 for 0, -1 and
 * other kinds. */
QV_API int32_t qvOSIsGlacierHandle(int64_t handle);
/* Copies the object onto itself in the GLACIER class with its metadata
 * (part by part above 5 GB): 1 when it is in an archive class afterwards. */
QV_API int32_t qvOSArchiveToGlacier(const char* path);
QV_API int32_t qvOSArchiveHandleToGlacier(int64_t handle);
/* 1 when the whole object is readable: not archived, or restored (waiting
 * for the restore, see qvOSRestoreRange). */
QV_API int32_t qvOSRestoreFile(int64_t handle);
QV_API int32_t qvOSRestoreFileByName(const char* path);
/* Makes bytes first..last (both included; relative to the range start of a
 * handle opened with a byte range) readable, restoring at least 256 MiB
 * from first and waiting until the service reports the restore finished or
 * the time budget (S3GlacierRestoreTimeoutMs plus S3GlacierRestoreMsPerGB
 * per GiB) is spent. 1 when readable (and for handles that are not archived
 * S3 objects), 0 on failure, time-out, a refused restore or a first byte at
 * or past the end. */
QV_API int32_t qvOSRestoreRange(int64_t handle, uint64_t first, uint64_t last);

#endif
