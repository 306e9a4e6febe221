// Dynamic libraries (LoadLibraryExA, FreeLibrary, GetProcAddress) over the
// dynamic loader.
//
// A module handle is the module's load address, the same value that
// EnumProcessModules lists and GetModuleBaseNameW takes, so the handle
// functions check it against the modules actually loaded: a value that
// names no module fails (last error 6) instead of reaching the loader.
#pragma once

#include "platform/win_types.h"

namespace plat {

constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// Loads the library with every symbol bound at once (as Windows binds a
// library's imports). Null with last error 126 when the file or one of its
// dependencies is missing, 127 when a symbol it needs is, 193 when it is not
// a loadable library.
HMODULE LoadLibraryExA(const char* path);
// Gives back one load of the module; the program itself stays. FALSE with
// last error 6 for a value that names no module.
BOOL FreeLibrary(HMODULE module);
// The address of an exported symbol of that module (not of the libraries it
// uses); null with last error 127, or 6 for a value that names no module.
void* GetProcAddress(HMODULE module, const char* name);

}  // namespace plat
