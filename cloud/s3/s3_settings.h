// Process-wide S3 state: the three S3 settings, the trace switch and the
// use count of the S3 client layer.
#pragma once

#include <cstdint>

#include "qvutil/types.h"

namespace qv_cloud {

// Reads S3DisableSSL, S3VerifySSL and S3AdvancedDebugInfo from
// "Quorvex\Default"; a missing value keeps the one held (defaults 0, 1, 0).
void S3ReadSettings();
uint32_t S3DisableSslValue();
uint32_t S3VerifySslValue();
uint32_t S3AdvancedDebugInfoValue();

// Whether a client for this endpoint (host[:port]; empty for the service's
// own endpoints) speaks plain HTTP. Only a loopback endpoint ever does, and
// only while S3DisableSSL asks for it: anywhere else the key id, token,
// signatures and data would cross the network in the clear, so the setting
// is refused with a warning. S3VerifySSL 0 is refused the same way:
// certificates are always verified (a private CA comes in through
// CURL_CA_BUNDLE).
bool S3EndpointUsesPlainHttp(const char* host);

// True for localhost, 127.0.0.0/8 and ::1, with or without a port.
bool IsLoopbackHost(const char* host);

// The trace switch: QVUTIL_TEST_S3_TRACE set, not empty and not "0", read
// on the first call only.
bool S3TraceEnabled();
// One trace line to the standard error stream and through ErrOut, while the
// switch is on.
void S3TraceOut(const char* format, ...) QV_PRINTF(1, 2);

// Every S3 user takes one use before it makes a client and gives it back
// after it has destroyed its last one; the first use starts the transfer
// library. Giving back a use that is not held does nothing.
void AwsSdkAcquire();
void AwsSdkRelease();
// The uses held (for tests and diagnostics).
int32_t AwsSdkUseCount();

}  // namespace qv_cloud
