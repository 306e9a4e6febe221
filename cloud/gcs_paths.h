// Cloud Storage paths: "gs://" bucket "/" object, or an https address on
// the JSON interface's host or the browser download host, optionally with
// an "access_token=" query parameter.
#pragma once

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

}  // namespace qv_cloud
