// Dynamic libraries and the signature check of a file.
#include "platform/libraries.h"

#include <cstdio>

#include "diag/errout.h"
#include "file/native_path.h"
#include "platform/fault.h"
#include "platform/last_error.h"
#include "platform/win_trust.h"
#include "qvutil/os.h"

// Puts argument checks in front of the platform's library calls, and separately reports whether a
// file's signature verifies. Null or empty arguments to freeing, lookup and loading are answered
// with 0 or null before the platform is reached. A load converts the path first and runs under a
// fault guard, so both a failure and an exception end as a logged null. Loading does not consult
// the signature check, which prints its finding to stdout.
int32_t qvOSFreeLibrary(void* module) {
  if (module == nullptr) return 0;
  return plat::FreeLibrary(module);
}

void* qvOSGetProcAddress(void* module, const char* name) {
  if (module == nullptr || name == nullptr || name[0] == '\0') return nullptr;
  return plat::GetProcAddress(module, name);
}

void* qvOSLoadLibrary(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return qv_fault::Guard(
      [&]() -> void* {
        qv_file::NativePath native(path);
        // A path that fails conversion skips the load and falls into the same failure branch
        // below.
        void* module = native.ok() ? plat::LoadLibraryExA(native.c_str()) : nullptr;
        if (module == nullptr) {
          ErrOut("qvOSLoadLibrary(FAILED=0x%08X) (%s)", plat::GetLastError(), path);
        }
        return module;
      },
      [&]() -> void* {
        ErrOut("Exception loading library(%s) ", path);
        return nullptr;
      });
}

int32_t qvOSLoader(const char* path) {
  // Null becomes an empty string so that no %s below is handed a null pointer.
  if (path == nullptr) path = "";
  qv_file::NativePath native(path);
  // A path with no meaning here cannot be opened: the reason is the last
  // error the converter set.
  const int32_t verdict =
      native.ok() ? plat::WinVerifyTrustFile(native.c_str()) : static_cast<int32_t>(plat::TRUST_E_NOSIGNATURE);
  const char* shown = path;
  switch (static_cast<uint32_t>(verdict)) {
    case 0:
      std::printf("The file \"%s\" is signed and the signature was verified.\n", shown);
      break;
    case plat::TRUST_E_NOSIGNATURE: {
      // An unconvertible path and a verdict of no signature both arrive here, and only the last
      // error tells them apart. It is read before any printing, which could change it.
      const uint32_t why = plat::GetLastError();
      if (why == plat::TRUST_E_NOSIGNATURE || why == plat::TRUST_E_SUBJECT_FORM_UNKNOWN ||
          why == plat::TRUST_E_PROVIDER_UNKNOWN)
        std::printf("The file \"%s\" is not signed.\n", shown);
      else
        std::printf("An unknown error occurred trying to verify the signature of the \"%s\" file.\n", shown);
      break;
    }
    case plat::TRUST_E_EXPLICIT_DISTRUST:
      std::printf("The signature is present, but specifically disallowed.\n");
      break;
    case plat::TRUST_E_SUBJECT_NOT_TRUSTED:
      std::printf("The signature is present, but not trusted.\n");
      break;
    case plat::CRYPT_E_SECURITY_SETTINGS:
      std::printf(
          "CRYPT_E_SECURITY_SETTINGS - The hash representing the subject or the publisher wasn't explicitly trusted "
          "by the admin and admin policy has disabled user trust. No signature, publisher or timestamp errors.\n");
      break;
    default:
      std::printf("Error is: 0x%x.\n", static_cast<unsigned>(verdict));
      break;
  }
  std::fflush(stdout);
  // The verdict is only printed; the answer is that of releasing the
  // verification state.
  return plat::WinVerifyTrustRelease();
}
