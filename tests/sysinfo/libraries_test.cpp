/*
 * Loads real shared libraries through the qvOS functions and checks what comes back: handles,
 * module lists, symbols, load counts and the error code that a failure leaves in
 * plat::GetLastError. The helpers ask for the module list anew on each call, so a test sees a
 * library appear and vanish. Failed loads must also leave a line in the debugger output, read
 * through DebugCapture, and the last test compares what qvOSLoader prints to standard output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "qvutil.h"
#include "support/debug_capture.h"
#include "support/temp_home.h"

namespace {

// A library that every Debian system has (dpkg needs it) and that nothing in
// this program uses: libresolv, of the C library's package, is loaded along
// with libcurl's own dependencies.
constexpr const char* kLib = "libmd.so.0";

std::vector<void*> Modules() {
  std::vector<void*> list(512);
  // The size comes back in bytes, not entries: with 8-byte pointers, 40 means 5 modules.
  uint32_t needed = 0;
  EXPECT_EQ(qvOSEnumProcessModules(qvOSGetCurrentProcess(), list.data(), 512 * sizeof(void*), &needed), 1);
  list.resize(needed / sizeof(void*));
  return list;
}

bool Listed(void* module) {
  for (void* m : Modules())
    if (m == module) return true;
  return false;
}

std::string BaseName(void* module) {
  char16_t name[256];
  const uint32_t n = qvOSGetModuleBaseName(qvOSGetCurrentProcess(), module, name, 256);
  // Each UTF-16 unit is narrowed to a char, which is enough for an ASCII name such as kLib.
  return std::string(name, name + n);
}

TEST(Libraries, LoadFindAndFree) {
  void* lib = qvOSLoadLibrary(kLib);
  ASSERT_NE(lib, nullptr);
  EXPECT_TRUE(Listed(lib)) << "the handle is the module's load address";
  EXPECT_EQ(BaseName(lib), kLib);
  EXPECT_EQ(qvOSLoadLibrary(kLib), lib) << "a second load gives the same module";

  using Md5DataFn = char* (*)(const uint8_t*, size_t, char*);
  auto md5 = reinterpret_cast<Md5DataFn>(qvOSGetProcAddress(lib, "MD5Data"));
  ASSERT_NE(md5, nullptr);
  // Room for 32 hexadecimal digits and the terminator.
  char out[33] = {};
  EXPECT_EQ(md5(reinterpret_cast<const uint8_t*>("abc"), 3, out), out);
  EXPECT_STREQ(out, "900150983cd24fb0d6963f7d28e17f72") << "RFC 1321's vector";
  // A symbol of a library it uses is not its own.
  EXPECT_EQ(qvOSGetProcAddress(lib, "malloc"), nullptr);
  EXPECT_EQ(plat::GetLastError(), 127u);
  EXPECT_EQ(qvOSGetProcAddress(lib, "no_such_symbol_here"), nullptr);
  EXPECT_EQ(plat::GetLastError(), 127u);
  EXPECT_EQ(qvOSGetProcAddress(lib, ""), nullptr);
  EXPECT_EQ(qvOSGetProcAddress(lib, nullptr), nullptr);
  EXPECT_EQ(qvOSGetProcAddress(nullptr, "MD5Data"), nullptr);

  EXPECT_EQ(qvOSFreeLibrary(lib), 1);
  EXPECT_TRUE(Listed(lib)) << "one load is still held";
  EXPECT_EQ(qvOSFreeLibrary(lib), 1);
  // Both loads have been given back, so from here on lib is only a number to look up, no longer
  // memory to touch.
  EXPECT_FALSE(Listed(lib)) << "unloaded with its last load";
  EXPECT_EQ(qvOSFreeLibrary(lib), 0) << "a value that names no module";
  EXPECT_EQ(plat::GetLastError(), 6u);
  EXPECT_EQ(qvOSGetProcAddress(lib, "MD5Data"), nullptr);
  EXPECT_EQ(plat::GetLastError(), 6u);
  int local = 0;
  EXPECT_EQ(qvOSFreeLibrary(&local), 0);
  EXPECT_EQ(qvOSFreeLibrary(nullptr), 0);
}

TEST(Libraries, TheProgramsOwnExports) {
  // Relies on the program being the first entry of the list. Freeing it below answers 1, yet it
  // must stay listed.
  void* program = Modules().at(0);
  // The C library's functions are not the program's.
  EXPECT_EQ(qvOSGetProcAddress(program, "malloc"), nullptr);
  EXPECT_EQ(plat::GetLastError(), 127u);
  EXPECT_EQ(qvOSFreeLibrary(program), 1);
  EXPECT_TRUE(Listed(program));
}

TEST(Libraries, FailedLoadsAreReported) {
  qvtest::TempHome home;
  const std::string text = home.path + "/not-a-library.so";
  std::ofstream(text) << "just text\n";
  struct {
    std::string path;
    uint32_t code;
  } cases[] = {
      {"libqvtest-missing.so.9", 126},
      // Needs symbols that only a debugger provides.
      {"libthread_db.so.1", 127},
      {home.path + "/missing.so", 126},
      {text, 193},
      {"C:\\Windows\\System32\\kernel32.dll", 3},
  };
  for (const auto& c : cases) {
    // A new capture for each pass keeps an earlier failure's line from satisfying this check.
    qvtest::DebugCapture capture;
    EXPECT_EQ(qvOSLoadLibrary(c.path.c_str()), nullptr) << c.path;
    EXPECT_EQ(plat::GetLastError(), c.code) << c.path;
    // Code 126 appears in the line as 0x0000007E and 193 as 0x000000C1.
    char line[600];
    std::snprintf(line, sizeof line, "qvOSLoadLibrary(FAILED=0x%08X) (%s)", c.code, c.path.c_str());
    EXPECT_NE(capture.text().find(line), std::string::npos) << capture.text();
  }
  qvtest::DebugCapture capture;
  EXPECT_EQ(qvOSLoadLibrary(nullptr), nullptr);
  EXPECT_EQ(qvOSLoadLibrary(""), nullptr);
  EXPECT_EQ(capture.text(), "") << "nothing to load, nothing reported";
}

TEST(Loader, PrintsTheVerdictAndAnswersTheRelease) {
  qvtest::TempHome home;
  const std::string file = home.path + "/plain.bin";
  std::ofstream(file) << "MZ unsigned";
  // The unsigned file gets a verdict of its own, while a missing file and a folder share the other
  // message. The answer is 0 in all three cases.
  struct {
    std::string path;
    std::string line;
  } cases[] = {
      {file, "The file \"" + file + "\" is not signed.\n"},
      {home.path + "/missing.exe",
       "An unknown error occurred trying to verify the signature of the \"" + home.path + "/missing.exe\" file.\n"},
      {home.path, "An unknown error occurred trying to verify the signature of the \"" + home.path + "\" file.\n"},
  };
  for (const auto& c : cases) {
    // Only the call lies between the start and the end of the capture, so gtest's own messages
    // cannot get into the compared text.
    testing::internal::CaptureStdout();
    const int32_t r = qvOSLoader(c.path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(r, 0) << c.path;
  }
}

}  // namespace
