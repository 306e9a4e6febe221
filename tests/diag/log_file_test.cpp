// The error log file, written for real into a temporary folder. The
// monotonic clock is replaced, so stamps and continuations do not depend on
// how fast the test runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag_fakes.h"
#include "diag/error_list.h"
#include "os/clock.h"
#include "qvutil.h"
#include "runtime/lifecycle.h"
#include "support/debug_capture.h"
#include "support/temp_home.h"

namespace {

using qvtest::FakeStore;
using qvtest::kDebugKey;
namespace fs = std::filesystem;

constexpr uint32_t kFolded = 0xFFFFFFFEu;
// The stamp in file names, with dashes throughout the time; the lines inside a log use colons and
// a point, as in kDateTime.
const char kStamp[] = R"(_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3})";
const char kDateTime[] = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3})";

// Milliseconds of the replaced clock. Atomic because reporting threads may read it while a test
// runs.
std::atomic<int64_t> g_fake_ms{1000000};
// At 10000000 ticks a second one millisecond is 10000 ticks, so adding 50 to g_fake_ms moves the
// clock by exactly 50 ms.
int64_t FakeCounter() { return g_fake_ms.load() * 10000; }
int64_t FakeFrequency() { return 10000000; }

class LogFile : public ::testing::Test {
 protected:
  // Fills the store but does not install it: a test first adds its own settings with Set and then
  // calls Install.
  void SetUp() override {
    qv_clock::SetCounterSourceForTest(FakeCounter, FakeFrequency);
    logs = home.path + "/logs/";
    fs::create_directories(logs);
    Set("EnableLog", 1);
    // The template supplies the folder and the extension of the logs; its base name x gives way to
    // the name a test sets.
    store.texts[FakeStore::Key(kDebugKey, "DefaultLogName")] = logs + "x.log";
  }
  // Puts the real clock back, as the replacement would otherwise stay in force after the test.
  void TearDown() override { qv_clock::SetCounterSourceForTest(nullptr, nullptr); }
  void Set(const char* name, uint32_t value) { store.dwords[FakeStore::Key(kDebugKey, name)] = value; }
  void Install() { store.Install(); }
  // The buffer starts zeroed, so a log without a name reads as an empty string.
  static std::string LogPath() {
    char path[261] = {};
    ErrLogGetName(path, 0);
    return path;
  }
  // The log is still open while tests look at it, so buffered output has to be flushed before the
  // file is read from disk.
  static std::string LogText() {
    if (errlog::State().log_file != nullptr) std::fflush(errlog::State().log_file);
    return qvtest::ReadFile(LogPath());
  }
  std::vector<std::string> LogsOnDisk() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(logs)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  qvtest::TempHome home;
  FakeStore store;
  std::string logs;
};

struct NameCase {
  const char* label;
  const char* tmpl;  // null: the temporary logs folder's x.log
  const char* name;
  // A percent sign stands for the stamp and must be present in each case, as the test replaces it
  // without checking; the "@" may be missing.
  const char* expected;  // regex; "@" stands for the logs folder
};

class LogNames : public LogFile, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LogNames, FromTheTemplateAndTheName) {
  const NameCase& c = GetParam();
  if (c.tmpl != nullptr) store.texts[FakeStore::Key(kDebugKey, "DefaultLogName")] = c.tmpl;
  Install();
  ErrLogSetFileName(c.name);
  std::string expected = c.expected;
  const size_t at = expected.find('@');
  if (at != std::string::npos) expected.replace(at, 1, logs);
  const size_t stamp = expected.find('%');
  expected.replace(stamp, 1, kStamp);
  EXPECT_TRUE(std::regex_match(LogPath(), std::regex(expected))) << LogPath() << " vs " << expected;
  EXPECT_EQ(errlog::State().armed, 1);
}

// The name is reduced to its last path component, loses leading blanks and punctuation, and gives
// way to kelvane_log_ if it has no letter. That default ends in an underscore and the stamp begins
// with one, so two follow each other. A template without an extension yields .log, and a Windows
// template keeps its backslashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogNames,
    ::testing::Values(NameCase{"Plain", nullptr, "run1", "@run1%\\.log"},
                      NameCase{"WindowsTemplate", "C:\\logs\\x.log", "run1", R"(C:\\logs\\run1%\.log)"},
                      NameCase{"NoLetterTakesTheDefault", nullptr, "--", "@kelvane_log_%\\.log"},
                      NameCase{"LeadingPunctuationSkipped", nullptr, "  _-run2", "@run2%\\.log"},
                      NameCase{"OneComponentOnly", nullptr, "../../elsewhere/evil", "@evil%\\.log"},
                      NameCase{"TemplateWithoutExtension", "/var/tmp/qvtest-none/base", "r",
                               "/var/tmp/qvtest-none/r%\\.log"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

TEST_F(LogFile, TooLongANameLeavesTheLogUnnamed) {
  Install();
  // The second round repeats the check with a usable name already armed: the refused name must
  // also cancel that one.
  for (const bool armed_before : {false, true}) {
    SCOPED_TRACE(armed_before ? "after a name that was armed" : "first name");
    // An earlier name armed but not yet opened is not logged into either.
    if (armed_before) ErrLogSetFileName("earlier");
    ErrLogSetFileName(std::string(300, 'n').c_str());
    EXPECT_EQ(LogPath(), "");
    EXPECT_EQ(errlog::State().armed, 0);
    ErrOut("\nnothing opens");
    EXPECT_EQ(errlog::State().log_file, nullptr);
  }
}

// A path that fits the log's buffers but whose last component is longer
// than a file name may be is refused under the list lock without a split
// report being made from there.
TEST_F(LogFile, TooLongALastComponentIsRefusedQuietly) {
  Install();
  // 258 characters fit a 261-byte path buffer, but the component of 257 exceeds the 255 that Linux
  // file systems commonly allow.
  const std::string path = "/" + std::string(257, 'n');
  for (int use_mode = 0; use_mode < 2; ++use_mode) {
    SCOPED_TRACE(use_mode != 0 ? "ErrLogSetMode" : "ErrLogSetName");
    qvtest::DebugCapture capture;
    // A fresh writable copy for each round, since ErrLogSetMode takes a pointer to non-const text.
    std::string text = path;
    if (use_mode != 0)
      ErrLogSetMode(0, text.data());
    else
      ErrLogSetName(text.c_str());
    EXPECT_EQ(LogPath(), "");
    const auto msgs = capture.messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], "ERROR: Log file name too long:");
    for (const auto& e : qvtest::ReadWholeList()) EXPECT_EQ(e.text.find("truncated"), std::string::npos) << e.text;
  }
}

TEST_F(LogFile, ClashTakesTheNextNumberAndKeepsTheOtherFile) {
  Install();
  ErrLogSetFileName("run1");
  const std::string first = LogPath();
  // Naming a log does not create its file; the first report does. This takes the name in between
  // and so forces the clash.
  qvtest::WriteFile(first, "someone else's");
  ErrOut("\nhello");
  const std::string second = LogPath();
  // Cutting four characters removes ".log", and the counter goes between the stamp and the
  // extension.
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_001.log");
  EXPECT_EQ(qvtest::ReadFile(first), "someone else's");
  // After the header line an entry consists of its number, a tab, the time, a tab and the text.
  // The line feed comes before the entry, not after it.
  EXPECT_TRUE(std::regex_match(LogText(), std::regex(std::string("LOG STARTED ") + kDateTime +
                                                     R"( [ \d]\d:[ \d]\d:[ \d]\d \n\n0\t)" + kDateTime + "\thello")))
      << LogText();
}

TEST_F(LogFile, StampsAndContinuationsBy100Ms) {
  Install();
  ErrLogSetFileName("run");
  // Moves the clock forward from 1000000, so the first report cannot count as a continuation.
  g_fake_ms = 2000000;
  ErrOut("first");  // opens the file; 1000 s after the last stamp
  g_fake_ms += 50;
  ErrOut(" more");  // continues the line
  g_fake_ms += 150;
  ErrOut("later");  // 200 ms after the stamp: a new stamped line
  g_fake_ms += 10;
  ErrOut("\nfresh");  // a leading line feed always stamps
  const std::string text = LogText();
  const std::string body = text.substr(text.find('\n') + 1);
  const std::string dt = kDateTime;
  // The continued text still used up number 1, though the file does not show it, so the next
  // stamped line carries 2.
  EXPECT_TRUE(
      std::regex_match(body, std::regex("\n0\t" + dt + "\tfirst more\n2\t" + dt + "\tlater\n3\t" + dt + "\tfresh")))
      << body;
}

TEST_F(LogFile, RenewalAbove10MiBStartsWithTheHeaderAndTheWholeList) {
  Install();
  ErrLogSetFileName("big");
  const std::string first = LogPath();
  // Short enough that a whole message stays below the 4096 characters the list keeps, yet large
  // enough to fill the log in a few thousand reports.
  const std::string filler(4000, 'f');
  int i = 0;
  // The file pointer is null until the first report opens the log. 0xA00000 is 10 MiB, and at
  // about 4 KB a line it takes some 2600 reports; the limit of 4000 stops the loop should renewal
  // come too early.
  while (errlog::State().log_file == nullptr || std::ftell(errlog::State().log_file) <= 0xA00000) {
    ErrOut("\nm%d %s", i++, filler.c_str());
    ASSERT_LT(i, 4000);
  }
  // The size is already over the limit, so this report is the one that moves to a new file.
  ErrOut("\nafter");
  const std::string second = LogPath();
  EXPECT_EQ(second, first.substr(0, first.size() - 4) + "_001.log");
  EXPECT_GT(fs::file_size(first), 0xA00000u);
  // Renewal leaves the old file without the closing line that ErrLogClose writes.
  EXPECT_EQ(qvtest::ReadFile(first).find("ErrorLog-Closing"), std::string::npos);
  const std::string text = LogText();
  EXPECT_EQ(text.rfind("LOG STARTED ", 0), 0u);
  // The 999 listed entries, stamped because the report began with a line
  // feed, then the report itself.
  const int oldest = i - 999;
  EXPECT_NE(text.find("\tm" + std::to_string(oldest) + " f"), std::string::npos);
  EXPECT_EQ(text.find("\tm" + std::to_string(oldest - 1) + " f"), std::string::npos);
  EXPECT_NE(text.find("\tm" + std::to_string(i - 1) + " f"), std::string::npos);
  EXPECT_NE(text.find("\tafter"), std::string::npos);
}

TEST_F(LogFile, RotationKeepsOnlyThisLogsNewestFiles) {
  Set("MaxLogFiles", 3);
  Install();
  // Five of run1's files, oldest first by time (their names sort the other
  // way), and files that are not run1's.
  const std::vector<std::string> own = {"run1_2024-05-06T10-00-05-000.log", "run1_2024-05-06T10-00-04-000_001.log",
                                        "run1_2024-05-06T10-00-03-000.log", "run1_2024-05-06T10-00-02-000.log",
                                        "run1_2024-05-06T10-00-01-000.log"};
  // Near misses: a name without a stamp, a log whose name merely begins with run1, and a stamped
  // file with another extension.
  const std::vector<std::string> others = {"notes.log", "run1_notes.log", "run10_2024-05-06T10-00-00-000.log",
                                           "run1_2024-05-06T10-00-00-000.txt"};
  for (size_t k = 0; k < own.size(); ++k) {
    qvtest::WriteFile(logs + own[k], "x");
    // Each later file is one second newer, so own[0] is the oldest although its name sorts last.
    const struct timespec times[2] = {{1700000000 + static_cast<time_t>(k), 0},
                                      {1700000000 + static_cast<time_t>(k), 0}};
    utimensat(AT_FDCWD, (logs + own[k]).c_str(), times, 0);
    usleep(25000);  // file times come from the coarse kernel clock
  }
  for (const auto& o : others) qvtest::WriteFile(logs + o, "keep");
  // Rotation happens when the name is set, before the new file exists, so it leaves two old files
  // to make room for the third.
  ErrLogSetFileName("run1");
  // The two newest by time. Choosing by name would have kept own[0] and own[1] instead.
  std::vector<std::string> expected = {own[3], own[4]};
  expected.insert(expected.end(), others.begin(), others.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(LogsOnDisk(), expected);

  qvErrLog_RotateFiles(logs.c_str(), "run1", ".log", 0);
  std::vector<std::string> rest(others.begin(), others.end());
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(LogsOnDisk(), rest) << "a maximum of 0 deletes every file of the log and nothing else";
}

TEST_F(LogFile, CloseWritesTheClosingLineAndDisarms) {
  Install();
  ErrLogSetFileName("run");
  ErrOut("\none");
  // Fetched while the log is open, because the closing line must contain this very path.
  const std::string path = LogPath();
  ErrLogClose();
  EXPECT_EQ(errlog::State().log_file, nullptr);
  EXPECT_EQ(errlog::State().armed, 0);
  const std::string text = qvtest::ReadFile(path);
  const std::string closing = "\nErrorLog-Closing(" + path + ")\n";
  ASSERT_GE(text.size(), closing.size());
  EXPECT_EQ(text.substr(text.size() - closing.size()), closing);
  // Closing also empties the list, so the reports made before it can no longer be read back.
  EXPECT_TRUE(qvtest::ReadWholeList().empty());
  ErrOut("\ntwo");
  EXPECT_EQ(errlog::State().log_file, nullptr) << "a new ErrLogSetFileName is needed to log again";
  uint32_t n = 0;
  // Asks for the number of the first entry, which is "two": it gets 0 because closing restarted
  // the count.
  ErrLogGet(0, 7, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(n, 0u) << "numbers start again";
}

TEST_F(LogFile, UnloadClosesTheLog) {
  Install();
  ErrLogSetFileName("run");
  ErrOut("\nbye");
  const std::string path = LogPath();
  qv_lifecycle::OnUnloadErrorLog();
  const std::string text = qvtest::ReadFile(path);
  EXPECT_NE(text.find("\tbye\nErrorLog-Closing(" + path + ")\n"), std::string::npos) << text;
}

TEST_F(LogFile, ModeZeroOpensWithoutArmingAndTurnsLoggingOn) {
  // Logging starts switched off, so the log below can come from nothing but ErrLogSetMode.
  Set("EnableLog", 0);
  Install();
  char name[300];
  std::snprintf(name, sizeof name, "%s", (home.path + "/host").c_str());
  ErrLogSetMode(0, name);
  EXPECT_EQ(errlog::State().settings.enable_log.load(), 1u);
  EXPECT_EQ(errlog::State().armed, 0);
  // The name is used as given: it keeps its own folder, gains the stamp, and gets no extension
  // because it has none.
  EXPECT_TRUE(std::regex_match(LogPath(), std::regex(home.path + "/host" + kStamp)));
  ErrOut("\nlogged");
  EXPECT_NE(LogText().find("\tlogged"), std::string::npos);

  ErrLogSetMode(1, nullptr);
  EXPECT_EQ(errlog::State().log_file, nullptr);
  EXPECT_FALSE(fs::exists(LogPath())) << "mode 1 deletes the file";
}

// The same mode with a null name works as the off switch, although the settings had enabled
// logging.
TEST_F(LogFile, ModeZeroWithoutANameTurnsLoggingOff) {
  Install();
  ErrLogSetMode(0, nullptr);
  EXPECT_EQ(errlog::State().settings.enable_log.load(), 0u);
}

TEST_F(LogFile, UnopenableLogTurnsLoggingOffAndTellsTheDebugger) {
  // The folder does not exist, so opening must fail at the first report; naming the log still
  // succeeds.
  store.texts[FakeStore::Key(kDebugKey, "DefaultLogName")] = home.path + "/missing/x.log";
  Install();
  ErrLogSetFileName("run");
  // Starts after the naming, so the first messages captured come from the failed opening.
  qvtest::DebugCapture capture;
  ErrOut("\nlost");
  EXPECT_EQ(errlog::State().settings.enable_log.load(), 0u);
  const auto msgs = capture.messages();
  ASSERT_GE(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], "ERROR: Unable to open log file for output:");
  EXPECT_EQ(msgs[1], LogPath());
  EXPECT_EQ(qvtest::ReadWholeList().size(), 1u) << "the list still keeps the message";
}

TEST_F(LogFile, DumpIntoANewFileOfTheConfigurationFolder) {
  Install();
  ErrOut("alpha");
  ErrOut("\nbeta");
  // An empty name asks for a new file, and its path is written back here, so the buffer must have
  // room for a whole path.
  char buffer[261] = "";
  ErrLogSetMode(4, buffer);
  const std::string expected_dir = home.path + "/.config/Kelvane/";
  EXPECT_TRUE(std::regex_match(buffer, std::regex(expected_dir + "debugout" + kStamp + "\\.log"))) << buffer;
  const std::string when = R"(\d\d:\d\d:\d\d\.\d{3} \d\d/\d\d/\d{4})";
  // The dump adds no line end between entries. "alpha" has none, so the next entry's number 1
  // follows it directly, and the line feed before "beta" is the message's own.
  EXPECT_TRUE(std::regex_match(qvtest::ReadFile(buffer),
                               std::regex("Error     Time\\(ms\\)                Message\n0         " + when +
                                          "  alpha1         " + when + "  \nbeta")))
      << qvtest::ReadFile(buffer);

  // A named dump: trailing blanks are ignored and the caller's text stays.
  char named[64];
  // The blanks and the tab are dropped for the file name alone; the buffer itself is compared with
  // its earlier content below.
  std::snprintf(named, sizeof named, "%s", (home.path + "/dump.txt  \t").c_str());
  const std::string before = named;
  ErrLogSetMode(4, named);
  EXPECT_EQ(named, before);
  EXPECT_EQ(qvtest::ReadFile(home.path + "/dump.txt").rfind("Error ", 0), 0u);
}

TEST_F(LogFile, ModeMinusOneClearsAndRestartsTheNumbers) {
  Install();
  ErrOut("a");
  ErrOut("b");
  ErrLogSetMode(0xFFFFFFFFu, nullptr);
  EXPECT_TRUE(qvtest::ReadWholeList().empty());
  ErrOut("c");
  const auto list = qvtest::ReadWholeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].number, 0u);
}

TEST_F(LogFile, ErrGetMsIsTheBlankPaddedClock) {
  // Eight characters for the time and one for the terminating null.
  char buffer[9];
  ErrGetMs(buffer);
  EXPECT_TRUE(std::regex_match(buffer, std::regex(R"([ \d]\d:[ \d]\d:[ \d]\d)"))) << buffer;
}

// Reporting threads race with closes and renames: the list's lock lives for
// the whole process, so no report ever meets a deleted lock.
TEST_F(LogFile, ReportsRaceWithCloseAndRename) {
  Install();
  ErrLogSetFileName("race");
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&stop, t] {
      for (int k = 0; !stop.load(); ++k) ErrOut("\nthread %d message %d", t, k);
    });
  for (int k = 0; k < 50; ++k) {
    // Each close disarms the log, so a name has to be set again in every round for the threads to
    // have a file to write to.
    ErrLogSetFileName(k % 2 == 0 ? "race" : "other");
    ErrLogClose();
  }
  // Ends the reporting loops; without it the joins below would wait forever.
  stop = true;
  for (auto& th : threads) th.join();
  // There is no value to compare: the test passes if the threads finish without a crash or a
  // deadlock.
  SUCCEED();
}

}  // namespace
