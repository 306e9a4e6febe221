// What the HTTP command, the OAuth2 token client and the version check
// share: the parts of a web address they look at, where a secret may go,
// settings of their requests, and the redaction of addresses for log lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "diag/redact.h"

namespace qv_cloud {

using qv_diag::RedactUrlForLog;

// Longest address accepted (the path field of a record holds 4096 bytes).
constexpr size_t kMaxAddressLength = 4095;

// True when the address begins with "http://" or "https://" (any case).
bool IsHttpAddress(std::string_view address);
bool IsHttpsAddress(std::string_view address);

// The authority of an http(s) address: after "://", up to the first "/",
// "?" or "#"; empty for other addresses.
std::string_view AuthorityOf(std::string_view address);

// The resource an http(s) address names, the same for every spelling of
// it: scheme and host in small letters, no user part, no default port, no
// fragment; path and query as written. False for other addresses.
bool HttpObjectIdentity(const char* address, std::string* out);

// True when the authority is a host name or IPv4 address of the characters
// [A-Za-z0-9.-] with an optional ":port" (1 to 5 digits): nothing that could
// leave a folder or a configuration key when it becomes part of their names.
bool IsPlainHostName(std::string_view authority);

// True when an address may carry a token, a password or a client secret:
// https, or http to a loopback host (where nothing crosses a network).
bool AddressMayCarrySecrets(std::string_view address);

// True for a presigned address: its query authorises the request and no
// bearer token may be added.
bool IsPresignedAddress(std::string_view address);

// "Quorvex\Advanced" HttpStallSeconds (default 60, at least 1): a request of
// the HTTP command or the token client fails when no byte has moved for
// that long, however long it has run in all.
long HttpStallSeconds();

// "Quorvex\Advanced" HttpOpenSeconds (default 60, at least 1): the time an
// HTTP file's open may take in all, its probes and redirects together, so a
// server that trickles its answer cannot hold the open.
long HttpOpenSeconds();

// "Quorvex\Advanced" HttpResponseLimit (default 64 MiB, at least 1 byte,
// below 4 GiB): the largest response the HTTP command takes; a longer one
// ends the request and fails it.
uint64_t HttpResponseLimit();

// The Windows last error of a failed request: a time-out 1460, another
// transfer failure 59, a missing object (404, 410) 2, a refused one (401,
// 403) 5, any other answer 59.
uint32_t LastErrorOfRequest(int curl_code, long status);

// A string setting of the process-wide configuration; false when missing.
bool ReadSettingString(const char* key, const char* name, std::string* out);
// A dword setting; fallback when missing.
uint32_t ReadSettingDword(const char* key, const char* name, uint32_t fallback);

}  // namespace qv_cloud
