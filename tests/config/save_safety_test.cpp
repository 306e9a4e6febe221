// What a save writes loads again: text encodings, documents the store could
// not read back, temporary files of saves killed mid-way, and lookups that
// follow every change of the tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config_fixture.h"
#include "platform/sibling_temp.h"
#include "support/debug_capture.h"
#include "support/planted_temps.h"

namespace {

using qvtest::PyXml;
using qvtest::ReadFile;
using qvtest::WriteFile;
namespace fs = std::filesystem;

class SaveSafety : public qvtest::ConfigHome {};

std::string String(QVTiXmlConfig* cfg, const char* key, const char* name) {
  char buf[QVCFG_MAX_TEXT] = "";
  uint32_t len = 0;
  return qvCFGValueString(cfg, key, name, buf, &len, 0) == 0 ? buf : "<missing>";
}

uint32_t Dword(QVTiXmlConfig* cfg, const char* key, const char* name) {
  uint32_t v = 0xDEADBEEF;
  return qvCFGValueDword(cfg, key, name, &v, 0) == 0 ? v : 0xDEADBEEF;
}

const char kBody[] = "<KelvaneConfig><K Type=\"0\"><U Type=\"1\">Caf\xC3\xA9</U></K></KelvaneConfig>\n";

// Writes head and kBody to path, sets K\S to text through the store and saves.
void SaveTextInto(const std::string& path, const std::string& head, const char* text) {
  WriteFile(path, head + kBody);
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);
  ASSERT_NE(cfg, nullptr);
  uint32_t len = 0;
  std::string value = text;
  ASSERT_EQ(qvCFGValueString(cfg, "K", "S", value.data(), &len, 1), 0);
  ASSERT_EQ(qvCFGSave(cfg, nullptr, 0), 0);
  ASSERT_EQ(qvCFGClose(cfg, 0), 0);
}

// A host's Latin-1 text in a document that TinyXML reads as UTF-8 used to
// be written as it was: the file no longer parsed, was set aside as ".bad"
// and an older backup took its place.
TEST_F(SaveSafety, TextThatIsNotUtf8SurvivesASaveOfAUtf8Document) {
  const struct {
    const char* what;
    const char* head;
  } cases[] = {
      {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"},
      {"no encoding", "<?xml version=\"1.0\" ?>\n"},
      {"byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" ?>\n"},
      {"byte order mark, no declaration", "\xEF\xBB\xBF"},
      {"byte order mark over a Latin-1 declaration", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = home_ + "/doc" + std::to_string(n++) + ".xml";
    ASSERT_NO_FATAL_FAILURE(SaveTextInto(path, c.head, "Caf\xE9"));
    QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);  // backups allowed: none may be needed
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(String(cfg, "K", "S"), "Caf\xE9");
    EXPECT_EQ(String(cfg, "K", "U"), "Caf\xC3\xA9");
    qvCFGClose(cfg, 0);
    EXPECT_FALSE(fs::exists(path + ".bad"));
    // Python's parser reads the file and its newest backup as the text they declare.
    const std::string backup = path.substr(0, path.size() - 4) + ".000.xml";
    for (const std::string& file : {path, backup}) {
      EXPECT_EQ(PyXml(file, "at('K\\\\S').text.encode('utf-8')"), "b'Caf\\xc3\\xa9'") << file;
    }
    EXPECT_EQ(ReadFile(path).rfind("\xEF\xBB\xBF", 0), std::string::npos);
  }
}

TEST_F(SaveSafety, Utf8DocumentsKeepTheirDeclarationAndByteOrderMark) {
  const std::string path = home_ + "/u.xml";
  const std::string head = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
  ASSERT_NO_FATAL_FAILURE(SaveTextInto(path, head, "\xE2\x82\xAC 5"));
  EXPECT_EQ(ReadFile(path).rfind(head, 0), 0u);
  EXPECT_EQ(PyXml(path, "at('K\\\\S').text == '\\u20ac 5' and at('K\\\\U').text == 'Caf\\xe9'"), "True");
}

// The fuzzer's find: an unquoted attribute that TinyXML reads byte by byte
// but, once quoted by the save, as the lead byte of a UTF-8 character that
// swallows the closing quote.
TEST_F(SaveSafety, FuzzFindOfAnUnquotedAttributeSavesAndLoadsAgain) {
  const std::string path = home_ + "/f.xml";
  WriteFile(path, "<?xml><KelvaneConfig a=\xDF/>");
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), QVCFG_OPEN_NO_BACKUPS);
  ASSERT_NE(cfg, nullptr);
  uint32_t v = 7;
  ASSERT_EQ(qvCFGValueDword(cfg, "Fuzz\\Key", "Value", &v, 1), 0);
  ASSERT_EQ(qvCFGSave(cfg, nullptr, 1), 0);
  qvCFGClose(cfg, 0);
  cfg = qvCFGOpen(path.c_str(), QVCFG_OPEN_NO_BACKUPS);
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(Dword(cfg, "Fuzz\\Key", "Value"), 7u);
  qvCFGClose(cfg, 0);
  EXPECT_FALSE(fs::exists(path + ".bad"));
  EXPECT_EQ(PyXml(path, "root.get('a').encode('latin-1')"), "b'\\xdf'");
}

// A tree that the store would refuse as damaged when it loads it again: a
// rename that makes an element's path longer than any path the store reads.
TEST_F(SaveSafety, ADocumentThatWouldNotLoadAgainIsNeverPutInPlace) {
  qvtest::DebugCapture capture;
  const std::string path = home_ + "/deep.xml";
  const std::string part(49, 'c');  // with its digit, 50 bytes
  std::string open_tags, close_tags;
  for (int i = 0; i < 20; i++) {  // a deepest path of 20 x 50 + 19 = 1019 bytes
    open_tags += "<" + part + std::to_string(i % 10) + " Type=\"0\">";
    close_tags = "</" + part + std::to_string(i % 10) + ">" + close_tags;
  }
  const std::string original =
      "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<KelvaneConfig><K Type=\"0\">"
      "<V Value=\"1\" Type=\"2\" /></K>" +
      open_tags + close_tags + "</KelvaneConfig>\n";
  WriteFile(path, original);
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), QVCFG_OPEN_NO_BACKUPS);
  ASSERT_NE(cfg, nullptr);
  const std::string top = part + "0";
  ASSERT_EQ(qvCFGRenameKey(cfg, "", top.c_str(), std::string(63, 'r').c_str()), 63);
  uint32_t v = 2;
  ASSERT_EQ(qvCFGValueDword(cfg, "K", "V", &v, 1), 0);
  EXPECT_EQ(qvCFGSave(cfg, nullptr, 0), -1);
  EXPECT_NE(capture.text().find("Config save failed rtn=-1 error=13 "), std::string::npos) << capture.text();
  EXPECT_EQ(ReadFile(path), original);
  EXPECT_FALSE(fs::exists(home_ + "/deep.000.xml"));  // backups untouched too
  EXPECT_TRUE(qvCFGIsModified(cfg));
  EXPECT_EQ(Dword(cfg, "K", "V"), 2u);
  // Undone, the tree saves again.
  ASSERT_EQ(qvCFGRenameKey(cfg, "", std::string(63, 'r').c_str(), top.c_str()), static_cast<int32_t>(top.size()));
  EXPECT_EQ(qvCFGSave(cfg, nullptr, 0), 0);
  EXPECT_EQ(PyXml(path, "at('K\\\\V').get('Value')"), "2");
  qvCFGClose(cfg, 0);
}

TEST_F(SaveSafety, ASaveRemovesOnlyTheStaleTemporaryFilesOfItsFile) {
  const std::string path = home_ + "/s.xml";
  WriteFile(path, std::string("<?xml version=\"1.0\" ?>\n") + kBody);
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);
  ASSERT_NE(cfg, nullptr);
  qvtest::PlantedTemps planted(home_, "s.xml", "other.xml");
  ASSERT_EQ(qvCFGSave(cfg, nullptr, 0), 0);  // nothing changed: nothing written
  planted.ExpectAllThere();
  uint32_t v = 1;
  ASSERT_EQ(qvCFGValueDword(cfg, "K", "V", &v, 1), 0);
  ASSERT_EQ(qvCFGSave(cfg, nullptr, 0), 0);
  planted.ExpectOnlyStaleRemoved();
  qvCFGClose(cfg, 0);
}

// A writer in another process keeps its temporary file through another
// process's save; killed, it leaves the file to the next save.
TEST_F(SaveSafety, ATemporaryFileIsStaleOnlyOnceItsWriterIsGone) {
  const std::string path = home_ + "/k.xml";
  WriteFile(path, std::string("<?xml version=\"1.0\" ?>\n") + kBody);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    plat::SiblingTemp tmp;
    if (!tmp.Create(path) || !tmp.WriteAll("<?xml version=\"1.0\" ?>\n<Kelvane")) _exit(2);
    if (write(fds[1], "w", 1) != 1) _exit(3);
    for (;;) pause();  // killed mid-write
  }
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  close(fds[0]);
  auto temps = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(home_)) n += plat::IsSiblingTempName("k.xml", e.path().filename());
    return n;
  };
  ASSERT_EQ(temps(), 1);
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);
  ASSERT_NE(cfg, nullptr);
  for (uint32_t v = 1; v <= 2; v++) {
    ASSERT_EQ(qvCFGValueDword(cfg, "K", "V", &v, 1), 0);
    ASSERT_EQ(qvCFGSave(cfg, nullptr, 0), 0);
    EXPECT_EQ(temps(), v == 1 ? 1 : 0);
    if (v == 1) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status));
    }
  }
  qvCFGClose(cfg, 0);
  EXPECT_EQ(PyXml(path, "at('K\\\\V').get('Value')"), "2");
}

// Lookups that an earlier call found (or missed) follow every change of the
// tree's elements, whatever spelling of the key path found them.
TEST_F(SaveSafety, LookupsFollowEveryChangeOfTheTree) {
  const std::string path = home_ + "/l.xml";
  WriteFile(path, std::string("<?xml version=\"1.0\" ?>\n") + kBody);
  QVTiXmlConfig* cfg = qvCFGOpen(path.c_str(), 0);
  ASSERT_NE(cfg, nullptr);
  uint32_t v = 5;
  EXPECT_EQ(Dword(cfg, "A\\B", "V"), 0xDEADBEEFu);  // a miss, remembered
  ASSERT_EQ(qvCFGValueDword(cfg, "A\\B", "V", &v, 1), 0);
  EXPECT_EQ(Dword(cfg, "A\\B", "V"), 5u);
  EXPECT_EQ(Dword(cfg, "A\\B\\", "V"), 5u);
  v = 6;
  ASSERT_EQ(qvCFGValueDword(cfg, "A\\B\\", "V", &v, 1), 0);  // set through the other spelling
  EXPECT_EQ(Dword(cfg, "A\\B", "V"), 6u);
  ASSERT_EQ(qvCFGCopyBranch(cfg, "A\\B", "C"), 0);
  EXPECT_EQ(Dword(cfg, "A\\C", "V"), 6u);
  ASSERT_EQ(qvCFGRenameKey(cfg, "A", "B", "D"), 1);
  EXPECT_EQ(Dword(cfg, "A\\B", "V"), 0xDEADBEEFu);
  EXPECT_EQ(Dword(cfg, "A\\D", "V"), 6u);
  ASSERT_EQ(qvCFGDeleteValue(cfg, "A\\D", "V"), 0);
  EXPECT_EQ(Dword(cfg, "A\\D", "V"), 0xDEADBEEFu);
  EXPECT_EQ(String(cfg, "A\\D", "V"), "<missing>");
  // The first element of a name is the one found: a rename puts one before
  // the element found so far, a delete brings the next one forward.
  ASSERT_EQ(qvCFGAddKeyDword(cfg, "A\\C", "W", 1, nullptr), 0);
  EXPECT_EQ(Dword(cfg, "A\\C", "W"), 1u);
  ASSERT_EQ(qvCFGRenameKey(cfg, "A\\C", "V", "W"), 1);
  EXPECT_EQ(Dword(cfg, "A\\C", "W"), 6u);
  ASSERT_EQ(qvCFGDeleteValue(cfg, "A\\C", "W"), 0);
  EXPECT_EQ(Dword(cfg, "A\\C", "W"), 1u);
  qvCFGClose(cfg, 0);
}

}  // namespace
