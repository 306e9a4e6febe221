// The OAuth2 token client: per-host client files, token requests and the
// bearer header.
#include "cloud/oauth2.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <string_view>
#include <vector>

#include "cloud/http/http_common.h"
#include "cloud/s3/s3_settings.h"
#include "cloud/transfer.h"
#include "config/store.h"
#include "qvutil/diag.h"
#include "qvutil/file.h"
#include "qvutil/memory.h"
#include "qvutil/os.h"
#include "qvutil/text.h"
#include "runtime/json_doc.h"

namespace qv_cloud {

namespace {

using qv_json::JsonDoc;

constexpr uint32_t kErrorMask = 0xC0000000u;
constexpr uint32_t kWarningMask = 0x80000000u;
constexpr const char kOAuth2Key[] = "Quorvex\\OAuth2\\";
// A client file is a few hundred bytes; anything near this is not one.
constexpr uint64_t kMaxClientFileBytes = 1u << 20;
// The token response buffer of a request.
constexpr size_t kMaxTokenResponseBytes = 102400;
// expires_in at or above this many seconds does not fit the 32-bit clock.
constexpr uint64_t kMaxLifetimeSeconds = 4294968;
constexpr uint32_t kRefreshMarginMs = 1000;

uint32_t ClockNow() { return static_cast<uint32_t>(qvOSGetMs()); }
std::atomic<uint32_t (*)()> g_clock{nullptr};

uint32_t Now() {
  uint32_t (*clock)() = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock() : ClockNow();
}

bool DebugOn() { return S3AdvancedDebugInfoValue() != 0; }

void Wipe(std::string* s) {
  if (!s->empty()) explicit_bzero(s->data(), s->size());
  s->clear();
}

// Leading digits and dots removed: "10.0.0.5.example.com" -> "example.com".
std::string WithoutLeadingDigitsAndDots(const std::string& host) {
  size_t i = 0;
  while (i < host.size() && ((host[i] >= '0' && host[i] <= '9') || host[i] == '.')) ++i;
  return host.substr(i);
}

// The host's key: a host that is no element name ("127.0.0.1", a port)
// is spelt as one.
std::string EndpointKey(const std::string& host) { return std::string(kOAuth2Key) + cfg::HostKeyName(host.c_str()); }

bool ReadEndpoint(const std::string& host, std::string* endpoint) {
  const std::string key = EndpointKey(host);
  return ReadSettingString(key.c_str(), "oauth2server", endpoint) && !endpoint->empty();
}

// The whole client file through the file layer; false when it cannot be
// opened or read.
bool ReadClientFile(const std::string& path, std::string* out) {
  const int64_t h = qvOSCreateFile(path.c_str(), QV_GENERIC_READ, QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE, nullptr,
                                   QV_OPEN_EXISTING, QVOS_FILE_NO_WAIT, 0);
  if (h == QV_INVALID_FILE_HANDLE || h == 0) return false;
  uint64_t size = 0;
  bool ok = qvOSGetFileSizeEx(h, &size) != 0 && size <= kMaxClientFileBytes;
  if (ok) {
    out->assign(static_cast<size_t>(size), '\0');
    uint32_t got = 0;
    ok = size == 0 || (qvOSReadFile(h, out->data(), static_cast<uint32_t>(size), &got, nullptr) != 0 && got == size);
  }
  qvOSCloseFile(h);
  if (!ok) Wipe(out);
  return ok;
}

// A scope value: a text as it stands, or a JSON array's string items joined
// by single spaces.
std::string ScopeValue(const JsonDoc& doc, int value) {
  std::string text;
  if (doc.token(value).type != JSMN_ARRAY) {
    doc.Text(value, &text);
    return text;
  }
  std::string item;
  for (int i = value + 1, n = 0; n < doc.token(value).size && i < doc.count(); ++n, i = doc.Skip(i)) {
    if (!doc.IsString(i) || !doc.Text(i, &item) || item.empty()) continue;
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

// The client fields of the credential JSON: the members of its top-level
// object (a value that happens to read "password" is no key).
void ParseClient(OAuth2TokenState* s) {
  s->clientParsed = true;
  JsonDoc doc;
  if (doc.Parse(s->credentialJson) != JsonDoc::Status::kOk || doc.token(0).type != JSMN_OBJECT) return;
  struct Field {
    const char* key;
    std::string* field;
  };
  const Field fields[] = {{"client_id", &s->clientId},         {"client_secret", &s->clientSecret},
                          {"refresh_token", &s->refreshToken}, {"username", &s->userName},
                          {"password", &s->password},          {"grant_type", &s->grantType}};
  int i = 1;
  for (int member = 0; member < doc.token(0).size && i + 1 < doc.count(); ++member) {
    const int value = i + 1;
    if (doc.StringEquals(i, "scope")) {
      s->scope = ScopeValue(doc, value);
    } else {
      for (const Field& f : fields) {
        if (!doc.StringEquals(i, f.key)) continue;
        Wipe(f.field);
        if (doc.token(value).type == JSMN_STRING || doc.token(value).type == JSMN_PRIMITIVE) doc.Text(value, f.field);
        break;
      }
    }
    i = doc.Skip(value);
  }
}

// value escaped for a form body; false when libcurl cannot escape it.
bool Escape(CURL* easy, const std::string& value, std::string* out) {
  char* escaped = curl_easy_escape(easy, value.data(), static_cast<int>(value.size()));
  if (escaped == nullptr) return false;
  out->assign(escaped);
  explicit_bzero(escaped, out->size());
  curl_free(escaped);
  return true;
}

// The scope parameter: every item escaped, the items joined by "+".
bool ScopeParameter(CURL* easy, const std::string& scope, std::string* out) {
  out->clear();
  std::string_view rest(scope);
  const bool array_text =
      rest.find_first_not_of(" \t\r\n") != std::string_view::npos && rest[rest.find_first_not_of(" \t\r\n")] == '[';
  // A text written like a JSON array: brackets and quotes go, commas and
  // blanks separate.
  const char* separators = array_text ? " \t\r\n,[]\"'" : " ";
  std::string item, escaped;
  size_t i = 0;
  while (i < rest.size()) {
    const size_t start = rest.find_first_not_of(separators, i);
    if (start == std::string_view::npos) break;
    size_t end = rest.find_first_of(separators, start);
    if (end == std::string_view::npos) end = rest.size();
    item.assign(rest.substr(start, end - start));
    if (!Escape(easy, item, &escaped)) return false;
    if (!out->empty()) *out += '+';
    *out += escaped;
    i = end;
  }
  return true;
}

enum class Grant { kClientCredentials, kRefreshToken, kPassword, kNamed, kJwtBearer };

Grant GrantOf(const OAuth2TokenState& s) {
  if (strcasecmp(s.grantType.c_str(), "client_credentials") == 0) return Grant::kClientCredentials;
  if (!s.refreshToken.empty()) return Grant::kRefreshToken;
  if (!s.password.empty()) return Grant::kPassword;
  if (!s.grantType.empty()) return Grant::kNamed;
  return Grant::kJwtBearer;
}

// The form body of the client's grant; false when a value it needs is
// missing or cannot be escaped (no request is made then).
bool BuildBody(CURL* easy, const OAuth2TokenState& s, Grant grant, std::string* body) {
  if (s.clientSecret.empty()) return false;
  if (grant == Grant::kClientCredentials) {
    *body = "grant_type=client_credentials";
    return true;
  }
  std::string id, secret, a, b;
  bool ok = Escape(easy, s.clientId, &id) && Escape(easy, s.clientSecret, &secret);
  if (ok) {
    *body = "client_id=" + id + "&client_secret=" + secret;
    switch (grant) {
      case Grant::kRefreshToken:
        ok = Escape(easy, s.refreshToken, &a);
        *body += "&refresh_token=" + a + "&grant_type=refresh_token";
        break;
      case Grant::kPassword:
        ok = !s.userName.empty() && Escape(easy, s.userName, &a) && Escape(easy, s.password, &b);
        *body += "&username=" + a + "&password=" + b + "&grant_type=password";
        break;
      case Grant::kNamed:
        ok = Escape(easy, s.grantType, &a);
        *body += "&grant_type=" + a;
        break;
      default:
        *body += "&grant_type=urn:ietf:params:oauth:grant-type:jwt-bearer";
        break;
    }
  }
  Wipe(&secret);
  Wipe(&a);
  Wipe(&b);
  return ok;
}

// "Authorization: Basic " and base64 of "id:secret", the encoder's line
// breaks removed.
bool BasicHeader(const OAuth2TokenState& s, std::string* line) {
  std::string pair = s.clientId + ":" + s.clientSecret;
  size_t n = 0;
  char* encoded = base64_encode(pair.data(), pair.size(), &n, nullptr);
  Wipe(&pair);
  if (encoded == nullptr) return false;
  *line = "Authorization: Basic ";
  for (size_t i = 0; i < n; ++i)
    if (encoded[i] != '\n' && encoded[i] != '\r') *line += encoded[i];
  explicit_bzero(encoded, n);
  QVFree(encoded);
  return true;
}

// The client's secrets as its state holds them and as its requests carried
// them (form-escaped, and the Basic credential), for hiding in what a token
// server answers: a server may echo what it was sent.
class ClientSecrets {
 public:
  ClientSecrets(const OAuth2TokenState& s, const std::string& basic_header) {
    for (const std::string* v : {&s.clientSecret, &s.refreshToken, &s.password, &s.accessToken, &s.idToken}) {
      if (v->empty()) continue;
      texts_.push_back(*v);
      char* escaped = curl_easy_escape(nullptr, v->data(), static_cast<int>(v->size()));
      if (escaped == nullptr) continue;
      texts_.emplace_back(escaped);
      explicit_bzero(escaped, texts_.back().size());
      curl_free(escaped);
    }
    constexpr std::string_view kBasic = "Authorization: Basic ";
    if (basic_header.size() > kBasic.size()) texts_.push_back(basic_header.substr(kBasic.size()));
    for (const std::string& t : texts_) views_.emplace_back(t);
  }
  ~ClientSecrets() {
    for (std::string& t : texts_) Wipe(&t);
  }
  ClientSecrets(const ClientSecrets&) = delete;
  ClientSecrets& operator=(const ClientSecrets&) = delete;
  const std::vector<std::string_view>& views() const { return views_; }

 private:
  std::vector<std::string> texts_;
  std::vector<std::string_view> views_;
};

// How much of a token server's error code and description a log line
// shows: enough to tell the failure, too little to carry a document.
constexpr size_t kMaxErrorCodeBytes = 64;
constexpr size_t kMaxErrorDescriptionBytes = 160;

// The server's text is the peer's: the client's secrets in it are hidden
// and it is cut short before it reaches the log.
void ReportServerError(const char* label, const std::string& value, const ClientSecrets& secrets, size_t max_bytes) {
  const std::string text = std::string(label) + qv_diag::RedactPeerTextForLog(value, secrets.views(), max_bytes);
  ErrFmtOut(kErrorMask, nullptr, 0, "ERROR(qvFile): %s\n", text.c_str());
}

void StoreTokenResponse(OAuth2TokenState* s, const std::string& response, long status, const ClientSecrets& secrets) {
  JsonDoc doc;
  if (doc.Parse(response) != JsonDoc::Status::kOk || doc.token(0).type != JSMN_OBJECT) {
    ErrOut("\nOAuth2 token response (status %ld) is not a JSON object", status);
    return;
  }
  const bool accepted = status >= 200 && status <= 299;
  std::string value;
  bool new_token = false;
  bool has_lifetime = false;
  uint64_t seconds = 0;
  int i = 1;
  for (int member = 0; member < doc.token(0).size && i + 1 < doc.count(); ++member) {
    const int v = i + 1;
    const bool scalar = doc.token(v).type == JSMN_STRING || doc.token(v).type == JSMN_PRIMITIVE;
    if (scalar && doc.Text(v, &value)) {
      if (doc.StringEquals(i, "error")) {
        ReportServerError("ERROR-Type: ", value, secrets, kMaxErrorCodeBytes);
      } else if (doc.StringEquals(i, "error_description")) {
        ReportServerError("ERROR-Desc: ", value, secrets, kMaxErrorDescriptionBytes);
      } else if (accepted && doc.StringEquals(i, "access_token") && !value.empty()) {
        Wipe(&s->accessToken);
        s->accessToken.swap(value);
        new_token = true;
      } else if (accepted && doc.StringEquals(i, "token_type")) {
        s->tokenType.swap(value);
      } else if (accepted && doc.StringEquals(i, "id_token")) {
        Wipe(&s->idToken);
        s->idToken.swap(value);
      } else if (accepted && doc.StringEquals(i, "expires_in")) {
        has_lifetime = qv_json::ParseUnsigned(value, 19, kMaxLifetimeSeconds - 1, &seconds);
      }
    }
    Wipe(&value);
    i = doc.Skip(v);
  }
  if (has_lifetime) {
    s->tokenLifetimeMs = static_cast<uint32_t>(seconds * 1000);
    s->tokenExpiryMs = Now() + s->tokenLifetimeMs;  // wraps at 2^32
    s->hasExpiry = true;
  } else if (new_token) {
    // A token without a usable lifetime is kept until the server refuses it,
    // rather than asked for again before every request.
    s->hasExpiry = false;
  }
  if (!accepted && !new_token && doc.count() > 0) ErrOut("\nOAuth2 token request answered %ld", status);
}

}  // namespace

OAuth2TokenState::~OAuth2TokenState() {
  for (std::string* s : {&credentialJson, &clientSecret, &refreshToken, &accessToken, &idToken, &password}) Wipe(s);
}

void SetOAuth2ClockForTest(uint32_t (*now_ms)()) { g_clock.store(now_ms, std::memory_order_release); }

bool OAuth2TokenExpiring(uint32_t expiry, uint32_t lifetime_ms, uint32_t now) {
  const uint32_t fetched = expiry - lifetime_ms;
  const uint32_t elapsed = now - fetched;
  const uint32_t remaining = elapsed < lifetime_ms ? lifetime_ms - elapsed : 0;
  return remaining < kRefreshMarginMs;
}

bool OAuth2LoadHostClient(OAuth2TokenState* s, const char* address, OAuth2LoadForm form) {
  if (s == nullptr || address == nullptr) return false;
  const std::string_view authority = AuthorityOf(address);
  // The host becomes part of a file name and of a configuration key.
  if (!IsPlainHostName(authority)) return false;
  const std::string host(authority);
  std::vector<char> dir(4096 + 1, '\0');
  if (qvOSGetConfigDir(dir.data(), 0) != 0 || dir[0] == '\0') return false;
  std::string file = std::string(dir.data()) + host + ".json";
  if (!qvOSFileExists(file.c_str())) {
    const std::string shorter = WithoutLeadingDigitsAndDots(host);
    if (shorter.empty() || shorter[0] == ':' || shorter == host) return false;
    file = std::string(dir.data()) + shorter + ".json";
    if (!qvOSFileExists(file.c_str())) return false;
  }
  const std::string redacted = RedactUrlForLog(address);
  if (!AddressMayCarrySecrets(address)) {
    ErrFmtOut(kWarningMask, nullptr, 0, "WARNING(qvFile): %s\n",
              ("OAuth2 client of " + host + " not used for plain http <" + redacted +
               ">: a token would travel in "
               "the clear")
                  .c_str());
    return false;
  }
  std::string endpoint;
  bool found = ReadEndpoint(host, &endpoint);
  if (!found && form == OAuth2LoadForm::kOpen) {
    const std::string shorter = WithoutLeadingDigitsAndDots(host);
    if (!shorter.empty() && shorter != host) found = ReadEndpoint(shorter, &endpoint);
  }
  if (!found) {
    // No token service nobody chose: without an endpoint no secret leaves.
    ErrFmtOut(
        kWarningMask, nullptr, 0, "WARNING(qvFile): %s\n",
        ("Oauth2Server not found in config for " + EndpointKey(host) + "\\oauth2server, no token requested").c_str());
    return false;
  }
  if (!AddressMayCarrySecrets(endpoint)) {
    ErrFmtOut(kWarningMask, nullptr, 0, "WARNING(qvFile): %s\n",
              ("OAuth2 token endpoint <" + RedactUrlForLog(endpoint.c_str()) + "> of " + host +
               " is neither https nor loopback, no token requested")
                  .c_str());
    return false;
  }
  std::string json;
  if (!ReadClientFile(file, &json)) {
    if (form == OAuth2LoadForm::kOpen) ErrOut("Unable to open oauth file <%s>", file.c_str());
    return false;
  }
  for (std::string* f : {&s->credentialJson, &s->clientId, &s->clientSecret, &s->refreshToken, &s->accessToken,
                         &s->idToken, &s->userName, &s->password, &s->grantType, &s->scope, &s->tokenType})
    Wipe(f);
  s->hasExpiry = false;
  s->refetch = false;
  s->clientParsed = false;
  s->credentialJson.swap(json);
  s->tokenEndpoint = endpoint;
  OAuth2FetchToken(s);
  return true;
}

void OAuth2FetchToken(OAuth2TokenState* s) {
  if (s == nullptr || s->credentialJson.empty() || s->tokenEndpoint.empty()) return;
  s->refetch = false;
  if (!AddressMayCarrySecrets(s->tokenEndpoint)) return;
  if (!TransferGlobalInit()) return;
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return;
  const std::string endpoint = RedactUrlForLog(s->tokenEndpoint.c_str());
  if (DebugOn()) ErrOut("\nOAuth2 config loaded for %s", endpoint.c_str());
  if (s->clientId.empty() && !s->clientParsed) ParseClient(s);
  if (s->clientId.empty()) {
    curl_easy_cleanup(easy);
    return;
  }
  const Grant grant = GrantOf(*s);
  std::string body, scope, basic;
  bool ok = BuildBody(easy, *s, grant, &body) && ScopeParameter(easy, s->scope, &scope);
  if (ok && !scope.empty()) body += "&scope=" + scope;
  if (ok && grant == Grant::kClientCredentials) ok = BasicHeader(*s, &basic);
  curl_slist* headers = nullptr;
  if (ok) {
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
    if (headers != nullptr) headers = curl_slist_append(headers, "cache-control: no-cache");
    if (headers != nullptr && !basic.empty()) {
      curl_slist* more = curl_slist_append(headers, basic.c_str());
      if (more == nullptr) curl_slist_free_all(headers);
      headers = more;
    }
    ok = headers != nullptr;
  }
  // A token answer is small; a longer one ends the request.
  BodySink sink;
  sink.limit = kMaxTokenResponseBytes;
  sink.past = BodySink::Past::kEnd;
  if (ok) {
    TransferOptions options;
    options.stall_seconds = HttpStallSeconds();
    // A token request never follows a redirect: the secrets in its body
    // would go along to wherever it points.
    options.max_redirects = 0;
    ok = ApplyConnectionOptions(easy, options) == CURLE_OK;
    if (ok) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      curl_easy_setopt(easy, CURLOPT_URL, s->tokenEndpoint.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CurlWriteBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    }
  }
  if (ok) {
    if (DebugOn()) {
      ErrOut("\nOAuth2 CONFIG: client_id='%s' grant_type='%s' scope='%s' refresh_token='%s'", s->clientId.c_str(),
             s->grantType.empty() ? "(null)" : s->grantType.c_str(), s->scope.empty() ? "(null)" : s->scope.c_str(),
             s->refreshToken.empty() ? "(null)" : "(set)");
      ErrOut("\nOAuth2 token URL: %s", endpoint.c_str());
      ErrOut("\nOAuth2 token request body length: %zu", body.size());
    }
    ++s->fetchCount;
    const CURLcode rc = curl_easy_perform(easy);
    if (rc != CURLE_OK) {
      ErrOut("\ncurl_easy_perform1845(error=%d) ", static_cast<int>(rc));
      if (sink.overflow) ErrOut("\nOAuth2 token response from %s is too large", endpoint.c_str());
    } else {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      const ClientSecrets secrets(*s, basic);
      StoreTokenResponse(s, sink.body, status, secrets);
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  Wipe(&body);
  Wipe(&basic);
  Wipe(&sink.body);
}

void OAuth2RefreshIfExpiring(OAuth2TokenState* s) {
  if (s == nullptr) return;
  if (s->refetch ||
      (!s->accessToken.empty() && s->hasExpiry && OAuth2TokenExpiring(s->tokenExpiryMs, s->tokenLifetimeMs, Now())))
    OAuth2FetchToken(s);
}

std::string OAuth2BearerHeader(OAuth2TokenState* s, const char* address) {
  if (s == nullptr || address == nullptr || IsPresignedAddress(address)) return {};
  if (s->credentialJson.empty()) return {};
  if (!AddressMayCarrySecrets(address)) return {};
  OAuth2RefreshIfExpiring(s);
  if (s->accessToken.empty()) {
    if (DebugOn()) ErrOut("\nOAuth2 API: WARNING - no access_token available for %s", RedactUrlForLog(address).c_str());
    return {};
  }
  if (DebugOn())
    ErrOut("\nOAuth2 API: Adding Bearer header (token len=%d) to %s", static_cast<int>(s->accessToken.size()),
           RedactUrlForLog(address).c_str());
  return "Authorization: Bearer " + s->accessToken;
}

bool OAuth2AddBearerHeader(OAuth2TokenState* s, const char* address, curl_slist** headers) {
  if (headers == nullptr) return false;
  std::string line = OAuth2BearerHeader(s, address);
  if (line.empty()) return false;
  curl_slist* more = curl_slist_append(*headers, line.c_str());
  Wipe(&line);
  if (more == nullptr) return false;
  *headers = more;
  return true;
}

void OAuth2InvalidateToken(OAuth2TokenState* s) {
  if (s == nullptr) return;
  Wipe(&s->accessToken);
  s->hasExpiry = false;
  s->refetch = !s->credentialJson.empty();
}

}  // namespace qv_cloud
