// The location service (the in-process location object of Windows, class
// {E5B8E079-EE6D-4E33-A438-C87F2E959254}).
//
// This system has no such service: creating the object fails as it does on
// a Windows machine without it, with REGDB_E_CLASSNOTREG.
#pragma once

#include "platform/win_types.h"

namespace plat {

constexpr DWORD REGDB_E_CLASSNOTREG = 0x80040154u;

// Creates the location object: the failure's result (it always fails).
int32_t CreateLocationObject();

}  // namespace plat
