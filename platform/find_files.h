// The system's folder search (FindFirstFile's stand-in) over native paths.
//
// A pattern is a folder and a last component. A last component without
// wildcards is looked up directly (one fstatat). Otherwise the folder is read
// once, names are matched case-insensitively ('*', '?'; "*.*" is "*") and
// sorted case-insensitively, because callers take "the first" entry and the
// kernel returns entries in no particular order. Last errors: 3 missing
// folder, 2 no match, 18 at the end of the search.
#pragma once

#include "platform/win_types.h"
#include "qvutil/file.h"

namespace plat {

// A search handle, or null with the last error set.
void* FindFirstFile(const char* native_pattern, FindFileData* data);
BOOL FindNextFile(void* search, FindFileData* data);
BOOL FindClose(void* search);

// True when `name` matches the wildcard pattern (ASCII case folded).
bool WildcardMatch(const char* pattern, const char* name);

}  // namespace plat
