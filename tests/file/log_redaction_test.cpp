// No file call writes a credential of an address into the error list, the
// debugger output or the log file: every path shown in a report has its
// user, password and secret parameters hidden.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diag/diag_fakes.h"
#include "diag/error_list.h"
#include "file/file_env.h"
#include "file/file_settings.h"
#include "qvutil.h"
#include "servers/harness.h"
#include "support/debug_capture.h"

namespace {

// Every secret below is a word that appears nowhere else, so finding it in
// an output can only mean it leaked.
const char* const kSecrets[] = {"HUNTER2PW", "AKIDSECRET", "S3SECRETKEY", "CREDSECRET", "SIGSECRET",
                                "TOKSECRET", "SASSECRET",  "GCSTOKEN",    "TAMSPASS",   "CAMPASS",
                                "STREAMTOK", "FTPPASS",    "OAUTHTOKEN",  "SMBPASS"};

// One address per scheme and way of carrying a secret. The hosts are
// loopback port 9 (discard, nothing listens): a back end that connects is
// refused at once.
const char* const kAddresses[] = {
    "http://joe:HUNTER2PW@127.0.0.1:9/media/clip.mov",
    "https://127.0.0.1:9/bucket/clip.mov?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=CREDSECRET%2F20250101"
    "&X-Amz-Signature=SIGSECRET&X-Amz-Security-Token=TOKSECRET",
    "s3://AKIDSECRET:S3SECRETKEY/x@127.0.0.1:9/bucket/clip.mov",
    // A secret key beginning with digits and "/" reads like a host's port.
    "s3://AKIDSECRET:12/S3SECRETKEY@127.0.0.1:9/bucket/clip.mov",
    "azure://account/container/clip.mov?sv=2022-11-02&sr=b&sig=SASSECRET",
    "gs://bucket/clip.mov?access_token=GCSTOKEN",
    "tams://ann:TAMSPASS@127.0.0.1:9/flows/clip",
    "ftp://ftpuser:FTPPASS@127.0.0.1:9/clip.mov",
    "https://127.0.0.1:9/api/clip.mov#access_token=OAUTHTOKEN",
    // Schemes that no storage kind takes reach the local kind.
    "rtsp://cam:CAMPASS@127.0.0.1:9/live/clip.mov?token=STREAMTOK",
    "smb://me:SMBPASS@server/share/clip.mov",
};

uint32_t CountEntries(uint64_t, const char*, uint32_t) { return 0; }

class LogRedaction : public qvtest::FileEnv {
 protected:
  void SetUp() override {
    qvtest::FileEnv::SetUp();
    // Anything a call creates from an address lands in the test's folder.
    ASSERT_EQ(chdir(root_.c_str()), 0);
    ASSERT_EQ(mkdir(Path("logs").c_str(), 0755), 0);
    store_.dwords[qvtest::FakeStore::Key(qvtest::kDebugKey, "EnableLog")] = 1;
    store_.texts[qvtest::FakeStore::Key(qvtest::kDebugKey, "DefaultLogName")] = Path("logs/x.log");
    store_.Install();
    qv_file::SetFileWaitTimeoutForTest(true, 0);
    ErrLogSetFileName("redaction");
    local_ = Path("local.bin");
    Write(local_, "local bytes");
  }

  static std::string LogText() {
    if (errlog::State().log_file != nullptr) std::fflush(errlog::State().log_file);
    char name[4096] = {};
    ErrLogGetName(name, 0);
    return Read(name);
  }

  // Every file call that takes a path, with the address in each place a
  // path goes.
  void CallEverything(const std::string& address) {
    const char* a = address.c_str();
    const char* l = local_.c_str();
    char buf[4096];
    uint32_t n = 0;
    uint64_t u64 = 0;
    uint32_t u32 = 0;

    for (uint32_t access : {QV_GENERIC_READ, QV_GENERIC_WRITE}) {
      int64_t h = qvOSCreateFile(a, access, QV_FILE_SHARE_READ | QV_FILE_SHARE_WRITE, nullptr,
                                 access == QV_GENERIC_READ ? QV_OPEN_EXISTING : QV_CREATE_ALWAYS, 0, -1);
      qvOSCloseFile(h);
    }
    std::u16string wide(address.begin(), address.end());
    qvOSCloseFile(qvOSCreateFileW(wide.c_str(), QV_GENERIC_READ, 0, nullptr, QV_OPEN_EXISTING, 0, -1));
    const std::string ranged = address + (address.find('?') == std::string::npos ? "?" : "&") + "qvosfileoffset=1";
    qvOSCloseFile(qvOSCreateFile(ranged.c_str(), QV_GENERIC_READ, 0, nullptr, QV_OPEN_EXISTING, 0, -1));

    qvOSFileExists(a);
    qvOSGetFileAttributes(a);
    qvOSFileIsDir(a);
    qvOSFileIsHidden(a);
    qvOSFileIsSystem(a);
    qvOSFileIsReadOnly(a);
    qvOSSetFileReadOnly(a, 1);
    qvOSSetFileReadOnly(a, 0);
    qvOSFileNameIsInArchive(a);
    qvOSFileTimeAccessed(a);
    qvOSFileTimeCreated(a);
    qvOSFileTimeModified(a);
    qvOSGetFileSecurity(a);
    qvOSGetFileVersion(a, &u32, &n);
    qvOSDeleteFile(a);
    qvOSRenameFile(a, Path("renamed").c_str());
    qvOSRenameFile(l, a);
    qvOSMakeDir(a, 0755);
    qvOSRemoveDirectory(a);
    qvOSRemoveDirectoryRecursive(a);
    qvOSChangeDir(a);
    ASSERT_EQ(chdir(root_.c_str()), 0);
    qvOSGetDriveType(a);
    qvOSGetTempFileName(a, "qv", 0, buf);

    char drive[4096], dir[4096], name[4096], ext[4096];
    const std::string long_name = address + "/" + std::string(300, 'n') + "." + std::string(300, 'e');
    qvOSSplitPath(long_name.c_str(), drive, dir, name, ext);
    qvOSFullPath(buf, a, sizeof buf);
    MakeDirStructure(a);
    MakeDirStructure((address + "/sub/").c_str());

    qvOSCopyFile(a, Path("copy").c_str(), 0);
    qvOSCopyFile(l, a, 0);
    qvOSMoveFile(a, Path("moved").c_str());
    qvOSCopyFileFast(a, Path("fast").c_str(), 0, &u64, nullptr, nullptr);
    qvOSCopyFileFast(l, a, 0, &u64, nullptr, nullptr);
    qvOSExtractFileFast(a, Path("extract").c_str(), 0, 0, 4, 0, &u64, nullptr, nullptr);
    qvOSExtractFileFast(l, a, 0, 0, 4, 0, &u64, nullptr, nullptr);
    qvOSVerifyFile(a, l);
    qvOSVerifyFile(l, a);

    std::snprintf(buf, sizeof buf, "%s", a);
    GetFileBackups(buf, sizeof buf, 1);
    MakeFileBackups(a, 2);
    qvGetMimeType(a);

    for (const std::string& p : {address, address + "/", address + "/*"}) {
      FindFileData data;
      int64_t h = qvOSFindFirstFile(p.c_str(), &data);
      if (h != -1) {
        while (qvOSFindNextFile(h, &data) != 0) {
        }
        qvOSFindClose(h);
      }
      qvOSFileCount(p.c_str());
      qvOSRecurseDirectory(0, p.c_str(), CountEntries, QV_RECURSE_SUBFOLDERS | QV_RECURSE_KEEP_GOING);
    }

    char path[4096], list[4096] = {};
    std::snprintf(path, sizeof path, "%s", a);
    FindFileExtensions(path, list);
    list[0] = '\0';
    ChooseVideoExtension(path, list);
    FindAudioForVideo(a, ".wav", buf);
    GetBaseName(a, buf, &n);
    FindFilesNumber(a, &u32, &n);
    FindFistFilesNumber(a, buf);

    int64_t hls = qvOSOpenM3U8(a);
    if (hls != -1) qvOSCloseM3U8(hls);

    n = sizeof buf;
    qvOSLoadBuffer(a, buf, &n);
    qvOSSaveBuffer(a, "abc", 3);
    DumpFileBin(a, "abc", 3);
    qvOSGetFileSizeName(a);
  }

  qvtest::FakeStore store_;
  std::string local_;
};

// Sets a text value of the process-wide configuration.
void SetDefaultText(const char* name, std::string value) {
  uint32_t length = static_cast<uint32_t>(value.size());
  ASSERT_GE(qvCFGValueString(QVCFG_PROCESS, "Quorvex\\Default", name, value.data(), &length, 1), 0);
}

TEST_F(LogRedaction, NoOutputShowsACredential) {
  // The object stores' requests go to a loopback server that answers every
  // request with 404 at once: nothing leaves the machine, and the S3 client,
  // which retries a refused connection with back-off, is answered instead.
  qvtest::EnsureTestCa();
  qvtest::Server store = qvtest::StartFaultServer(true);
  const std::string endpoint = "localhost:" + std::to_string(store.port());
  SetDefaultText("AzureBlobDomain", endpoint);
  SetDefaultText("GcsApiHost", endpoint);
  qvtest::DebugCapture capture(qvtest::Settle::kAsIs);
  for (std::string address : kAddresses) {
    if (address.rfind("s3://", 0) == 0) address.replace(address.find("127.0.0.1:9"), 11, endpoint);
    SCOPED_TRACE(address);
    CallEverything(address);
  }
  std::string list;
  for (const qvtest::ListedEntry& e : qvtest::ReadWholeList()) list += e.text + "\n";
  const std::string outputs[] = {list, capture.text(), LogText()};
  const char* const names[] = {"error list", "debugger output", "log file"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    // The calls did report, with the addresses in their hidden form.
    EXPECT_NE(outputs[i].find("<redacted>"), std::string::npos) << outputs[i];
    EXPECT_NE(
        outputs[i].find("Unable to start find file <rtsp://<redacted>@127.0.0.1:9/live/clip.mov?token=<redacted>"),
        std::string::npos)
        << outputs[i];
    for (const char* secret : kSecrets) EXPECT_EQ(outputs[i].find(secret), std::string::npos) << secret;
  }
}

}  // namespace
