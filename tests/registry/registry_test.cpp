// The registry helpers over the library's own registry.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "qvutil/os.h"
#include "support/debug_capture.h"
#include "support/planted_temps.h"
#include "support/temp_home.h"

namespace {

// The location is spelled out instead of being asked of the library, so moving the registry on
// disk makes these tests fail.
std::string RegistryFolder(const qvtest::TempHome& home) { return home.path + "/.config/qvutil/registry"; }

// A key made under HKEY_CURRENT_USER for the test, closed at the end.
class Key {
 public:
  // Opens the key if it is already there. A constructor has no result, so the code is kept for the
  // test to check through rc(). The access limits what the handle may do later, not the making of
  // the key: a read-only handle can still come from a call that creates it.
  explicit Key(const char* path, uint32_t access = QV_KEY_ALL_ACCESS) {
    rc_ = qvRegCreateKey(QV_HKEY_CURRENT_USER, path, access, &key_);
  }
  ~Key() {
    if (key_ != nullptr) qvRegCloseKey(key_);
  }
  // A copy would close the same handle twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Lends the handle; the object still closes it, so callers must not.
  QV_HKEY get() const { return key_; }
  int32_t rc() const { return rc_; }

 private:
  QV_HKEY key_ = nullptr;
  int32_t rc_;
};

// Holds the raw bytes as stored, so a string value includes its terminator. The code must be
// checked before the other two fields are used.
struct Stored {
  LONG rc;
  DWORD type;
  std::string data;
};

// Asks twice: the first call has no buffer and yields type and size, the second fetches the bytes.
// For the text "abc" the first call gives 4, counting the terminator. If the first call fails, the
// data stays empty.
Stored Query(QV_HKEY key, const char* name) {
  Stored s{};
  DWORD size = 0;
  s.rc = plat::RegQueryValueEx(key, name, &s.type, nullptr, &size);
  if (s.rc != 0) return s;
  s.data.resize(size);
  s.rc = plat::RegQueryValueEx(key, name, &s.type, reinterpret_cast<BYTE*>(s.data.data()), &size);
  // The second call reports the size again, so the string is cut to what was really delivered.
  s.data.resize(size);
  return s;
}

TEST(RegistryValues, EachSetStoresItsTypeAndBytesAndReadsBack) {
  qvtest::TempHome home;
  Key key("Software\\Values");
  ASSERT_EQ(key.rc(), 0);

  uint32_t dword = 0x11223344u;
  // The last argument chooses the direction in all these helpers: 1 stores the value, 0 reads it
  // back.
  ASSERT_EQ(RegValueDword(key.get(), "Count", &dword, 1), 0);
  char text[] = "abc";
  // A size of 0 is enough when storing text, because the length is taken from the text itself; the
  // table below expects 4 bytes.
  ASSERT_EQ(RegValueString(key.get(), "Name", text, 0, 1), 0);
  // Zero bytes at both ends would be lost if the value were handled as text anywhere on the way.
  unsigned char blob[] = {0, 1, 2, 0xFF, 0};
  ASSERT_EQ(RegValueBin(key.get(), "Blob", blob, sizeof blob, 1), 0);

  // The bytes are expected in little-endian order, so 0x11223344 is stored as 44 33 22 11. The
  // string literals need an explicit length, or the zero bytes would cut them short.
  const struct {
    const char* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {"Count", 4, std::string("\x44\x33\x22\x11", 4)},
      {"Name", 1, std::string("abc\0", 4)},  // the terminator is counted
      {"Blob", 3, std::string("\x00\x01\x02\xFF\x00", 5)},
  };
  for (const auto& c : cases) {
    const Stored s = Query(key.get(), c.name);
    ASSERT_EQ(s.rc, 0) << c.name;
    EXPECT_EQ(s.type, c.type) << c.name;
    EXPECT_EQ(s.data, c.bytes) << c.name;
  }

  uint32_t back = 0;
  EXPECT_EQ(RegValueDword(key.get(), "COUNT", &back, 0), 0);  // names ignore letter case
  EXPECT_EQ(back, dword);
  // Filled beforehand, so the terminator found below must have been written by the call.
  char buf[16] = "xxxxxxxxxxxxxxx";
  EXPECT_EQ(RegValueString(key.get(), "name", buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "abc");
  unsigned char blob_back[8] = {};
  EXPECT_EQ(RegValueBin(key.get(), "Blob", blob_back, sizeof blob_back, 0), 0);
  EXPECT_EQ(0, std::memcmp(blob_back, blob, sizeof blob));

  // A buffer too small for the value answers "more data".
  char small[3];
  // The text needs 4 bytes with its terminator and the buffer has 3.
  EXPECT_EQ(RegValueString(key.get(), "Name", small, sizeof small, 0), 234);
  unsigned char tiny[2];
  EXPECT_EQ(RegValueBin(key.get(), "Blob", tiny, sizeof tiny, 0), 234);
  EXPECT_EQ(RegValueDword(key.get(), "Missing", &back, 0), 2);
}

TEST(RegistryValues, StringGetAlwaysTerminatesTheCallersBuffer) {
  qvtest::TempHome home;
  Key key("Software\\Unterminated");
  // A string value stored without its terminator, as a peer may write it.
  ASSERT_EQ(plat::RegSetValueEx(key.get(), "Raw", plat::REG_SZ, reinterpret_cast<const BYTE*>("abcd"), 4), 0);
  // Holds the four stored bytes but leaves no room for a terminator, so the read has to fail
  // rather than hand back an unterminated text. Five bytes is the least that would do; the roomy
  // buffer below has eight.
  char exact[4];
  EXPECT_EQ(RegValueString(key.get(), "Raw", exact, sizeof exact, 0), 234);
  char roomy[8];
  std::memset(roomy, 'x', sizeof roomy);
  EXPECT_EQ(RegValueString(key.get(), "Raw", roomy, sizeof roomy, 0), 0);
  EXPECT_STREQ(roomy, "abcd");
}

TEST(RegistryValues, QuickFormsOpenForTheCallAndNegateOpenFailures) {
  qvtest::TempHome home;
  uint32_t v = 7;
  char text[32] = "unchanged";
  unsigned char blob[4] = {};
  // A missing key path on a get.
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Nope", "V", &v, 0), -2);
  EXPECT_EQ(QuickRegValueString(QV_HKEY_CURRENT_USER, "Software\\Nope", "V", text, sizeof text, 0), -2);
  // The binary form answers -1 for an open failure of either sort, a missing key here and a
  // malformed path below, so its callers cannot tell the causes apart.
  EXPECT_EQ(QuickRegValueBin(QV_HKEY_CURRENT_USER, "Software\\Nope", "V", blob, sizeof blob, 0), -1);
  // A malformed path on a set (161, bad path name).
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "\\Lead", "V", &v, 1), -161);
  EXPECT_EQ(QuickRegValueBin(QV_HKEY_CURRENT_USER, "a\\\\b", "V", blob, sizeof blob, 1), -1);

  // A set makes the whole path; the get opens it again; the value's own
  // failure is not negated.
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Quick\\Deep", "V", &v, 1), 0);
  uint32_t back = 0;
  // A different letter case and a trailing backslash still lead to the same key.
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "software\\QUICK\\deep\\", "v", &back, 0), 0);
  EXPECT_EQ(back, 7u);
  // The sign tells where a call failed: -2 above meant that the key was missing, while a positive
  // 2 means that the key opened but the value is not there.
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Quick\\Deep", "Other", &back, 0), 2);
  char hello[] = "hello";
  ASSERT_EQ(QuickRegValueString(QV_HKEY_CURRENT_USER, "Software\\Quick", "S", hello, 0, 1), 0);
  EXPECT_EQ(QuickRegValueString(QV_HKEY_CURRENT_USER, "Software\\Quick", "S", text, sizeof text, 0), 0);
  EXPECT_STREQ(text, "hello");
  unsigned char bytes[3] = {9, 8, 7};
  ASSERT_EQ(QuickRegValueBin(QV_HKEY_CURRENT_USER, "Software\\Quick", "B", bytes, 3, 1), 0);
  EXPECT_EQ(QuickRegValueBin(QV_HKEY_CURRENT_USER, "Software\\Quick", "B", blob, sizeof blob, 0), 0);
  // The buffer is one byte larger than the value, which must not disturb the three bytes read.
  EXPECT_EQ(blob[2], 7);
}

TEST(RegistryKeys, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  qvtest::TempHome home;
  Key made("Software\\MixedCase\\Inner");
  ASSERT_EQ(made.rc(), 0);
  QV_HKEY again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(plat::RegCreateKeyEx(QV_HKEY_CURRENT_USER, "SOFTWARE\\mixedcase\\INNER", QV_KEY_READ, &again, &disposition),
            0);
  // Shows that the other spelling found the existing key instead of making a second one.
  EXPECT_EQ(disposition, plat::REG_OPENED_EXISTING_KEY);
  qvRegCloseKey(again);

  QV_HKEY parent = nullptr;
  ASSERT_EQ(qvRegOpenKey(QV_HKEY_CURRENT_USER, "software", QV_KEY_READ, &parent), 0);
  char name[256];
  DWORD len = sizeof name;
  ASSERT_EQ(plat::RegEnumKeyEx(parent, 0, name, &len), 0);
  EXPECT_STREQ(name, "MixedCase");
  // The length goes in as the size of the buffer and comes back as the number of characters
  // without the terminator.
  EXPECT_EQ(len, 9u);
  // The previous call overwrote the length with 9, so it has to be set to the buffer size again.
  len = sizeof name;
  // 259 marks the end of the list. Reaching it at index 1 also proves that there is a single
  // sub-key, whatever spellings were used.
  EXPECT_EQ(plat::RegEnumKeyEx(parent, 1, name, &len), 259);
  qvRegCloseKey(parent);
  // The file holds the first spelling.
  const std::string file = qvtest::ReadFile(RegistryFolder(home) + "/HKEY_CURRENT_USER.qvreg");
  EXPECT_NE(file.find("Software\\MixedCase\\Inner"), std::string::npos) << file;
}

TEST(RegistryKeys, HandlesRightsAndPathsAnswerWindowsCodes) {
  qvtest::TempHome home;
  Key reader("Software\\Rights", QV_KEY_READ);
  ASSERT_EQ(reader.rc(), 0);
  uint32_t v = 1;
  EXPECT_EQ(RegValueDword(reader.get(), "V", &v, 1), 5);  // no set right
  Key writer("Software\\Rights", QV_KEY_WRITE);
  EXPECT_EQ(RegValueDword(writer.get(), "V", &v, 1), 0);
  EXPECT_EQ(RegValueDword(writer.get(), "V", &v, 0), 5);  // no query right
  // A missing data pointer is answered with a code and must not crash the call.
  EXPECT_EQ(RegValueDword(writer.get(), "V", nullptr, 1), 998);

  QV_HKEY closed = nullptr;
  ASSERT_EQ(qvRegOpenKey(QV_HKEY_CURRENT_USER, "Software\\Rights", QV_KEY_READ, &closed), 0);
  EXPECT_EQ(qvRegCloseKey(closed), 0);
  // Closing invalidates the handle at once, so a second close and the read below it are both
  // refused, as is a number that was never a handle.
  EXPECT_EQ(qvRegCloseKey(closed), 6);
  EXPECT_EQ(RegValueDword(closed, "V", &v, 0), 6);
  EXPECT_EQ(RegValueDword(reinterpret_cast<QV_HKEY>(uintptr_t{0x1234}), "V", &v, 0), 6);

  QV_HKEY k = nullptr;
  EXPECT_EQ(qvRegOpenKey(QV_HKEY_CURRENT_USER, "Software\\Absent", QV_KEY_READ, &k), 2);
  EXPECT_EQ(qvRegCreateKey(QV_HKEY_CURRENT_USER, "\\Software", QV_KEY_READ, &k), 161);
  // 255 characters is the longest name a key may have; the next line shows that the limit itself
  // is still accepted.
  EXPECT_EQ(qvRegCreateKey(QV_HKEY_CURRENT_USER, std::string(256, 'n').c_str(), QV_KEY_READ, &k), 87);
  EXPECT_EQ(qvRegCreateKey(QV_HKEY_CURRENT_USER, std::string(255, 'n').c_str(), QV_KEY_READ, &k), 0);
  qvRegCloseKey(k);
  // A key without the create right cannot make sub-keys but opens existing ones.
  EXPECT_EQ(qvRegCreateKey(reader.get(), "Sub", QV_KEY_READ, &k), 5);
  // Made from the root with full rights, so that the read-only parent handle then has something it
  // can open.
  Key sub("Software\\Rights\\Sub");
  EXPECT_EQ(qvRegCreateKey(reader.get(), "Sub", QV_KEY_READ, &k), 0);
  qvRegCloseKey(k);
}

TEST(RegistryFiles, OneFilePerRootPrivateAndReplacedWhole) {
  qvtest::TempHome home;
  uint32_t v = 5;
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\A", "V", &v, 1), 0);
  // Writing to a second root shows that the roots do not share a file: each gets its own data file
  // and its own lock file.
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_USERS, "X", "V", &v, 1), 0);
  const std::string folder = RegistryFolder(home);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions, here access for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  // No temporary file is left behind.
  EXPECT_EQ(names, (std::set<std::string>{"HKEY_CURRENT_USER.qvreg", "HKEY_CURRENT_USER.lock", "HKEY_USERS.qvreg",
                                          "HKEY_USERS.lock"}));
  ASSERT_EQ(stat((folder + "/HKEY_CURRENT_USER.qvreg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The inode number identifies the file behind the name. An overwrite in place would keep it, a
  // rename over the old file changes it.
  const ino_t before = st.st_ino;
  v = 6;
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\A", "V", &v, 1), 0);
  ASSERT_EQ(stat((folder + "/HKEY_CURRENT_USER.qvreg").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before);  // a new file renamed over the old one
}

// A change removes the temporary files that writers of the same root killed
// before their rename left behind, and nothing else.
TEST(RegistryFiles, AChangeRemovesOnlyTheStaleTemporaryFilesOfItsRoot) {
  qvtest::TempHome home;
  uint32_t v = 1;
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\A", "V", &v, 1), 0);
  // The other root must have its file too, because the temporary files planted next have to
  // include some that a change to the first root leaves alone.
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_USERS, "X", "V", &v, 1), 0);
  qvtest::PlantedTemps planted(RegistryFolder(home), "HKEY_CURRENT_USER.qvreg", "HKEY_USERS.qvreg");
  v = 2;
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\A", "V", &v, 1), 0);
  planted.ExpectOnlyStaleRemoved();
  uint32_t got = 0;
  // Reading the value back shows that the clean-up did not cost the change that triggered it.
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\A", "V", &got, 0), 0);
  EXPECT_EQ(got, 2u);
}

// Another process sees every change, and processes writing one key at once
// lose none of each other's values.
TEST(RegistryFiles, ProcessesShareARootWithoutLosingChanges) {
  qvtest::TempHome home;
  uint32_t v = 1;
  // Written before the forks, so the children start from a root that already holds data; the last
  // check looks for this value again.
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Shared", "Parent", &v, 1), 0);
  constexpr int kChildren = 3, kValues = 60;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A failed check in the child would be recorded in the child's own copy of the test state
      // and be lost. It counts failures instead and reports them through its exit status.
      int failures = 0;
      for (uint32_t i = 0; i < kValues; ++i) {
        // Every child uses its own names in one common key. A writer that saved an outdated copy
        // of the root would therefore show up as values missing from another child.
        const std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
        uint32_t value = i;
        failures += QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Shared", name.c_str(), &value, 1) != 0;
      }
      // Leaves at once, without running the rest of the test body or its destructors, which belong
      // to the parent.
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  // All children must be done before the values are checked, or a value not yet written would look
  // like a lost one.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int c = 0; c < kChildren; ++c)
    for (uint32_t i = 0; i < kValues; ++i) {
      const std::string name = "c" + std::to_string(c) + "_" + std::to_string(i);
      // No child writes 999, as the values stop at 59, so a read that stored nothing is noticed.
      uint32_t value = 999;
      ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Shared", name.c_str(), &value, 0), 0) << name;
      EXPECT_EQ(value, i);
    }
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Shared", "Parent", &v, 0), 0);
}

// A reader that last saw one version of a root sees the newest one even
// when other writes of the same size followed within one clock tick (and
// the file system handed a freed inode number out again).
TEST(RegistryFiles, EveryNewVersionIsSeenByAReaderThatCachedAnOlderOne) {
  qvtest::TempHome home;
  for (uint32_t round = 0; round < 20; ++round) {
    // Each round uses three numbers: the parent writes the first and the child the next two. In
    // round 0 that is 100, then 101 and 102, and the parent must read 102 although it last saw its
    // own 100.
    uint32_t v = 100 + round * 3;
    ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Seen", "V", &v, 1), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int bad = 0;
      // Two writes are needed for the hard case: the first replaces the parent's file and frees
      // its inode number, and the second may be given that number again.
      for (uint32_t next = v + 1; next <= v + 2; ++next) {
        uint32_t n = next;
        bad += QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Seen", "V", &n, 1) != 0;
      }
      _exit(bad);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    uint32_t back = 0;
    ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software\\Seen", "V", &back, 0), 0);
    ASSERT_EQ(back, v + 2) << "round " << round;
  }
}

TEST(RegistryFiles, ThreadsWritingOneKeyLoseNothing) {
  qvtest::TempHome home;
  constexpr int kThreads = 4, kValues = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Each thread opens its own handle, so the threads meet in the shared root and not in a
      // common handle.
      Key key("Software\\Threads");
      for (uint32_t i = 0; i < kValues; ++i) {
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        uint32_t value = i;
        EXPECT_EQ(RegValueDword(key.get(), name.c_str(), &value, 1), 0);
      }
    });
  // Joining comes before counting and before the temporary home goes out of scope, since the
  // threads still write into it.
  for (auto& th : threads) th.join();
  Key key("Software\\Threads", QV_KEY_READ);
  DWORD count = 0;
  char name[64];
  // Counts by asking for one index after another until a call fails. Four threads with 40 names
  // each must give 160.
  for (;; ++count) {
    DWORD len = sizeof name;
    if (plat::RegEnumValue(key.get(), count, name, &len, nullptr, nullptr, nullptr) != 0) break;
  }
  EXPECT_EQ(count, static_cast<DWORD>(kThreads * kValues));
}

TEST(RegistryFiles, ADamagedFileIsReportedAndKeptAsideAtTheNextChange) {
  qvtest::TempHome home;
  const std::string folder = RegistryFolder(home);
  // Nothing has been written to the registry yet, so its folder has to be made by hand before a
  // file can be planted there.
  std::filesystem::create_directories(folder);
  const std::string file = folder + "/HKEY_CURRENT_USER.qvreg";
  qvtest::WriteFile(file, "QVREG1\nK Software\nV 4 0102 Short\n");  // a DWORD of two bytes
  qvtest::DebugCapture capture;
  uint32_t v = 0;
  // The key line in the file is well formed, yet opening the key fails: one bad value makes the
  // whole root count as empty.
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software", "Short", &v, 0), -2);
  EXPECT_NE(capture.text().find("is damaged"), std::string::npos) << capture.text();
  // Reading changed nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(file + ".bad"));
  v = 3;
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software", "New", &v, 1), 0);
  // The damaged text is kept byte for byte under the new name, so nothing in it is lost when the
  // fresh file is written.
  EXPECT_EQ(qvtest::ReadFile(file + ".bad"), "QVREG1\nK Software\nV 4 0102 Short\n");
  EXPECT_NE(capture.text().find(".bad"), std::string::npos) << capture.text();
  uint32_t back = 0;
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software", "New", &back, 0), 0);
  EXPECT_EQ(back, 3u);
}

TEST(RegistryFiles, EveryDamagedFormLoadsAsAnEmptyRoot) {
  // Each text holds a valid value ahead of the damage or, in the first, under a wrong header line.
  // A loader that kept what it had read up to the bad line would find that value and fail the
  // test.
  const char* damaged[] = {
      "QVREG2\nK Software\nV 4 01000000 Good\n",                   // another format
      "QVREG1\nK Software\nV 4 01000000 Good\nV 7 00 X\n",         // a type this registry does not keep
      "QVREG1\nK Software\nV 4 01000000 Good\nV 3 0 Odd\n",        // half a byte
      "QVREG1\nK Software\nV 4 01000000 Good\nV 1 00 a%00b\n",     // a name no caller could give
      "QVREG1\nK Software\nV 4 01000000 Good\nK Software\\\\x\n",  // an empty key name
      "QVREG1\nK Software\nV 4 01000000 Good\nX what\n",
  };
  for (const char* text : damaged) {
    // A new home for every text keeps the result of one case from reaching the next.
    qvtest::TempHome home;
    std::filesystem::create_directories(RegistryFolder(home));
    qvtest::WriteFile(RegistryFolder(home) + "/HKEY_CURRENT_USER.qvreg", text);
    qvtest::DebugCapture capture;
    uint32_t v = 0;
    EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software", "Good", &v, 0), -2) << text;
    EXPECT_NE(capture.text().find("is damaged"), std::string::npos) << text;
  }
  // The same file without its damage loads.
  qvtest::TempHome home;
  std::filesystem::create_directories(RegistryFolder(home));
  qvtest::WriteFile(RegistryFolder(home) + "/HKEY_CURRENT_USER.qvreg", "QVREG1\nK Software\nV 4 01000000 Good\n");
  uint32_t v = 0;
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, "Software", "Good", &v, 0), 0);
  // The four bytes 01 00 00 00 are read lowest first and give 1.
  EXPECT_EQ(v, 1u);
}

TEST(RegistryFiles, NamesWithAnyBytesSurviveTheFile) {
  qvtest::TempHome home;
  // The percent sign is part of the name. The text %41 must come back as it is and not be turned
  // into a letter by the escaping used in the file.
  const std::string key_name = "Software\\Odd key %41 \xC3\xA9";
  // These would break a format of lines and fields if written as they are: a line break would end
  // the value early, and blanks at the ends could be trimmed off.
  const std::string names[] = {"", " lead and trail ", "line\nbreak", "100%", "back\\slash", "tab\there"};
  for (size_t i = 0; i < std::size(names); ++i) {
    // The value is the index of its name, so two names that ended up as one would show a wrong
    // number for at least one of them.
    uint32_t v = static_cast<uint32_t>(i);
    ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, key_name.c_str(), names[i].c_str(), &v, 1), 0);
  }
  char empty[] = "";
  ASSERT_EQ(QuickRegValueString(QV_HKEY_CURRENT_USER, key_name.c_str(), "EmptyText", empty, 0, 1), 0);
  // No data and a size of 0 is a valid value, which must be stored as empty and not be refused.
  ASSERT_EQ(QuickRegValueBin(QV_HKEY_CURRENT_USER, key_name.c_str(), "NoBytes", nullptr, 0, 1), 0);
  // A second process reads the file from scratch.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int bad = 0;
    for (size_t i = 0; i < std::size(names); ++i) {
      uint32_t v = 999;
      // The comparison is evaluated before the addition, so each name adds at most 1, for a failed
      // read or a wrong number alike.
      bad += QuickRegValueDword(QV_HKEY_CURRENT_USER, key_name.c_str(), names[i].c_str(), &v, 0) != 0 || v != i;
    }
    // Preset, so an empty text is recognised by the terminator the call writes.
    char text[4] = "xyz";
    bad += QuickRegValueString(QV_HKEY_CURRENT_USER, key_name.c_str(), "EmptyText", text, sizeof text, 0) != 0 ||
           text[0] != '\0';
    QV_HKEY k = nullptr;
    bad += qvRegOpenKey(QV_HKEY_CURRENT_USER, key_name.c_str(), QV_KEY_READ, &k) != 0;
    bad += Query(k, "NoBytes").rc != 0 || Query(k, "NoBytes").type != 3 || !Query(k, "NoBytes").data.empty();
    _exit(bad);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RegistryBuildKey, AppendsSignedNumberAndOptionalSubKey) {
  // The number is printed as signed, so 0xFFFFFFFF becomes -1 and 0x80000000 becomes -2147483648.
  // No separator is put before it: a start that needs one must end in a backslash. A null sub-key
  // adds nothing, while an empty one still adds the backslash.
  const struct {
    const char* start;
    uint32_t number;
    const char* sub;
    const char* expect;
  } cases[] = {
      {"Software\\Cards\\", 3, "Input", "Software\\Cards\\3\\Input"},
      {"Card", 12, nullptr, "Card12"},
      {"", 0xFFFFFFFFu, nullptr, "-1"},
      {"K", 0x80000000u, "", "K-2147483648\\"},
  };
  for (const auto& c : cases) {
    // The function appends in place and is given no size, so the caller must provide room for the
    // start, the number and the sub-key.
    char buf[64];
    std::strcpy(buf, c.start);
    RegBuildKey(buf, c.number, c.sub);
    EXPECT_STREQ(buf, c.expect);
  }
}

// ---- RegCopyKey ----

// Every key and value below `key` as "path|name|type|hex" lines.
void Dump(QV_HKEY key, const std::string& path, std::set<std::string>* out) {
  std::vector<char> name(20000);
  for (DWORD i = 0;; ++i) {
    // The length is both input and output and is therefore set anew on every turn.
    DWORD len = static_cast<DWORD>(name.size()), type = 0, size = 0;
    if (plat::RegEnumValue(key, i, name.data(), &len, &type, nullptr, &size) != 0) break;
    // The enumeration was asked for name, type and size alone, so the bytes are fetched by name.
    const Stored s = Query(key, name.data());
    std::string hex;
    // The high half of the byte comes first, so 0x2A becomes "2a". The loop variable is unsigned
    // because a negative char would index outside the digits.
    for (unsigned char c : s.data) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    out->insert(path + "|" + name.data() + "|" + std::to_string(type) + "|" + hex);
  }
  char sub[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = sizeof sub;
    if (plat::RegEnumKeyEx(key, i, sub, &len) != 0) break;
    // Recorded before the key is opened, so a sub-key without values still leaves a line, and so
    // does one that cannot be opened.
    out->insert(path + "\\" + sub);
    QV_HKEY child = nullptr;
    if (qvRegOpenKey(key, sub, QV_KEY_READ, &child) != 0) continue;
    // Paths are built from the starting point and not from the root, which is what makes the dumps
    // of a tree and of its copy comparable.
    Dump(child, path + "\\" + sub, out);
    qvRegCloseKey(child);
  }
}

// A missing key and an empty one both give an empty set, so two equal dumps prove something just
// when the set is known to have content.
std::set<std::string> DumpPath(const char* path) {
  std::set<std::string> out;
  QV_HKEY k = nullptr;
  if (qvRegOpenKey(QV_HKEY_CURRENT_USER, path, QV_KEY_READ, &k) != 0) return out;
  Dump(k, "", &out);
  qvRegCloseKey(k);
  return out;
}

// A source tree: a value of 5,000 bytes (more than the first buffer), a
// value name of 300 characters, nested keys with every value type.
void MakeSource(const std::string& root) {
  // A failed ASSERT here ends this helper alone and the calling test goes on, so a broken source
  // tree shows up in the checks that follow as well.
  std::string big(5000, '\0');
  // The bytes step by 7 and wrap at 256: index 37 gives 259, stored as 3. Since the pattern
  // repeats after 256 bytes, most cuts or shifts in the copied value would be visible.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  ASSERT_EQ(QuickRegValueBin(QV_HKEY_CURRENT_USER, root.c_str(), "Big", big.data(), 5000, 1), 0);
  uint32_t v = 42;
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, root.c_str(), std::string(300, 'L').c_str(), &v, 1), 0);
  char text[] = "nested text";
  ASSERT_EQ(QuickRegValueString(QV_HKEY_CURRENT_USER, (root + "\\F").c_str(), "T", text, 0, 1), 0);
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_CURRENT_USER, (root + "\\F\\Deeper").c_str(), "D", &v, 1), 0);
  // Creates the key and closes it when the helper returns, leaving a sub-key that has no values
  // and no children.
  Key empty((root + "\\Empty").c_str());
}

TEST(RegistryCopyKey, CopiesEveryValueAndSubKey) {
  qvtest::TempHome home;
  MakeSource("Software\\Src");
  // Read access must be enough for the source of a copy.
  Key src("Software\\Src", QV_KEY_READ);
  Key dest("Software\\Dest");
  ASSERT_EQ(RegCopyKey(src.get(), dest.get(), "Copy"), 0);
  const std::set<std::string> want = DumpPath("Software\\Src");
  // Three sub-key lines (F, Deeper below it, and Empty) plus four values. The check keeps the
  // comparison below from passing on two empty sets.
  ASSERT_EQ(want.size(), 7u);
  EXPECT_EQ(DumpPath("Software\\Dest\\Copy"), want);
  uint32_t size_check = 0;
  QV_HKEY copy = nullptr;
  ASSERT_EQ(qvRegOpenKey(QV_HKEY_CURRENT_USER, "Software\\Dest\\Copy", QV_KEY_READ, &copy), 0);
  EXPECT_EQ(Query(copy, "Big").data.size(), 5000u);
  qvRegCloseKey(copy);
  (void)size_check;
  // Copying again over the existing copy leaves it the same.
  EXPECT_EQ(RegCopyKey(src.get(), dest.get(), "Copy"), 0);
  EXPECT_EQ(DumpPath("Software\\Dest\\Copy"), want);
}

// A key copied into itself: the new key is not copied into itself, and a
// sub-key whose name merely begins the new key's name ("F" of "Foo2") is
// copied like any other.
TEST(RegistryCopyKey, IntoItselfOrBelowItselfCopiesTheTreeOnce) {
  qvtest::TempHome home;
  MakeSource("Software\\Self");
  // Taken before the copy, because afterwards the source also contains the new key and would no
  // longer match.
  const std::set<std::string> before = DumpPath("Software\\Self");
  Key self("Software\\Self");
  ASSERT_EQ(RegCopyKey(self.get(), self.get(), "Foo2"), 0);
  EXPECT_EQ(DumpPath("Software\\Self\\Foo2"), before);

  MakeSource("Software\\Down");
  const std::set<std::string> down = DumpPath("Software\\Down");
  Key src("Software\\Down");
  // The destination lies two levels inside the source, so the walk over the source reaches the
  // place where the copy is being made.
  Key below("Software\\Down\\F\\Deeper");
  ASSERT_EQ(RegCopyKey(src.get(), below.get(), "Snap"), 0);
  EXPECT_EQ(DumpPath("Software\\Down\\F\\Deeper\\Snap"), down);
}

TEST(RegistryCopyKey, FailuresAnswerTheirCode) {
  qvtest::TempHome home;
  Key src("Software\\S");
  Key reader("Software\\R", QV_KEY_READ);
  EXPECT_EQ(RegCopyKey(src.get(), reader.get(), "New"), 5);  // no create right
  // A number that was never opened as a key, passed as the source.
  EXPECT_EQ(RegCopyKey(reinterpret_cast<QV_HKEY>(uintptr_t{0x99}), src.get(), "New"), 6);
  EXPECT_EQ(RegCopyKey(src.get(), src.get(), "\\bad"), 161);
}

// ---- values synthesised from the system ----

TEST(RegistryHardware, ProcessorClocksComeFromTheProcessorTable) {
  qvtest::TempHome home;
  const std::string fixture = home.path + "/cpuinfo";
  qvtest::WriteFile(fixture,
                    "processor\t: 0\nvendor_id\t: X\ncpu MHz\t\t: 2445.412\n\n"
                    "processor\t: 1\ncpu MHz\t\t: 3600.500\n\n");
  // This setting outlives the test, so it is reset at the end; the next test reads the real
  // processor list.
  plat::RegSetCpuInfoPath(fixture.c_str());
  uint32_t mhz = 0;
  EXPECT_EQ(
      QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "Hardware\\Description\\System\\CentralProcessor\\0", "~MHz", &mhz, 0),
      0);
  // The clock is rounded to the nearest whole number: 2445.412 gives 2445, and 3600.500 further
  // down gives 3601.
  EXPECT_EQ(mhz, 2445u);
  EXPECT_EQ(
      QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\1", "~MHz", &mhz, 0),
      0);
  EXPECT_EQ(mhz, 3601u);
  // The planted list has processors 0 and 1, so there is no key for a third one and the open
  // fails.
  EXPECT_EQ(
      QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\2", "~MHz", &mhz, 0),
      -2);
  // The hardware keys are read-only and never written to the file.
  EXPECT_EQ(
      QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", &mhz, 1),
      -5);
  EXPECT_EQ(QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "HARDWARE\\New", "V", &mhz, 1), -5);
  // A permitted change elsewhere in the same root makes the library write the file, so the search
  // below looks at real content.
  ASSERT_EQ(QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "SOFTWARE\\Vendor", "V", &mhz, 1), 0);
  const std::string file = qvtest::ReadFile(RegistryFolder(home) + "/HKEY_LOCAL_MACHINE.qvreg");
  EXPECT_EQ(file.find("HARDWARE"), std::string::npos) << file;
  // Asked again because the root has just been changed and saved: the processor keys must still be
  // there although the file does not hold them.
  EXPECT_EQ(
      QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\1", "~MHz", &mhz, 0),
      0);
  EXPECT_EQ(mhz, 3601u);
  plat::RegSetCpuInfoPath(nullptr);
}

// On this machine: one processor key for each processor the kernel lists.
TEST(RegistryHardware, OneProcessorKeyPerOnlineProcessor) {
  qvtest::TempHome home;
  QV_HKEY table = nullptr;
  ASSERT_EQ(qvRegOpenKey(QV_HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor", QV_KEY_READ, &table),
            0);
  DWORD count = 0;
  char name[256];
  for (;; ++count) {
    DWORD len = sizeof name;
    if (plat::RegEnumKeyEx(table, count, name, &len) != 0) break;
  }
  qvRegCloseKey(table);
  EXPECT_EQ(count, static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN)));
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  // Some kernels list no clock at all. The read is made anyway, but its result is judged just
  // where a clock line exists.
  bool has_mhz = false;
  while (std::getline(in, line)) has_mhz = has_mhz || line.rfind("cpu MHz", 0) == 0;
  uint32_t mhz = 0;
  const int32_t rc =
      QuickRegValueDword(QV_HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", &mhz, 0);
  if (has_mhz) {
    EXPECT_EQ(rc, 0);
    EXPECT_GT(mhz, 0u);
  }
}

}  // namespace
