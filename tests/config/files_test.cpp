// Configuration files and handles: the process-wide configuration, open with
// recovery, saves with backups, read-only files, the default set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/store.h"
#include "config_fixture.h"
#include "runtime/lifecycle.h"
#include "support/debug_capture.h"

namespace {

using qvtest::Mode;
using qvtest::PyXml;
using qvtest::ReadFile;
using qvtest::WriteFile;
namespace fs = std::filesystem;

// Drives the configuration store through its C functions on files beneath the fixture's home_
// folder, then checks the outcome from outside with ReadFile, Mode and PyXml, so that a mistake
// shared by the store's reader and writer still shows. Many tests use the QVCFG_PROCESS handle,
// which opens the process-wide file on first use; whatever should steer that open (planted files,
// folders, a default name) has to be in place before the first call. Other tests open private
// files with qvCFGOpen and close those handles themselves.
class Files : public qvtest::ConfigHome {};

// The last argument of the value functions picks the direction: 0 reads, 1 sets. A failed read of
// any kind comes back as 0xDEADBEEF, so a test must not store that number and expect to tell the
// two apart.
uint32_t Dword(QVTiXmlConfig* cfg, const char* key, const char* name) {
  uint32_t v = 0xDEADBEEF;
  return qvCFGValueDword(cfg, key, name, &v, 0) == 0 ? v : 0xDEADBEEF;
}

// The buffer has QVCFG_MAX_TEXT bytes, enough for the longest text the store takes (one less) and
// its terminator.
std::string String(QVTiXmlConfig* cfg, const char* key, const char* name) {
  char buf[QVCFG_MAX_TEXT] = "";
  uint32_t len = 0;
  return qvCFGValueString(cfg, key, name, buf, &len, 0) == 0 ? buf : "<missing>";
}

// A printf template with one %d: the Value of K\V, written as signed decimal. The root holds
// nothing else, so a tree loaded from it is easy to tell from one built with the default set.
const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
    "<KelvaneConfig>\n"
    "  <K Type=\"0\"><V Value=\"%d\" Type=\"2\" /></K>\n"
    "</KelvaneConfig>\n";

// Doc(42) gives a document whose K\V reads 42. The filled template is well under 256 bytes; a
// longer template would be cut without notice by snprintf.
std::string Doc(int v) {
  char buf[256];
  std::snprintf(buf, sizeof buf, kDoc, v);
  return buf;
}

TEST_F(Files, ProcessWideConfigurationIsMadeWithTheDefaultSet) {
  // Must stand before the first Dword call: the load message is reported during the open which
  // that read causes.
  qvtest::DebugCapture capture(qvtest::Settle::kAsIs);
  EXPECT_FALSE(cfg::CfgGlobalIsOpen());
  // An ordinary read opens the configuration, as the two CfgGlobalIsOpen checks around it show. No
  // file exists yet, so the 1 comes from the default set.
  EXPECT_EQ(Dword(QVCFG_PROCESS, "HBX\\Advanced", "EnableLargeRW"), 1u);
  EXPECT_TRUE(cfg::CfgGlobalIsOpen());
  EXPECT_NE(capture.text().find("Loading config from: <" + ProcessFile() + "> \n"), std::string::npos);
  // Credentials live beside it: owner-only folder and file.
  EXPECT_EQ(Mode(ConfigDir()), 0700u);
  EXPECT_EQ(Mode(ProcessFile()), 0600u);

  const std::string f = ProcessFile();
  EXPECT_EQ(PyXml(f, "root.tag + ' ' + str(len(list(root)))"), "KelvaneConfig 2");  // HBX, Quorvex
  // The four backslashes in this source are two in the Python expression and one in the key path.
  // The number is 0xF00DBAAD read as a signed 32-bit value: 4027431597 - 4294967296 = -267535699.
  EXPECT_EQ(PyXml(f, "at('HBX\\\\Advanced\\\\Tessary\\\\TestPatterns\\\\UBVitc').get('Value')"), "-267535699");
  // The Value attributes are strings, so + joins them: "6" from Control0 followed by "4" from
  // Internal0, not a sum.
  EXPECT_EQ(PyXml(f, "at('HBX\\\\Control0\\\\EditOn').get('Value') + at('HBX\\\\Internal0\\\\EditOn').get('Value')"),
            "64");
  // Sixteen little-endian dwords, where dword i has only bit i set: the first is 01 00 00 00, the
  // last 00 80 00 00.
  EXPECT_EQ(PyXml(f,
                  "bytes.fromhex(at('HBX\\\\Advanced\\\\HBXUNC\\\\AudioMappingOutput').text) == "
                  "b''.join((1 << i).to_bytes(4, 'little') for i in range(16))"),
            "True");
  // Eleven bytes: eight letters and three zeros. Held as hex text, the trailing zeros survive,
  // which a plain string would lose.
  EXPECT_EQ(PyXml(f, "bytes.fromhex(at('HBX\\\\Control0\\\\DeviceID').text)"), "b'KelvaneV\\x00\\x00\\x00'");
  EXPECT_EQ(Dword(QVCFG_PROCESS, "HBX\\Config", "DisableSave"), 0u);  // written by the first open
  // A lookup by path finds the first element of a name, so a duplicate would go unnoticed there;
  // counting the elements reveals it.
  EXPECT_EQ(PyXml(f, "at('HBX\\\\Advanced\\\\Pexil').findall('DisableVFW').__len__()"), "1");
  EXPECT_EQ(PyXml(f, "at('Quorvex\\\\OAuth2\\\\storage.googleapis.com\\\\oauth2server').text"),
            "https://oauth2.googleapis.com/token");
  EXPECT_EQ(PyXml(f, "list(at('Quorvex\\\\PlugIns\\\\QVLiveStills'))[0].tag"), "DefaultRate");
  // No web folder exists: the fallback's folder here (the file layer's
  // web-server folder); the log's folder is made.
  const std::string data = home_ + "/.local/share/Kelvane/";
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\NetServer\\HttpDirs", "Path"), data + "Share/inetpub");
  char httpd[4096];
  ASSERT_EQ(qvOSGetHTTPDDir(httpd), 0);
  // The same folder in two spellings: the setting has no trailing slash, while qvOSGetHTTPDDir
  // adds one.
  EXPECT_EQ(std::string(httpd), data + "Share/inetpub/");
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\Advanced\\Debug", "DefaultLogName"), data + "Share/inetpub/logs/default.log");
  EXPECT_TRUE(fs::is_directory(data + "Share/inetpub/logs"));
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\Internal0", "ClipFile"), data + "Share/Clips.log");
  // Unlike Path, this setting stays under UwAmp/www even when that folder does not exist and Path
  // has fallen back to Share/inetpub.
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\Internal0", "Dir"), data + "UwAmp/www/video/live/");
  // Probing the home-based configuration folder leaves no folder behind.
  EXPECT_FALSE(fs::exists(home_ + "/Kelvane"));
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\NetServer\\HttpDirs", "UserName"), "<missing>");

  // The set resets a changed value.
  uint32_t port = 8080;
  // Set without a save, so 8080 is put in the tree alone. After the reset, both the tree and the
  // file must hold 1080.
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "HBX\\NetServer", "HTTPPort", &port, 1), 0);
  EXPECT_EQ(qvCFGDefaultHBX(QVCFG_PROCESS), 0);
  EXPECT_EQ(Dword(QVCFG_PROCESS, "HBX\\NetServer", "HTTPPort"), 1080u);
  EXPECT_EQ(PyXml(f, "at('HBX\\\\NetServer\\\\HTTPPort').get('Value')"), "1080");
}

TEST_F(Files, WebFolderThatExistsIsTaken) {
  const std::string www = home_ + "/.local/share/Kelvane/UwAmp/www";
  // Made before the first use of QVCFG_PROCESS, because the web folder is chosen while the default
  // set is being built.
  fs::create_directories(www);
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\NetServer\\HttpDirs", "Path"), www);
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\Advanced\\Debug", "DefaultLogName"), www + "/logs/default.log");
  char httpd[4096];
  ASSERT_EQ(qvOSGetHTTPDDir(httpd), 0);
  EXPECT_EQ(std::string(httpd), www + "/");
}

// When the set's web folders cannot be had (a file stands where their data
// folder would be), the later candidates are tried in turn.
TEST_F(Files, LaterWebFolderCandidates) {
  fs::create_directories(home_ + "/.local/share");
  WriteFile(home_ + "/.local/share/Kelvane", "");
  // This candidate has to be planted: looking for it does not create it, as the first test checks
  // with home_ + "/Kelvane".
  fs::create_directories(home_ + "/Kelvane/inetpub");
  EXPECT_EQ(String(QVCFG_PROCESS, "HBX\\NetServer\\HttpDirs", "Path"), home_ + "/Kelvane/inetpub");
}

// qvCFGClose answers the number of references left. The count runs 1 after the first read, 2 after
// qvCFGOpen on the same path, then 1 and 0 as the two are closed; at 0 the configuration is really
// closed.
TEST_F(Files, ReferenceCountOfTheProcessWideFile) {
  ASSERT_EQ(Dword(QVCFG_PROCESS, "HBX\\Advanced", "EnableLargeRW"), 1u);  // first open: one reference
  QVTiXmlConfig* second = qvCFGOpen(ProcessFile().c_str(), 0);
  ASSERT_NE(second, nullptr);
  // Only the base name counts: a file under a folder named "config" does not.
  fs::create_directories(home_ + "/config.xml.d/config");
  // A private file with a count of its own: its close answers 0 at once, and the process-wide
  // count stays at 2, so the next close answers 1.
  QVTiXmlConfig* other = qvCFGOpen((home_ + "/config.xml.d/config/other.xml").c_str(), 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(qvCFGClose(other, 0), 0);
  EXPECT_EQ(qvCFGClose(QVCFG_PROCESS, 0), 1);
  EXPECT_TRUE(cfg::CfgGlobalIsOpen());
  EXPECT_EQ(qvCFGClose(QVCFG_PROCESS, 0), 0);
  EXPECT_FALSE(cfg::CfgGlobalIsOpen());
  EXPECT_EQ(qvCFGClose(QVCFG_PROCESS, 0), 0);
  // Closing once the count has reached 0 still answers 0, through either handle; -1 is kept for a
  // null handle.
  EXPECT_EQ(qvCFGClose(second, 0), 0);
  EXPECT_EQ(qvCFGClose(nullptr, 0), -1);
}

// Number 000 is the newest backup. The damaged text is kept unchanged under ".bad", and the
// restored file equals Doc(42) byte for byte, so this open adds no default settings to it.
TEST_F(Files, DamagedFileBecomesBadAndBackupZeroIsRestored) {
  fs::create_directories(ConfigDir());
  WriteFile(ProcessFile(), "<KelvaneConfig><K Type=\"0\"><V Value=\"1\"");  // cut short
  WriteFile(ConfigDir() + "config.000.xml", Doc(42));
  EXPECT_EQ(Dword(QVCFG_PROCESS, "K", "V"), 42u);
  EXPECT_EQ(ReadFile(ProcessFile() + ".bad"), "<KelvaneConfig><K Type=\"0\"><V Value=\"1\"");
  EXPECT_EQ(ReadFile(ProcessFile()), Doc(42));
}

// With both files unreadable, the open falls back to the default set, hence EnableLargeRW reads 1.
// The ".bad" file holds the main file's text, not the backup's.
TEST_F(Files, DamagedFileWithoutBackupIsKeptAndReplaced) {
  fs::create_directories(ConfigDir());
  WriteFile(ProcessFile(), "not xml at all <<<");
  WriteFile(ConfigDir() + "config.000.xml", "also damaged");
  EXPECT_EQ(Dword(QVCFG_PROCESS, "HBX\\Advanced", "EnableLargeRW"), 1u);
  EXPECT_EQ(ReadFile(ProcessFile() + ".bad"), "not xml at all <<<");
  EXPECT_EQ(PyXml(ProcessFile(), "root.tag"), "KelvaneConfig");
}

TEST_F(Files, OpenRefusesWrongRootAndOverlongValuesAreDamage) {
  const std::string other = home_ + "/other.xml";
  WriteFile(other, "<Other><K/></Other>");
  // Well-formed XML with another root is somebody else's file, not damage: the open fails and
  // leaves the file as it was, where damage would be set aside and replaced.
  EXPECT_EQ(qvCFGOpen(other.c_str(), 0), nullptr);
  EXPECT_EQ(ReadFile(other), "<Other><K/></Other>");
  const std::string big = home_ + "/big.xml";
  // One byte more than the store accepts, since the longest text is QVCFG_MAX_TEXT - 1. The XML
  // itself is well formed; the length alone makes it damage.
  WriteFile(big, "<KelvaneConfig><K Type=\"0\"><S Type=\"1\">" + std::string(QVCFG_MAX_TEXT, 'a') +
                     "</S></K></KelvaneConfig>");
  QVTiXmlConfig* cfg = qvCFGOpen(big.c_str(), QVCFG_OPEN_NO_BACKUPS);
  ASSERT_NE(cfg, nullptr);  // a new document; the file is kept as .bad
  EXPECT_FALSE(qvCFGKeyExists(cfg, "K\\S"));
  EXPECT_TRUE(fs::exists(big + ".bad"));
  qvCFGClose(cfg, 0);
  // Deep nesting is refused before it reaches the recursive parser.
  std::string deep = "<KelvaneConfig>";
  // The "/>" stands inside a quoted attribute value. A depth check that ignored quotes would take
  // each element as closed at once and count a depth of 1 instead of 100000.
  for (int i = 0; i < 100000; i++) deep += "<a x=\"/>\">";
  WriteFile(big, deep);
  cfg = qvCFGOpen(big.c_str(), QVCFG_OPEN_NO_BACKUPS);
  ASSERT_NE(cfg, nullptr);
  qvCFGClose(cfg, 0);
  EXPECT_EQ(qvCFGOpen("C:\\Share\\config.xml", 0), nullptr);  // no meaning here
  // The name has 304 bytes, beyond the 255 that common Linux file systems allow for one path
  // component.
  EXPECT_EQ(qvCFGOpen((home_ + "/" + std::string(300, 'n') + ".xml").c_str(), 0), nullptr);
}

TEST_F(Files, NewPrivateFileHoldsTheCommentsAndOneKey) {
  const std::string path = home_ + "/  my   settings .xml";
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);
  ASSERT_NE(cfg, nullptr);
  // The key is the file name without ".xml", with outer blanks dropped and each inner run of
  // blanks turned into one underscore: "  my   settings " becomes "my_settings".
  EXPECT_EQ(PyXml(path, "[c.tag for c in root]"), "['my_settings']");
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("<!--KelvaneConfig xml structure version 1,0-->"), std::string::npos);
  EXPECT_NE(text.find("<!--Key Types 0=Key,1=String,2=Dword,3=Binary-->"), std::string::npos);
  EXPECT_NE(text.find("encoding=\"iso-8859-1\""), std::string::npos);
  EXPECT_EQ(Mode(path), 0600u);
  // The open has already written the file, yet the new document still counts as modified.
  EXPECT_TRUE(qvCFGIsModified(cfg));
  EXPECT_EQ(qvCFGClose(cfg, 0), 0);
}

// A relative Linux path: the key is still named after the file alone.
TEST_F(Files, NewPrivateFileByRelativePath) {
  const fs::path before = fs::current_path();
  fs::create_directories(home_ + "/sub");
  fs::current_path(home_);
  QVTiXmlConfig* cfg = qvCFGOpen("sub/two words.xml", 0);
  // Put back before the assertion: a failed ASSERT leaves the test at once, and later tests would
  // then run in home_.
  fs::current_path(before);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(PyXml(home_ + "/sub/two words.xml", "[c.tag for c in root]"), "['two_words']");
  EXPECT_EQ(qvCFGClose(cfg, 0), 0);
}

TEST_F(Files, SavesRotateBackupsAndKeepWhatLiesOutsideTheRoot) {
  const std::string path = home_ + "/s.xml";
  // Doc brings its own XML declaration, so the text is taken from the root tag on; otherwise the
  // file would have two.
  WriteFile(path, "\xEF\xBB\xBF<?xml version=\"1.0\" ?>\n<!-- host notes -->\n" + Doc(1).substr(Doc(1).find("<Kel")));
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);
  ASSERT_NE(cfg, nullptr);
  // Starts at 2 because the file already holds 1, and setting an equal value does not mark the
  // document modified, so that save would write nothing.
  for (uint32_t v = 2; v <= 3; v++) {
    ASSERT_EQ(qvCFGValueDword(cfg, "K", "V", &v, 1), 0);
    ASSERT_EQ(qvCFGSave(cfg, nullptr, 0), 0);
  }
  const std::string text = ReadFile(path);
  EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);  // the byte order mark stays
  EXPECT_NE(text.find("host notes"), std::string::npos);
  // A backup is a copy of what was just saved, not of the file it replaced. The first save leaves
  // 2 in .000; the second moves that to .001 and puts 3 in .000. The original 1 is in neither.
  EXPECT_EQ(PyXml(home_ + "/s.000.xml", "at('K\\\\V').get('Value')"), "3");  // newest holds what was written
  EXPECT_EQ(PyXml(home_ + "/s.001.xml", "at('K\\\\V').get('Value')"), "2");
  EXPECT_FALSE(qvCFGIsModified(cfg));
  // Unmodified: not written even when forced.
  fs::remove(path);
  // An answer of 0 means that nothing was left to save, not that the file exists.
  EXPECT_EQ(qvCFGSave(cfg, nullptr, 1), 0);
  EXPECT_FALSE(fs::exists(path));
  // A file that vanished is written again by the next change.
  uint32_t v = 4;
  ASSERT_EQ(qvCFGValueDword(cfg, "K", "V", &v, 1), 0);
  EXPECT_EQ(qvCFGSave(cfg, nullptr, 0), 0);
  EXPECT_EQ(PyXml(path, "at('K\\\\V').get('Value')"), "4");
  qvCFGClose(cfg, 0);
}

TEST_F(Files, ReadOnlyFiles) {
  qvtest::DebugCapture capture;
  const std::string path = home_ + "/ro.xml";
  WriteFile(path, Doc(1));
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);
  ASSERT_NE(cfg, nullptr);
  uint32_t v = 2;
  ASSERT_EQ(qvCFGValueDword(cfg, "K", "V", &v, 1), 0);
  ::chmod(path.c_str(), 0444);
  // The change to 2 is still in the tree, but a file that cannot be written does not count as
  // modified.
  EXPECT_FALSE(qvCFGIsModified(cfg));
  // The refusal has two codes: -2 when the file is named in the call, -1 when a null name means
  // the handle's own file.
  EXPECT_EQ(qvCFGSave(cfg, path.c_str(), 0), -2);
  EXPECT_NE(capture.text().find("Can not save : file is read only"), std::string::npos);
  EXPECT_EQ(qvCFGSave(cfg, nullptr, 0), -1);  // the file is not replaced
  EXPECT_NE(capture.text().find("Config save failed rtn=-1 error=5 "), std::string::npos);
  EXPECT_EQ(ReadFile(path), Doc(1));
  const std::string copy = home_ + "/copy.xml";
  // Saves the pending change to another file and moves the handle there, as qvCFGPath then shows.
  // The copy gets the owner's write bit and does not inherit the read-only mode.
  EXPECT_EQ(qvCFGSaveAs(cfg, copy.c_str(), 0), 0);
  EXPECT_EQ(Mode(copy) & 0200, 0200u);
  EXPECT_EQ(PyXml(copy, "at('K\\\\V').get('Value')"), "2");
  char own[QVCFG_MAX_PATH];
  qvCFGPath(cfg, own);
  EXPECT_EQ(own, copy);
  EXPECT_EQ(qvCFGClose(cfg, 1), 0);
}

TEST_F(Files, DoNotSaveSwitchAndDefaultName) {
  // Must precede the first use of QVCFG_PROCESS, since the open takes its file name from here:
  // studio.xml instead of config.xml.
  EXPECT_EQ(qvCFGSetDefaultName("studio"), std::string("studio"));
  EXPECT_EQ(Dword(QVCFG_PROCESS, "HBX\\Advanced", "EnableLargeRW"), 1u);
  EXPECT_TRUE(fs::exists(ConfigDir() + "studio.xml"));
  EXPECT_FALSE(fs::exists(ConfigDir() + "config.xml"));
  // Answers the previous state of the switch: 0 here, and 1 when it is turned off again below.
  EXPECT_EQ(qvCFGDisableSave(1), 0);
  uint32_t v = 5;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "K", "V", &v, 1), 0);
  const std::string before = ReadFile(ConfigDir() + "studio.xml");
  // A save held back by the switch still answers 0, so only the unchanged file shows that nothing
  // was written. The last argument of 1 in the next save overrides the switch.
  EXPECT_EQ(qvCFGSave(QVCFG_PROCESS, nullptr, 0), 0);
  EXPECT_EQ(ReadFile(ConfigDir() + "studio.xml"), before);
  EXPECT_EQ(qvCFGSave(QVCFG_PROCESS, nullptr, 1), 0);
  EXPECT_EQ(PyXml(ConfigDir() + "studio.xml", "at('K\\\\V').get('Value')"), "5");
  EXPECT_EQ(qvCFGDisableSave(0), 1);
  EXPECT_EQ(qvCFGSetDefaultName(nullptr), nullptr);
  EXPECT_EQ(qvCFGSetDefaultName(std::string(300, 'x').c_str()), nullptr);
}

TEST_F(Files, DisableSaveSettingIsRead) {
  fs::create_directories(ConfigDir());
  WriteFile(ProcessFile(),
            "<KelvaneConfig><HBX Type=\"0\"><Config Type=\"0\"><DisableSave Value=\"1\" Type=\"2\"/></Config></HBX>"
            "</KelvaneConfig>");
  // This read opens the file, and the open is what turns the switch on. It has to come before
  // qvCFGDisableSave, whose answer of 1 is the state taken from the file.
  EXPECT_EQ(Dword(QVCFG_PROCESS, "HBX\\Config", "DisableSave"), 1u);
  EXPECT_EQ(qvCFGDisableSave(0), 1);
}

// A report raised while the process-wide configuration is being opened reads
// its settings from that configuration: on the opening thread it must get an
// answer at once (no configuration yet), not a second open or a deadlock.
TEST_F(Files, UseDuringTheFirstOpenOnTheSameThread) {
  struct Probe {
    std::atomic<int> calls{0};
    int32_t result = 0;
  } probe;
  plat::SetDebugOutputCapture(
      [](const char*, void* p) {
        auto* probe = static_cast<Probe*>(p);
        // Only the first report probes. A later one could arrive after the open has finished,
        // succeed, and overwrite the -1 that the test is after.
        if (probe->calls++ == 0) {
          uint32_t v = 0;
          probe->result = qvCFGValueDword(QVCFG_PROCESS, "HBX\\Advanced\\Debug", "EnableList", &v, 0);
        }
      },
      &probe);
  EXPECT_EQ(Dword(QVCFG_PROCESS, "HBX\\Advanced\\Debug", "EnableList"), 1u);
  // The callback points at probe on this stack frame, so it is removed before the test ends.
  plat::SetDebugOutputCapture(nullptr, nullptr);
  EXPECT_GE(probe.calls.load(), 1);
  // The nested read was turned away with -1, while the outer read that caused the open got its 1.
  EXPECT_EQ(probe.result, -1);
}

// Eight threads race to be the first user. Each adds 1 to ok when it reads the default baud rate,
// so 8 means that no thread saw a configuration that was only half built.
TEST_F(Files, ConcurrentFirstUsesOpenOnce) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] { ok += Dword(QVCFG_PROCESS, "HBX\\Panel", "BaudRate") == 19200; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  // Had two threads each opened the file, a reference would be left and this close would answer 1
  // or more.
  EXPECT_EQ(qvCFGClose(QVCFG_PROCESS, 0), 0);  // one open, one reference
}

}  // namespace

namespace {

// Unload releases every reference and closes without saving.
TEST_F(Files, UnloadClosesWithoutSaving) {
  uint32_t v = 77;
  ASSERT_EQ(qvCFGValueDword(QVCFG_PROCESS, "K", "V", &v, 1), 0);
  QVTiXmlConfig* extra = qvCFGOpen(ProcessFile().c_str(), 0);  // a second reference
  ASSERT_NE(extra, nullptr);
  qv_lifecycle::OnUnloadProcessConfiguration();
  EXPECT_FALSE(cfg::CfgGlobalIsOpen());
  // K was set in memory only. Python's None for the missing element shows that the unload dropped
  // the change instead of writing it.
  EXPECT_EQ(PyXml(ProcessFile(), "at('K')"), "None");
  qvCFGClose(extra, 0);
}

}  // namespace

namespace {

// The library's own readers ask for the length first.
TEST_F(Files, InternalStringReader) {
  std::string s;
  // The default set does have DefaultFile; this call fails only because the configuration is not
  // open yet and the last argument forbids opening it.
  EXPECT_FALSE(cfg::CfgGetString("HBX\\NetServer\\HttpDirs", "DefaultFile", &s, true));
  EXPECT_FALSE(cfg::CfgGlobalIsOpen());  // asked only if open: not opened
  EXPECT_TRUE(cfg::CfgGetString("HBX\\NetServer\\HttpDirs", "DefaultFile", &s));
  EXPECT_EQ(s, "index.html");
  // The longest text the store takes, so a reader with a shorter fixed buffer would cut it and the
  // comparison below would fail.
  std::string big(QVCFG_MAX_TEXT - 1, 'b');
  uint32_t len = 0;
  ASSERT_EQ(qvCFGValueString(QVCFG_PROCESS, "K", "Big", big.data(), &len, 1), 3);  // added with its key
  EXPECT_TRUE(cfg::CfgGetString("K", "Big", &s, true));
  EXPECT_EQ(s, big);
  EXPECT_FALSE(cfg::CfgGetString("K", "Missing", &s));
}

}  // namespace
