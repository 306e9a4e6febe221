#include "platform/libraries.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/last_error.h"

namespace plat {

namespace {

thread_local std::string t_loader_message;

void KeepLoaderMessage() {
  const char* m = dlerror();
  t_loader_message = m != nullptr ? m : "";
}

// The module's load address: the lowest address of its loaded segments.
uintptr_t BaseOf(const dl_phdr_info* info) {
  ElfW(Addr) lowest = ~ElfW(Addr){0};
  for (int i = 0; i < info->dlpi_phnum; i++)
    if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < lowest)
      lowest = info->dlpi_phdr[i].p_vaddr;
  return lowest == ~ElfW(Addr){0} ? 0 : info->dlpi_addr + lowest;
}

struct Search {
  // In: a load address, or a loader's link map to find the address of.
  uintptr_t base;
  const link_map* map;
  // Out.
  bool found;
  bool is_program;  // the first module: the program itself
  uintptr_t found_base;
  std::string name;
  int index;
};

int Visit(dl_phdr_info* info, size_t, void* data) {
  auto* s = static_cast<Search*>(data);
  const int index = s->index++;
  const uintptr_t base = BaseOf(info);
  bool match;
  if (s->map != nullptr)
    match = info->dlpi_addr == s->map->l_addr && info->dlpi_name != nullptr && s->map->l_name != nullptr &&
            std::strcmp(info->dlpi_name, s->map->l_name) == 0;
  else
    match = base != 0 && base == s->base;
  if (!match) return 0;
  s->found = true;
  s->is_program = index == 0;
  s->found_base = base;
  s->name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  return 1;
}

Search FindModule(uintptr_t base, const link_map* map) {
  Search s{base, map, false, false, 0, {}, 0};
  dl_iterate_phdr(Visit, &s);
  return s;
}

// The loader's handle for a loaded module, with one more load; null (last
// error 6) when the value names no module.
void* HandleOf(HMODULE module, bool* is_program) {
  const Search s = FindModule(reinterpret_cast<uintptr_t>(module), nullptr);
  if (!s.found) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  *is_program = s.is_program;
  void* h = dlopen(s.is_program ? nullptr : s.name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) {  // unloaded meanwhile
    KeepLoaderMessage();
    SetLastError(ERROR_INVALID_HANDLE);
  }
  return h;
}

}  // namespace

HMODULE LoadLibraryExA(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    KeepLoaderMessage();
    struct stat st {};
    // A symbol it needs that nothing provides is a missing procedure; a file
    // that is there but would not load is not a library (or not one for
    // this machine); otherwise it, or a library it needs, is missing.
    if (t_loader_message.find("undefined symbol") != std::string::npos)
      SetLastError(ERROR_PROC_NOT_FOUND);
    else if (std::strchr(path, '/') != nullptr && stat(path, &st) == 0 && S_ISREG(st.st_mode))
      SetLastError(ERROR_BAD_EXE_FORMAT);
    else
      SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* map = nullptr;
  Search s{};
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) s = FindModule(0, map);
  if (!s.found) {
    // (not expected: every loaded module is listed)
    dlclose(h);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(s.found_base);
}

BOOL FreeLibrary(HMODULE module) {
  bool is_program = false;
  void* h = HandleOf(module, &is_program);
  if (h == nullptr) return FALSE;
  dlclose(h);  // the look-up's own load
  if (is_program) return TRUE;
  if (dlclose(h) != 0) {
    KeepLoaderMessage();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void* GetProcAddress(HMODULE module, const char* name) {
  bool is_program = false;
  void* h = HandleOf(module, &is_program);
  if (h == nullptr) return nullptr;
  dlerror();
  void* sym = dlsym(h, name);
  // dlsym also searches the module's dependencies; Windows looks only at
  // the module's own exports.
  link_map* mine = nullptr;
  link_map* owner = nullptr;
  Dl_info where{};
  if (sym != nullptr && (dlinfo(h, RTLD_DI_LINKMAP, &mine) != 0 ||
                         dladdr1(sym, &where, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != mine))
    sym = nullptr;
  if (sym == nullptr) {
    KeepLoaderMessage();
    SetLastError(ERROR_PROC_NOT_FOUND);
  }
  dlclose(h);
  return sym;
}

}  // namespace plat
