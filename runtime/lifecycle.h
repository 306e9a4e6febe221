// The load and unload sequence and the steps other subsystems add to it.
//
// Each step has a weak, empty default in runtime/load.cpp; the subsystem that
// owns the step defines it (a strong definition replaces the default at link
// time). The steps run from DllMain, where no other thread calls the library,
// and they may touch only constant-initialised, trivially destructible state.
#pragma once

namespace qv_lifecycle {

// Load, in order (the tracking lists come last, between these and return).
void OnLoadMarkErrorSettingsUnread();
void OnLoadProbeProcessor();

// Unload, in order; the tracked-allocation sweep runs after the event log.
void OnUnloadHandleCacheLock();
void OnUnloadErrorLog();
void OnUnloadEventLog();
void OnUnloadProcessConfiguration();
void OnUnloadRedirectionStrings();

// The module handle kept at load (the library's load address).
void* ModuleHandle();

}  // namespace qv_lifecycle
