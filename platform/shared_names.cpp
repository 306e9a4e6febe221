/*
 * Turns an object name into the name of its shared-memory block: one step drops the namespace
 * prefix, the other puts the user id and kind in front and escapes the rest.
 */
#include "platform/shared_names.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace plat {

std::string ObjectName(const char* name) {
  if (std::strncmp(name, "Global\\", 7) == 0) return name + 7;
  if (std::strncmp(name, "Local\\", 6) == 0) return name + 6;
  return name;
}

bool SharedObjectName(const char* kind, const std::string& name, std::string* out) {
  // (snprintf, not std::to_string: its digit table would leak as an export)
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "/qvutil-%u-%s-", static_cast<unsigned>(getuid()), kind);
  std::string s = prefix;
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      s += static_cast<char>(c);
    } else {
      char hex[4];
      // A '%' is escaped as well, so two names cannot meet: "a/b" gives "a%2Fb", while "a%2Fb"
      // gives "a%252Fb".
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      s += hex;
    }
  }
  if (s.size() > 250) return false;
  *out = s;
  return true;
}

}  // namespace plat
