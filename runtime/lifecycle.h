// The load and unload sequence and the steps other subsystems add to it.
//
// DllMain (runtime/load.cpp) calls every step by name and the subsystem that
// owns a step defines it, so a step that nobody defines (or a misspelt
// definition) fails the link instead of running as an empty stub. This is
// also how a lower layer gets what it needs of a higher one: the higher
// layer's load step connects it. The steps run from DllMain, where no other
// thread calls the library, and they may touch only constant-initialised,
// trivially destructible state.
#pragma once

namespace qv_lifecycle {

// Load, in order (the tracking lists come last, between these and return).
void OnLoadMarkErrorSettingsUnread();
// The error output connects the list functions' reports (diag/errout.cpp).
void OnLoadConnectListReports();
// The configuration store connects the error list's settings store and the
// folder redirection's settings reader (config/settings_users.cpp).
void OnLoadConnectConfiguration();
void OnLoadProbeProcessor();
// The Glacier back end connects the fast copy's restore of archived sources
// (cloud/s3/glacier.cpp).
void OnLoadConnectGlacier();

// Unload, in order; the tracked-allocation sweep runs after the event log.
void OnUnloadHandleCacheLock();
void OnUnloadErrorLog();
void OnUnloadEventLog();
void OnUnloadProcessConfiguration();
void OnUnloadRedirectionStrings();

// The module handle kept at load (the library's load address).
void* ModuleHandle();

}  // namespace qv_lifecycle
