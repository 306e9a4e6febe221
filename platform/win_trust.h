// The signature check of a file (WinVerifyTrust with the generic verify
// action, no user interface, no revocation check).
//
// Files here carry no Authenticode signatures and there is no trust store
// for them, so the check answers what Windows answers for an unsigned file:
// TRUST_E_NOSIGNATURE with the same code as the thread's last error. A file
// that cannot be read answers TRUST_E_NOSIGNATURE with the reason for that
// as the last error (2, 3, 5, ...).
#pragma once

#include "platform/win_types.h"

namespace plat {

constexpr DWORD TRUST_E_PROVIDER_UNKNOWN = 0x800B0001u;
constexpr DWORD TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003u;
constexpr DWORD TRUST_E_SUBJECT_NOT_TRUSTED = 0x800B0004u;
constexpr DWORD TRUST_E_NOSIGNATURE = 0x800B0100u;
constexpr DWORD TRUST_E_EXPLICIT_DISTRUST = 0x800B0111u;
constexpr DWORD CRYPT_E_SECURITY_SETTINGS = 0x80092026u;

// The verify step for a path in the kernel's form; the result as a signed
// HRESULT-style value.
int32_t WinVerifyTrustFile(const char* native_path);
// The close step: releases the verification state; 0.
int32_t WinVerifyTrustRelease();

}  // namespace plat
