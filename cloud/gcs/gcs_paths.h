// Cloud Storage paths: "gs://" bucket "/" object, or an https address on
// the JSON interface's host or the browser download host, optionally with
// an "access_token=" query parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv_cloud {

constexpr std::string_view kGcsApiHost = "storage.googleapis.com";
constexpr std::string_view kGcsBrowserHost = "storage.cloud.google.com";

// True when the path begins with "gs://" (exact case) or names either host
// anywhere; false for null.
bool GcsIsPath(const char* path);

// Takes a Cloud Storage path apart (exact case): the bucket, the object
// (nullopt when the path names only the bucket) and, when token is not
// null, the value of its "access_token" query parameter (nullopt without
// one). 0, or -1 (outputs reset) for a null argument or a path of none of
// the three forms.
int GcsParseUrl(const char* path, std::string* bucket, std::optional<std::string>* object,
                std::optional<std::string>* token);

// A bucket name that is safe as one path segment: 1 to 222 of letters,
// digits, "-", "_" and ".", and not "." or "..".
bool IsGcsBucketName(std::string_view name);
// A token that can stand in a header line: 1 or more visible ASCII
// characters (no blank, no line break).
bool IsBearerToken(std::string_view token);

// The host (host[:port]) the back end sends its requests to: the JSON
// interface's host, or the value of QVUTIL_GCS_API_HOST when that is set,
// so that a private endpoint or a loopback test server can stand in. Paths
// are recognised by the service's own host names either way.
std::string GcsApiHost();

// True when the path is one of the https forms, whose object names are
// written percent-encoded (a "gs://" name is the name itself).
bool GcsPathIsWebAddress(const char* path);

// The text with each "%" and two hexadecimal digits replaced by the byte
// they stand for; a "%" without two digits after it stays as it is.
std::string GcsPercentDecoded(std::string_view text);

// The object a Cloud Storage path names, the same for every form of it:
// bucket and object name (decoded from a web address). False for a path
// that names no object.
bool GcsObjectIdentity(const char* path, std::string* out);
// The object's size in a metadata document: its top-level "size", a
// decimal number written as a string or as a bare number (a custom metadata
// entry of that name does not count). False when there is none.
bool GcsSizeOfMetadata(std::string_view body, uint64_t* size);

// The bytes an upload session holds according to the value of a 308's
// Range field ("bytes=0-E" holds E + 1; no field, null, holds none), or -1
// when the value is of another form.
int64_t GcsPersistedBytes(const char* range);

}  // namespace qv_cloud
