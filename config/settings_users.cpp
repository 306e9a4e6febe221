// The library's own readers of the process-wide configuration: the error
// list's settings and the folder redirection strings.
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/store.h"
#include "diag/error_list.h"
#include "file/path_forms.h"
#include "qvutil/config.h"
#include "runtime/lifecycle.h"

namespace {

bool ReadDword(const char* key, const char* name, uint32_t* value) {
  return qvCFGValueDword(QVCFG_PROCESS, key, name, value, 0) == 0;
}

void WriteDword(const char* key, const char* name, uint32_t value) {
  qvCFGValueDword(QVCFG_PROCESS, key, name, &value, 1);
}

bool ReadString(const char* key, const char* name, char* buffer, uint32_t size) {
  std::string value;
  if (size == 0 || !cfg::CfgGetString(key, name, &value)) return false;
  const size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return true;
}

void WriteString(const char* key, const char* name, const char* value) {
  std::string copy(value);
  uint32_t length = static_cast<uint32_t>(copy.size());
  qvCFGValueString(QVCFG_PROCESS, key, name, copy.data(), &length, 1);
}

void Save() { qvCFGSave(QVCFG_PROCESS, nullptr, 0); }

constexpr errlog::ConfigStore kProcessConfiguration = {ReadDword, WriteDword, ReadString, WriteString, Save};

char* DupValue(const char* key, const char* name) {
  std::string value;
  if (!cfg::CfgGetString(key, name, &value, true)) value.clear();
  char* out = static_cast<char*>(std::calloc(1, value.size() + 4));
  if (out != nullptr) std::memcpy(out, value.data(), value.size());
  return out;
}

bool ProcessConfigurationOpen() { return cfg::CfgGlobalIsOpen(); }

// Read once, after the process-wide configuration is open; a missing value
// leaves an empty string, which redirects nothing.
bool ReadRedirectSettings(char** source, char** new_dir) {
  *source = nullptr;
  *new_dir = nullptr;
  if (!cfg::CfgGlobalIsOpen()) return false;
  *source = DupValue("Quorvex\\Advanced", "ReDir_Source");
  *new_dir = DupValue("Quorvex\\Advanced", "ReDir_NewDir");
  return true;
}

}  // namespace

// The error list's settings and the folder redirection live in the
// process-wide configuration; the lower layers get their readers here.
void qv_lifecycle::OnLoadConnectConfiguration() {
  errlog::ConnectSettingsStore(&kProcessConfiguration, ProcessConfigurationOpen);
  qv_file::SetRedirectSettingsReader(ReadRedirectSettings);
}
