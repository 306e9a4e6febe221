// Internal path rules that every file function applies before it touches
// storage: range parameters, folder redirection and the S3 path test.
#pragma once

#include <cstddef>

#include "file/byte_range.h"

namespace qv_file {

// Paths of the file layer fit in 4096 bytes, terminator included.
constexpr size_t kPathSize = 4096;
// The longest name (one path component) a file system takes, in bytes.
constexpr size_t kMaxNameBytes = 255;

// Copies path into out without its range parameters and fills range. False
// when an argument is missing, a range value is not a plain unsigned 64-bit
// decimal number, or the result does not fit in out_size bytes.
bool ParseRangeQuery(const char* path, char* out, size_t out_size, FileByteRange* range);

// Applies the configured folder redirection. With out null: an upper bound of
// the result's length. Otherwise writes the result into out (out_size bytes)
// and answers its length; a result that does not fit is refused: out is
// emptied, the last error becomes 34 and the answer is 0.
size_t PathRedirect(const char* path, char* out, size_t out_size = kPathSize);

// The one read of the redirection settings, made on the first call after the
// process-wide configuration is open. Answers false while the configuration
// is not open (nothing is read or marked); otherwise stores newly allocated
// (malloc) strings, or null for values that are missing, and answers true.
using RedirectSettingsReader = bool (*)(char** source, char** new_dir);
// The configuration store connects its reader at load; until then nothing
// is redirected.
void SetRedirectSettingsReader(RedirectSettingsReader reader);

// Test seam: replaces both strings and marks them read (null clears).
void SetRedirectionForTest(const char* source, const char* new_dir);

// The S3 kind's path test (S3 and Glacier objects).
bool IsS3Path(const char* path);

// Case-insensitive prefix test on ASCII letters.
bool HasPrefixNoCase(const char* text, const char* prefix);

}  // namespace qv_file
