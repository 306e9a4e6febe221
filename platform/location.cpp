/*
 * Returns one fixed failure code, negative once cast to int32_t.
 */
#include "platform/location.h"

namespace plat {

int32_t CreateLocationObject() { return static_cast<int32_t>(REGDB_E_CLASSNOTREG); }

}  // namespace plat
