// Names of the POSIX shared-memory objects behind named kernel objects.
#pragma once

#include <string>

namespace plat {

// The object name without a "Global\" or "Local\" namespace prefix (one
// session here, so both are the same namespace).
std::string ObjectName(const char* name);

// The shared-memory name of a named object of one kind ("sem", "map"):
// "/qvutil-<uid>-<kind>-" and the name with every byte outside
// [A-Za-z0-9._-] escaped as %XX, so that no name reaches another folder or
// another user's object. False when the result is too long for a name.
bool SharedObjectName(const char* kind, const std::string& name, std::string* out);

}  // namespace plat
