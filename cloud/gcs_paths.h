// Cloud Storage paths: the test that sends a path to the Cloud Storage back
// end, the parser that takes a path apart, the two web hosts, and the
// parsers of the service's answers that the back end reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv_cloud {

// The JSON API host every request goes to ("storage.googleapis.com"), and
// the browser download host ("storage.cloud.google.com"); each may be set
// with QVUTIL_GCS_API_HOST or QVUTIL_GCS_BROWSER_HOST (host[:port]), so that
// a private endpoint or a loopback test server can stand in.
std::string GcsApiHost();
std::string GcsBrowserHost();

// True for a path that begins with "gs://" (exact case) or holds the name
// of either host anywhere; false for null.
bool GcsIsPath(const char* path);

// Takes a Cloud Storage path apart: "gs://" followed by the bucket, or
// "https://" and either host and "/" followed by the bucket; then "/" and
// the object name up to a "?" or the end, and in the query an
// "access_token" parameter. The outputs are set to null first and become
// new texts from malloc: the bucket always, the object only when the path
// names one (null for a bucket alone), the token only when token is not
// null and the query holds one (its value as written, up to the next "&").
// 0, or -1 when the path or an output is missing, the form is none of
// those or the bucket is empty.
int32_t GcsParseUrl(const char* path, char** bucket, char** object, char** token);

// True when the path is one of the https forms, whose object names are
// written percent-encoded (a "gs://" name is the name itself).
bool GcsPathIsWebAddress(const char* path);

// The object's size in a metadata document: its top-level "size", a
// decimal number written as a string or as a bare number (a custom metadata
// entry of that name does not count). False when there is none.
bool GcsSizeOfMetadata(std::string_view body, uint64_t* size);

// The bytes an upload session holds according to the value of a 308's
// Range field ("bytes=0-E" holds E + 1; no field, null, holds none), or -1
// when the value is of another form.
int64_t GcsPersistedBytes(const char* range);

}  // namespace qv_cloud
