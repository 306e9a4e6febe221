// Copy and move of local files on native paths.
#pragma once

namespace qv_file {

enum class CopyTarget {
  kReplace,       // an existing target is overwritten in place
  kFailIfExists,  // an existing target fails the copy (EEXIST)
  kFresh,         // an existing target is removed first; never follows a link
};

// Copies a regular file with its mode and times. 0, or an errno value.
int CopyNative(const char* source, const char* dest, CopyTarget target);

// Renames without ever replacing an existing target; across file systems a
// regular file is copied (and flushed) and the source removed. 0, or errno.
int MoveNoReplace(const char* source, const char* dest);

}  // namespace qv_file
