// The OAuth2 token client: a host's client file in the configuration
// folder, its token endpoint from the configuration, and the bearer token
// its requests carry.
//
// A record of the HTTP kind keeps one OAuth2TokenState (allocated with new
// behind FileRecord::transfer.token_state, deleted by its close); the HTTP
// command keeps one for its one request. The state belongs to the thread
// that uses the record. Typical use:
//
//   OAuth2LoadHostClient(&state, url, OAuth2LoadForm::kOpen);  // once, at open
//   curl_slist* headers = nullptr;
//   OAuth2AddBearerHeader(&state, url, &headers);              // each request
//   ... perform ...; on a 401 answer:
//   OAuth2InvalidateToken(&state);                             // next request asks again
//
// Tokens and client secrets travel only over https or to a loopback host,
// and never appear in a log line.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace qv_cloud {

// Which caller loads a client: the HTTP file kind's open reports what it
// misses; the HTTP command stays quiet where the open would report.
enum class OAuth2LoadForm { kOpen, kCommand };

struct OAuth2TokenState {
  OAuth2TokenState() = default;
  OAuth2TokenState(const OAuth2TokenState&) = delete;
  OAuth2TokenState& operator=(const OAuth2TokenState&) = delete;
  // Secrets are wiped from memory, not only released.
  ~OAuth2TokenState();

  std::string tokenEndpoint;
  std::string credentialJson;  // the client file as read
  std::string clientId;
  std::string clientSecret;
  std::string refreshToken;
  std::string tokenType;
  std::string accessToken;
  std::string idToken;
  std::string userName;
  std::string password;
  std::string grantType;
  std::string scope;  // a text, or a JSON array's items joined by spaces
  // The millisecond clock's low 32 bits at which the access token expires,
  // and the lifetime it was given; meaningful only with hasExpiry (a
  // computed expiry may well be 0). Without a lifetime the token is kept
  // until the server refuses it.
  uint32_t tokenExpiryMs = 0;
  uint32_t tokenLifetimeMs = 0;
  bool hasExpiry = false;
  // The server refused the token: ask for a new one before the next request.
  bool refetch = false;
  bool clientParsed = false;
  // Token requests made (each ends with or without a token).
  uint32_t fetchCount = 0;
};

// Finds the host's client file ("<configuration folder><host>.json", else
// the same without the host's leading digits and dots) and its endpoint
// ("Quorvex\OAuth2\<host>" oauth2server), reads the file and fetches a token.
// Hosts that are not plain names ([A-Za-z0-9.-] and a port) have no client.
// Without an endpoint no request is made (one warning). False when the host
// has no usable client; a failed token request still answers true (the
// state then has no token).
bool OAuth2LoadHostClient(OAuth2TokenState* state, const char* address, OAuth2LoadForm form);

// Makes one token request and keeps what the response gives.
void OAuth2FetchToken(OAuth2TokenState* state);

// True when a token of that lifetime expiring at `expiry` has less than
// 1000 ms left at `now` (low 32 bits of the millisecond clock, which wraps
// every 49.7 days). The time since the token came is an unsigned 32-bit
// difference, so an expiry past the wrap is still ahead of a clock before
// it, and lifetimes above 24.8 days (half the range) still count right.
bool OAuth2TokenExpiring(uint32_t expiry, uint32_t lifetime_ms, uint32_t now);

// Fetches a new token when the current one has less than a second left,
// or when the server refused it.
void OAuth2RefreshIfExpiring(OAuth2TokenState* state);

// The header line "Authorization: Bearer <token>" for a request to the
// address, refreshing the token first when needed; empty when the request
// gets none (no token, a presigned address, or an address where a token
// would travel in the clear).
std::string OAuth2BearerHeader(OAuth2TokenState* state, const char* address);

// Appends that line, when there is one, to *headers. True when appended.
bool OAuth2AddBearerHeader(OAuth2TokenState* state, const char* address, curl_slist** headers);

// After a 401 answer: forgets the token, so that the next bearer header is
// preceded by a new token request.
void OAuth2InvalidateToken(OAuth2TokenState* state);

// Test seam: the clock of token lifetimes (null restores qvOSGetMs).
void SetOAuth2ClockForTest(uint32_t (*now_ms)());

}  // namespace qv_cloud
