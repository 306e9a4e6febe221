// Processes and their modules.
#include "platform/process.h"

#include "diag/errout.h"
#include "platform/last_error.h"
#include "qvutil/os.h"

// Hands process and module calls to the platform layer and returns its answers unchanged, except
// in process creation. Creation gathers the new handles and ids in a local record, copies them to
// the caller's record only after success and returns 1, or returns 0 on failure. The process
// attributes, thread attributes and startup info are accepted but ignored.
int32_t qvOSCreateProcess(const char* application, char* command_line, void* /*process_attributes*/,
                          void* /*thread_attributes*/, int32_t inherit_handles, uint32_t creation_flags,
                          void* environment, const char* current_directory, void* /*startup_info*/,
                          QV_PROCESS_INFORMATION* process_information) {
  plat::ProcessInformation info{};
  if (!plat::CreateProcessA(application, command_line, inherit_handles, creation_flags, environment, current_directory,
                            process_information != nullptr ? &info : nullptr)) {
    // Only this error is reported with a message; after any other failure the caller gets just the
    // 0.
    if (plat::GetLastError() == ERROR_NOT_SUPPORTED)
      ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvThread): %s\n",
                "qvOSCreateProcess(): suspended start and UTF-16 environments are not supported on this system");
    return 0;
  }
  process_information->process = info.process;
  process_information->thread = info.thread;
  process_information->process_id = info.process_id;
  process_information->thread_id = info.thread_id;
  return 1;
}

int32_t qvOSEnumProcessModules(void* process, void** modules, uint32_t bytes, uint32_t* bytes_needed) {
  return plat::EnumProcessModules(process, modules, bytes, bytes_needed);
}

// The buffer size is in bytes, not entries: room for 256 ids is passed as 1024.
int32_t qvOSEnumProcesses(uint32_t* process_ids, uint32_t bytes, uint32_t* bytes_returned) {
  return plat::EnumProcesses(process_ids, bytes, bytes_returned);
}

void* qvOSGetCurrentProcess(void) { return plat::GetCurrentProcess(); }

uint32_t qvOSGetCurrentProcessId(void) { return plat::GetCurrentProcessId(); }

// The name is UTF-16, and size is passed on as given, without scaling.
uint32_t qvOSGetModuleBaseName(void* process, void* module, char16_t* name, uint32_t size) {
  return plat::GetModuleBaseNameW(process, module, name, size);
}

uint32_t qvOSGetPriorityClass(void* process) { return plat::GetPriorityClass(process); }

void* qvOSOpenProcess(uint32_t access, int32_t inherit, uint32_t process_id) {
  return plat::OpenProcess(access, inherit, process_id);
}

int32_t qvOSSetPriorityClass(void* process, uint32_t priority_class) {
  return plat::SetPriorityClass(process, priority_class);
}
