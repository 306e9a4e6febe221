// Fault containment and locking for the store's exported functions.
#pragma once

#include <cxxabi.h>

#include "config/store.h"

namespace cfg {

// Runs f and answers its result; any exception answers `fail` instead, so
// that no fault crosses the exported interface.
template <typename R, typename F>
R Guarded(R fail, F&& f) {
  try {
    return f();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return fail;
  }
}

// Resolves the handle, holds the object's lock for the whole of f(object)
// and answers its result; `fail` without a usable configuration or on a fault.
template <typename F>
int32_t WithConfig(QVTiXmlConfig* handle, int32_t fail, F&& f) {
  return Guarded(fail, [&]() -> int32_t {
    QVTiXmlConfig* cfg = CfgFromHandle(handle);
    if (cfg == nullptr) return fail;
    CfgLockRelease lock(cfg);
    if (!lock.entered() || !cfg->open || cfg->root == nullptr) return fail;
    return f(cfg);
  });
}

// Internal forms of the add functions, called with the object's lock held.
int32_t AddKeyString(QVTiXmlConfig* cfg, const char* key, const char* name, const char* text, uint32_t type,
                     const char* comment);
int32_t AddKeyDword(QVTiXmlConfig* cfg, const char* key, const char* name, uint32_t value, const char* comment);

}  // namespace cfg
