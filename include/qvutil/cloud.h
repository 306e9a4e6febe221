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

/* ---- HTTP command and the version check ---- */

/* One request to an http(s) address with a verb ("POST", "PATCH", "PUT",
 * "GET" or "DELETE", any case), header lines separated by the byte 0xA7
 * (line ends separate too; the text is only read), and a body (not sent
 * with GET). Hosts with an OAuth2 client file get a bearer header. Up to 5
 * redirects are followed, an https request only to https addresses, and a
 * redirect to another host loses the bearer header. time_limit_ms bounds the
 * whole request (0: no bound); a request that moves no byte for the
 * "Quorvex\Advanced" HttpStallSeconds setting (default 60) fails too.
 * 1 on a 2xx answer: with response_length given, *response is the body
 * (from QVAlloc, terminated, an empty text when there was none; release it
 * with QVFree). 0 on failure or any other answer (no body is handed back).
 * Addresses over 4095 characters are refused. */
QV_API int32_t qvOSHTTPCommand(const char* address, const char* verb, const char* header_lines, const char* body,
                               uint32_t body_length, char** response, uint32_t* response_length,
                               uint32_t time_limit_ms);

/* Asks the update site whether a release of the product newer than
 * major.minor.build exists. 1 newer, 0 up to date, 0xFFFFFFFF no answer.
 * The three outputs point into the calling thread's own texts (version,
 * download address, description or status message), valid until that
 * thread calls again. The site comes from "Quorvex\Advanced" AppVersionSite
 * (https; a product named by AppVersionSiblingProduct uses
 * AppVersionSiblingSite); the request takes at most AppVersionTimeoutMs
 * (default and maximum 15000). */
QV_API uint32_t qvOSGetAppVersion(const char* product, uint16_t major, uint16_t minor, uint16_t build,
                                  const char** version, const char** address, const char** message);

#endif
