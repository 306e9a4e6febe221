// The library's entry point, called by its own constructor and destructor.
#include <dlfcn.h>

#include "platform/win_types.h"
#include "qvutil/diag.h"
#include "runtime/heap.h"
#include "runtime/lifecycle.h"

namespace qv_lifecycle {

namespace {
// Runs the library's load and unload steps in a fixed order. The constructor and destructor below
// call DllMain with the attach or detach reason and the library's own base address, which attach
// keeps for ModuleHandle.
void* g_module = nullptr;
}  // namespace

void* ModuleHandle() { return g_module; }

}  // namespace qv_lifecycle

int32_t DllMain(void* module, uint32_t reason, void* /*reserved*/) {
  using namespace qv_lifecycle;
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      OnLoadMarkErrorSettingsUnread();
      OnLoadConnectListReports();
      OnLoadConnectConfiguration();
      // ModuleHandle returns null until this line, so the three steps above cannot rely on it.
      g_module = module;
      OnLoadProbeProcessor();
      OnLoadConnectGlacier();
      MemTrackInit();
      break;
    case DLL_PROCESS_DETACH:
      OnUnloadHandleCacheLock();
      OnUnloadErrorLog();
      OnUnloadEventLog();
      MemTrackFreeLost();
      OnUnloadProcessConfiguration();
      OnUnloadRedirectionStrings();
      break;
    default:
      break;
  }
  return 1;
}

namespace {

void* OwnModule() {
  Dl_info info{};
  // dladdr returns nonzero on success; asking about DllMain's address yields the base of the
  // object that contains it.
  if (dladdr(reinterpret_cast<void*>(&DllMain), &info) != 0) return info.dli_fbase;
  return nullptr;
}

__attribute__((constructor)) void LibraryLoad() { DllMain(OwnModule(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void LibraryUnload() { DllMain(OwnModule(), DLL_PROCESS_DETACH, nullptr); }

}  // namespace
