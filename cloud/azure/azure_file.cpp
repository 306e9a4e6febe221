// The Azure Blob file kind: "azure://account/container/blob?SAS" opened as
// a file.
//
// A reader learns the blob's size with one HEAD at open and serves every
// read with one ranged GET. A writer collects bytes in a 60 MiB buffer,
// stages each full buffer as one block (Put Block) and commits the blocks in
// order at close (Put Block List), so the blob appears only then and only
// whole. Requests carry the path's SAS in their query, or no authorisation
// for public containers.
//
// Every request starts from a reset easy handle (curl_easy_reset keeps the
// connection and TLS session caches), so no option of an upload lingers
// into the next request. Only the answers the service gives on success
// count as success: 200 for HEAD, 206 (or 200 for the whole blob) for a
// ranged GET, 201 for Put Block and Put Block List; anything else is
// reported with the service's error code and sets the last error. A writer
// stages a one-byte block at open that it never commits, so that a SAS or
// container the service refuses fails the open.
#include "cloud/azure/azure_file.h"

#include <curl/curl.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cloud/azure/azure_paths.h"
#include "cloud/transfer.h"
#include "diag/redact.h"
#include "file/file_record.h"
#include "platform/last_error.h"
#include "qvutil/config.h"
#include "qvutil/diag.h"
#include "qvutil/memory.h"
#include "qvutil/os.h"
#include "qvutil/text.h"

namespace qv_cloud {

namespace {

using qv_file::FileOpenArgs;
using qv_file::KindState;

constexpr char kVersionHeader[] = "x-ms-version: 2020-04-08";
constexpr char kUserAgent[] = "Kelvane-Azure-Client/1.0";
constexpr uint32_t kUploadBufferSize = 62914560;  // 60 MiB: one block
constexpr size_t kBlockIdPrefixSize = 128;
constexpr size_t kDomainSize = 256;
constexpr size_t kErrorBodyLimit = 4096;
constexpr long kMaxRedirects = 5;

// The kind's state behind each record.
struct AzureUploadState {
  char azureAccount[kAzureAccountSize];
  char azureContainer[kAzureContainerSize];
  char azureBlob[kAzureBlobSize];
  char azureSas[kAzureSasSize];
  char blockIdPrefix[kBlockIdPrefixSize];  // writers only
  uint32_t blockCount;                     // blocks the service has staged
  // The write buffer (writers only).
  uint8_t* segmentBuffer;
  uint32_t segmentCapacity;
  uint32_t segmentFilled;
  uint8_t segmentDirty;
  char domain[kDomainSize];  // the service domain when the record was opened
  CURL* easy;
  curl_slist* headerList;  // lines every request carries
};

AzureUploadState& State(FileRecord* r) { return KindState<AzureUploadState>(r); }

// One request's answer: its headers, and its body either into the caller's
// buffer (a successful ranged GET) or, bounded, as the error text.
struct Exchange {
  ResponseHeaders headers;
  // A data answer's body into body.target when that is set; any other
  // body, bounded, into body.other.
  RegionSink body;
};

bool IsDataStatus(long status) { return status == 200 || status == 206; }

// Percent-encodes a container or blob name for the request path; "/"
// separates the blob's folders and stays.
std::string EncodePath(const char* text, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    const unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The blob's service address, with the operation's query (without "?",
// may be empty) and the SAS.
std::string ServiceUrl(const AzureUploadState& st, const std::string& operation) {
  std::string url = "https://";
  url += st.azureAccount;
  url += '.';
  url += st.domain;
  url += '/';
  url += EncodePath(st.azureContainer, false);
  url += '/';
  url += EncodePath(st.azureBlob, true);
  std::string query = operation;
  if (st.azureSas[0] != '\0') {
    if (!query.empty()) query += '&';
    query += st.azureSas;
  }
  if (!query.empty()) url += "?" + query;
  return url;
}

std::string ForLog(const std::string& url) { return qv_diag::RedactUrlForLog(url.c_str()); }

// The id of a block: "<prefix>-<index as 8 digits>" in base64, without the
// encoder's line feed. Every id of a blob has the same length, as the
// service requires.
std::string BlockId(const AzureUploadState& st, uint32_t index) {
  char text[kBlockIdPrefixSize + 16];
  const int n = std::snprintf(text, sizeof text, "%s-%08u", st.blockIdPrefix, index);
  size_t out_length = 0;
  char* encoded = base64_encode(text, static_cast<size_t>(n), &out_length, nullptr);
  std::string id;
  if (encoded != nullptr) {
    for (size_t i = 0; i < out_length; ++i)
      if (encoded[i] != '\n' && encoded[i] != '\r') id += encoded[i];
    QVFree(encoded);
  }
  if (id.empty() || id.size() >= 256) id.assign(text, std::min<size_t>(static_cast<size_t>(n), 255));
  return id;
}

std::string EncodeQueryValue(const std::string& value) {
  std::string out(value.size() * 3 + 1, '\0');
  out.resize(static_cast<size_t>(qvEncodeURLParam(value.c_str(), out.data())));
  return out;
}

// The request's own header lines, then the record's.
curl_slist* RequestHeaders(const AzureUploadState& st, std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = next;
  }
  for (const curl_slist* p = st.headerList; p != nullptr; p = p->next) {
    curl_slist* next = curl_slist_append(list, p->data);
    if (next == nullptr) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = next;
  }
  return list;
}

// Resets the easy handle and sets what every request of the kind shares.
CURLcode Prepare(AzureUploadState& st, const std::string& url, Exchange& ex) {
  curl_easy_reset(st.easy);
  ex.body.easy = st.easy;
  // More than was asked for is a server fault, never written past the
  // caller's buffer.
  ex.body.is_data = ex.body.target != nullptr ? IsDataStatus : nullptr;
  ex.body.other.limit = kErrorBodyLimit;
  ex.body.other.past = BodySink::Past::kDrop;
  TransferOptions options;
  options.max_redirects = kMaxRedirects;
  // Blob addresses are always https; a redirect may not leave it.
  options.protocols = "https";
  CURLcode rc = ApplyConnectionOptions(st.easy, options);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_URL, url.c_str());
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_USERAGENT, kUserAgent);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_HEADERFUNCTION, CurlCollectHeader);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_HEADERDATA, &ex.headers);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_WRITEFUNCTION, CurlWriteRegion);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_WRITEDATA, &ex.body);
  return rc;
}

struct Outcome {
  CURLcode rc = CURLE_OK;
  long status = 0;
};

Outcome Perform(AzureUploadState& st, curl_slist* headers, CURLcode prepared) {
  Outcome out;
  out.rc = prepared;
  if (out.rc == CURLE_OK && headers == nullptr) out.rc = CURLE_OUT_OF_MEMORY;
  if (out.rc == CURLE_OK) out.rc = curl_easy_setopt(st.easy, CURLOPT_HTTPHEADER, headers);
  if (out.rc == CURLE_OK) out.rc = curl_easy_perform(st.easy);
  if (out.rc == CURLE_OK) curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &out.status);
  // The list is freed below: the handle must not keep pointing at it.
  curl_easy_setopt(st.easy, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return out;
}

// What went wrong, for a report: the transfer's error, or the status with
// the service's error code.
std::string FailureText(const Outcome& o, const Exchange& ex) {
  if (o.rc != CURLE_OK) return curl_easy_strerror(o.rc);
  std::string text = "HTTP " + std::to_string(o.status);
  if (const std::string* code = ex.headers.Find("x-ms-error-code")) text += " " + *code;
  return text;
}

// The last error a failed request leaves.
uint32_t LastErrorFor(const Outcome& o) {
  if (o.rc != CURLE_OK) return ERROR_UNEXP_NET_ERR;
  if (o.status == 404) return ERROR_FILE_NOT_FOUND;
  if (o.status == 401 || o.status == 403) return ERROR_ACCESS_DENIED;
  return ERROR_UNEXP_NET_ERR;
}

void Fail(const char* what, const Outcome& o, const Exchange& ex, const std::string& url, uint32_t last_error) {
  ErrOut("%s: %s <%s>\n", what, FailureText(o, ex).c_str(), ForLog(url).c_str());
  plat::SetLastError(last_error);
}

// The blob's size from a HEAD: true with *size on 200. A failed HEAD is
// reported unless quiet; the last error is 2 whatever the service said.
bool Head(AzureUploadState& st, uint64_t* size, bool quiet) {
  const std::string url = ServiceUrl(st, "");
  Exchange ex;
  CURLcode rc = Prepare(st, url, ex);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_NOBODY, 1L);
  const Outcome o = Perform(st, RequestHeaders(st, {}), rc);
  if (o.rc != CURLE_OK || o.status != 200) {
    if (!quiet) {
      Fail("Azure HEAD request failed", o, ex, url, ERROR_FILE_NOT_FOUND);
    } else {
      plat::SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(st.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  *size = length < 0 ? kUnknownSize : static_cast<uint64_t>(length);
  return true;
}

// Stages n bytes as block `index`: true on 201, else false with the
// failure reported under `what` and the last error set.
bool StageBlock(FileRecord* r, uint32_t index, uint8_t* bytes, uint32_t n, const char* what) {
  AzureUploadState& st = State(r);
  const std::string url = ServiceUrl(st, "comp=block&blockid=" + EncodeQueryValue(BlockId(st, index)));
  r->data = bytes;
  r->dataLength = n;
  r->dataCapacity = n;
  r->dataReadOffset = 0;
  r->dataOwned = 0;
  Exchange ex;
  CURLcode rc = Prepare(st, url, ex);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_UPLOAD, 1L);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_READFUNCTION, CurlReadFromBuffer);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_READDATA, r);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(n));
  const Outcome o = Perform(st, RequestHeaders(st, {"Content-Length: " + std::to_string(n)}), rc);
  r->data = nullptr;
  r->dataLength = r->dataCapacity = r->dataReadOffset = 0;
  if (o.rc != CURLE_OK || o.status != 201) {
    // A missing container is what a host can act on, not a missing blob:
    // a block is staged whether the blob is there or not.
    Fail(what, o, ex, url, o.rc == CURLE_OK && o.status == 404 ? ERROR_PATH_NOT_FOUND : LastErrorFor(o));
    return false;
  }
  return true;
}

// Stages the buffered bytes as the next block. On 201 the block counts and
// the buffer is empty again; otherwise the bytes stay for another try.
bool PutBlock(FileRecord* r) {
  AzureUploadState& st = State(r);
  if (!StageBlock(r, st.blockCount, st.segmentBuffer, st.segmentFilled, "Azure PutBlock failed")) return false;
  ++st.blockCount;
  st.segmentFilled = 0;
  st.segmentDirty = 0;
  return true;
}

// The block a writer stages at open: its id is as long as the data blocks'
// (the service wants one length per blob) and is never committed, so the
// commit discards it.
constexpr uint32_t kProbeBlockIndex = 99999999;

// A writer asks at open whether the service takes its blocks: a refused or
// expired SAS and a missing container fail the open instead of every write
// and the close. Nothing becomes visible: an uncommitted block is no blob.
bool ProbeWrite(FileRecord* r) {
  uint8_t byte = 0;
  return StageBlock(r, kProbeBlockIndex, &byte, 1, "Azure write open refused");
}

// Commits blocks 0 to count - 1 in order; no block gives an empty blob.
bool PutBlockList(FileRecord* r) {
  AzureUploadState& st = State(r);
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
  xml.reserve(xml.size() + static_cast<size_t>(st.blockCount) * 64 + 16);
  for (uint32_t i = 0; i < st.blockCount; ++i) xml += "<Latest>" + BlockId(st, i) + "</Latest>";
  xml += "</BlockList>";
  const std::string url = ServiceUrl(st, "comp=blocklist");
  Exchange ex;
  CURLcode rc = Prepare(st, url, ex);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_CUSTOMREQUEST, "PUT");
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(xml.size()));
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_POSTFIELDS, xml.c_str());
  const Outcome o = Perform(st, RequestHeaders(st, {"Content-Type: application/xml"}), rc);
  if (o.rc != CURLE_OK || o.status != 201) {
    Fail("Azure PutBlockList failed", o, ex, url, LastErrorFor(o));
    return false;
  }
  return true;
}

void FreeState(FileRecord* r) {
  AzureUploadState& st = State(r);
  std::free(st.segmentBuffer);
  st.segmentBuffer = nullptr;
  curl_slist_free_all(st.headerList);
  st.headerList = nullptr;
  if (st.easy != nullptr) curl_easy_cleanup(st.easy);
  st.easy = nullptr;
}

// Releases a record whose open failed, keeping the open's last error.
void AzureFreeRecord(FileRecord* r) {
  plat::KeepLastError keep;
  FreeState(r);
  qv_file::FileRecordFree(r);
}

// The parts of the path, the service domain, the easy handle and the
// header list: true, or false with the failure reported (unless quiet).
bool Setup(FileRecord* r, const char* path, bool quiet) {
  AzureUploadState& st = State(r);
  std::string account, container, blob, sas;
  // The account becomes part of the host name and the container part of
  // the path: anything but plain names could send the request (and its
  // signature) elsewhere.
  if (AzureParseUrl(path, &account, &container, &blob, &sas) != 0 || !IsAzureAccountName(account) ||
      !IsAzureContainerName(container) || blob.empty()) {
    if (!quiet) ErrOut("Azure path is not account/container/blob: <%s>\n", qv_diag::RedactUrlForLog(path).c_str());
    plat::SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  // The parser refuses parts that do not fit these fields.
  std::snprintf(st.azureAccount, sizeof st.azureAccount, "%s", account.c_str());
  std::snprintf(st.azureContainer, sizeof st.azureContainer, "%s", container.c_str());
  std::snprintf(st.azureBlob, sizeof st.azureBlob, "%s", blob.c_str());
  std::snprintf(st.azureSas, sizeof st.azureSas, "%s", sas.c_str());
  const std::string domain = AzureServiceDomain();
  std::snprintf(st.domain, sizeof st.domain, "%s", domain.c_str());
  if (!TransferGlobalInit() || (st.easy = curl_easy_init()) == nullptr ||
      (st.headerList = curl_slist_append(nullptr, kVersionHeader)) == nullptr) {
    ErrOut("Azure open failed: the transfer library could not start <%s>\n", qv_diag::RedactUrlForLog(path).c_str());
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

FileRecord* AzureFileOpen(const FileOpenArgs& a) {
  FileRecord* r = qv_file::FileRecordNew(a, a.redirected_path);
  if (r == nullptr) {
    plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  AzureUploadState& st = State(r);
  if (!Setup(r, a.redirected_path, false)) {
    AzureFreeRecord(r);
    return nullptr;
  }
  r->position = 0;
  r->size = kUnknownSize;
  if ((a.access & QV_GENERIC_READ) != 0 && !Head(st, &r->size, false)) {
    AzureFreeRecord(r);
    return nullptr;
  }
  if ((a.access & QV_GENERIC_WRITE) != 0) {
    r->size = 0;
    st.segmentBuffer = static_cast<uint8_t*>(std::malloc(kUploadBufferSize));
    if (st.segmentBuffer == nullptr) {
      ErrOut("Azure open failed: no memory for the write buffer <%s>\n", ForLog(ServiceUrl(st, "")).c_str());
      plat::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      AzureFreeRecord(r);
      return nullptr;
    }
    st.segmentCapacity = kUploadBufferSize;
    GUID guid{};
    qvOSMakeGUID(&guid);
    std::snprintf(st.blockIdPrefix, sizeof st.blockIdPrefix, "%08X%04X%04X", guid.Data1, guid.Data2, guid.Data3);
    if (!ProbeWrite(r)) {
      AzureFreeRecord(r);
      return nullptr;
    }
  }
  return r;
}

bool AzureProbe(const qv_file::FileKind& kind, const char* path, qv_file::FileProbe* out) {
  const FileOpenArgs args{.kind = &kind,
                          .stripped_path = path,
                          .redirected_path = path,
                          .access = 0,
                          .share = 0,
                          .security = nullptr,
                          .disposition = 3,
                          .flags = 0,
                          .template_file = 0,
                          .no_wait = true};
  FileRecord* r = qv_file::FileRecordNew(args, path);
  if (r == nullptr) return false;
  // A missing blob is an answer here, not a failure to report.
  bool found = false;
  {
    plat::KeepLastError keep;
    uint64_t size = kUnknownSize;
    found = Setup(r, path, true) && Head(State(r), &size, true);
    if (found) out->size = size;
  }
  AzureFreeRecord(r);
  return found;
}

// One ranged GET from `position` into the caller's buffer.
int32_t AzureRead(FileRecord* r, void* buffer, uint32_t count, uint32_t* done, QV_OVERLAPPED* ov, uint64_t /*at*/) {
  if (done != nullptr) *done = 0;
  if (r->size != kUnknownSize && r->position >= r->size) {
    qv_file::CompleteOverlapped(ov, 0);
    return 1;
  }
  AzureUploadState& st = State(r);
  if (st.easy == nullptr || count == 0) {
    qv_file::CompleteOverlapped(ov, 0);
    return st.easy != nullptr ? 1 : 0;
  }
  uint64_t last = 0;
  if (__builtin_add_overflow(r->position, static_cast<uint64_t>(count) - 1, &last)) last = UINT64_MAX - 1;
  if (r->size != kUnknownSize && last > r->size - 1) last = r->size - 1;
  const std::string url = ServiceUrl(st, "");
  Exchange ex;
  ex.body.target = static_cast<uint8_t*>(buffer);
  ex.body.capacity = last - r->position + 1;
  CURLcode rc = Prepare(st, url, ex);
  if (rc == CURLE_OK) rc = curl_easy_setopt(st.easy, CURLOPT_HTTPGET, 1L);
  char range[64];
  std::snprintf(range, sizeof range, "Range: bytes=%" PRIu64 "-%" PRIu64, r->position, last);
  const Outcome o = Perform(st, RequestHeaders(st, {range}), rc);
  bool ok = o.rc == CURLE_OK && !ex.body.overflow;
  if (ok && o.status == 206) {
    // The bytes must be the ones asked for.
    const std::string* content_range = ex.headers.Find("Content-Range");
    unsigned long long first = 0;
    ok = content_range != nullptr && std::sscanf(content_range->c_str(), "bytes %llu-", &first) == 1 &&
         first == r->position;
  } else if (ok) {
    // A whole blob answers 200 to a range that covers it.
    ok = o.status == 200 && r->position == 0 && r->size != kUnknownSize && last == r->size - 1;
  }
  if (!ok) {
    Outcome shown = o;
    if (o.rc == CURLE_OK && ex.body.overflow) shown.rc = CURLE_WRITE_ERROR;
    Fail("Azure read failed", shown, ex, url,
         o.rc == CURLE_OK && IsDataStatus(o.status) ? ERROR_READ_FAULT : LastErrorFor(o));
    return 0;
  }
  r->previousPosition = r->position;
  r->position += ex.body.received;
  if (done != nullptr) *done = static_cast<uint32_t>(ex.body.received);
  qv_file::CompleteOverlapped(ov, static_cast<uint32_t>(ex.body.received));
  return 1;
}

int32_t AzureFileWrite(FileRecord* r, const void* data, uint32_t length, uint32_t* written, const void* /*extra*/) {
  if (written != nullptr) *written = 0;
  if (data == nullptr && length > 0) return 0;
  AzureUploadState& st = State(r);
  if (st.segmentBuffer == nullptr) {
    ErrOut("Azure write refused: <%s> is not open for writing\n", ForLog(ServiceUrl(st, "")).c_str());
    plat::SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  // Blocks are appended in order: bytes can only go at the end.
  if (r->position != r->size) {
    ErrOut("Azure write refused at %" PRIu64 ": a blob is written from start to end (end %" PRIu64 ") <%s>\n",
           r->position, r->size, ForLog(ServiceUrl(st, "")).c_str());
    plat::SetLastError(ERROR_BAD_COMMAND);
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  uint32_t taken = 0;
  bool ok = true;
  while (taken < length) {
    // A full buffer goes out before new bytes are taken: after a failure
    // the caller's retry sends the same block, never the bytes twice.
    if (st.segmentFilled == st.segmentCapacity && !PutBlock(r)) {
      ok = false;
      break;
    }
    const uint32_t n = std::min(st.segmentCapacity - st.segmentFilled, length - taken);
    std::memcpy(st.segmentBuffer + st.segmentFilled, bytes + taken, n);
    st.segmentFilled += n;
    st.segmentDirty = 1;
    taken += n;
  }
  r->previousPosition = r->position;
  r->position += taken;
  if (r->position > r->size) r->size = r->position;
  if (written != nullptr) *written = taken;
  return ok ? 1 : 0;
}

// Finishes a writer and frees everything: 1, or 0 with a report and the
// last error when the blob could not be committed.
int32_t AzureFileClose(FileRecord* r) {
  AzureUploadState& st = State(r);
  bool ok = true;
  if (st.segmentBuffer != nullptr) {
    // A failed last block commits nothing: a blob without its end would
    // pass for the whole file.
    if (st.segmentFilled > 0) ok = PutBlock(r);
    if (ok) ok = PutBlockList(r);
  }
  AzureFreeRecord(r);
  return ok ? 1 : 0;
}

constexpr qv_file::FileStorageOps kAzureStorage{.recognise = AzureIsPath,
                                                .open = AzureFileOpen,
                                                .probe = AzureProbe,
                                                .folder_has_entry = qv_file::FolderHasEntryByListing,
                                                .remove = qv_file::RemoveRefused,
                                                .identity = AzureBlobIdentity};
constexpr qv_file::FileHandleOps kAzureHandle = qv_file::RecordHandleOps(AzureRead, AzureFileWrite, AzureFileClose,
                                                                         /*can_seek=*/false);

}  // namespace

std::string AzureServiceDomain() {
  char text[QVCFG_MAX_TEXT] = {};
  uint32_t length = 0;
  if (qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", "AzureBlobDomain", text, &length, 0) == 0 &&
      text[0] != '\0' && std::strlen(text) < kDomainSize)
    return text;
  return std::string(kAzureBlobDomain);
}

}  // namespace qv_cloud

namespace qv_file {

extern const FileKind kAzureFileKind;
extern const FileListOps kAzureListOps;  // cloud/azure/azure_find.cpp
// The listing of "azure://" folders joins this row when it is built.
const FileKind kAzureFileKind{.code = FILE_KIND_AZURE,
                              .name = "Azure",
                              .traits = kKindRemote,
                              .storage = &qv_cloud::kAzureStorage,
                              .handle = &qv_cloud::kAzureHandle,
                              .list = &kAzureListOps,
                              .state_size = sizeof(qv_cloud::AzureUploadState)};

}  // namespace qv_file
