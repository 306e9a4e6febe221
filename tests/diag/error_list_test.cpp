// The error list. Each test runs in a process of its own (the settings are
// read once per process), so every test installs its configuration first.
#include "diag/error_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag_fakes.h"
#include "qvutil.h"
#include "support/debug_capture.h"
#include "support/temp_home.h"

namespace {

using qvtest::kDebugKey;
using qvtest::ReadWholeList;

// ErrLogPut answers this when a report repeats the one before it and is counted there instead of
// being stored as an entry of its own.
constexpr uint32_t kFolded = 0xFFFFFFFEu;
// ErrLogGet answers this when the list is on but no entry matches. A list that is switched off
// answers 0 instead, so a reading loop has to treat both values as the end.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Installing the store in SetUp puts it in place before the test body can make the first report,
// which is what loads the settings. The store lives in the fixture, so it outlasts every report
// the body makes.
class ErrorList : public ::testing::Test {
 protected:
  void SetUp() override { store.Install(); }
  // Fills the map directly, so the value does not show up in store.writes, and tests can compare
  // that list with what the library itself wrote. A call after the first report has no effect on
  // the settings already loaded.
  void Set(const char* name, uint32_t value) { store.dwords[qvtest::FakeStore::Key(kDebugKey, name)] = value; }
  qvtest::FakeStore store;
};

TEST_F(ErrorList, SwitchedOffKeepsNothing) {
  Set("EnableList", 0);
  EXPECT_EQ(ErrLogPut(0, "abc"), 0u);
  uint32_t n = 0;
  char text[errlog::kRenderSize] = "untouched";
  // The answer is 0 here rather than kNone, and neither the number nor the text buffer is needed
  // by the caller afterwards: the buffer keeps its old content.
  EXPECT_EQ(ErrLogGet(0, 0, &n, nullptr, nullptr, nullptr, nullptr, nullptr, text), 0u);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(ErrLogGetCurrentMs(), 0);
  EXPECT_EQ(ErrLogGetStartMs(), 0u);
  EXPECT_EQ(ErrLogGetLastChange(), 0u);
}

TEST_F(ErrorList, IdenticalMessagesAreKeptWithoutALogFile) {
  // Without an open file the setting alone does not turn folding on, so both reports below are
  // stored and both answer 0.
  Set("EnableLog", 1);  // on, but no log file is open
  EXPECT_EQ(ErrLogPut(0, "abc"), 0u);
  EXPECT_EQ(ErrLogPut(0, "abc"), 0u);
  EXPECT_EQ(ReadWholeList().size(), 2u);
}

// Opens a real log file in a temporary folder: the list folds only while
// one is open.
class ErrorListWithLog : public ErrorList {
 protected:
  // The log settings go into the store before anything can trigger the load. The name must be an
  // absolute path, since a relative DefaultLogName is emptied. ErrLogSetFileName then arms the
  // log, and the file itself is opened by the first report of the test.
  void SetUp() override {
    Set("EnableLog", 1);
    store.texts[qvtest::FakeStore::Key(kDebugKey, "DefaultLogName")] = home.path + "/x.log";
    ErrorList::SetUp();
    ErrLogSetFileName("run");
  }
  std::string LogText() {
    // The log is written through a stdio stream, so recent lines may still sit in its buffer.
    // Without the flush, reading the file by its path could miss them.
    std::fflush(errlog::State().log_file);
    return qvtest::ReadFile(errlog::State().log_path);
  }
  qvtest::TempHome home;
};

TEST_F(ErrorListWithLog, FoldsWhileALogFileIsOpen) {
  EXPECT_EQ(ErrLogPut(0, "abc"), 0u);
  ASSERT_NE(errlog::State().log_file, nullptr) << "the first report opens the armed log";
  EXPECT_EQ(ErrLogPut(0, "abc"), kFolded);
  EXPECT_EQ(ErrLogPut(0, "abc"), kFolded);
  // The answer counts the whole run that has just ended: one stored \"abc\" plus two folded ones
  // gives 3. \"def\" itself is stored as a new entry.
  EXPECT_EQ(ErrLogPut(0, "def"), 3u) << "the previous message occurred three times";
  EXPECT_EQ(ErrLogPut(5, "def"), 0u) << "another code is another message";
  EXPECT_EQ(ErrLogPut(0, "ghi\n"), 0u);
  EXPECT_EQ(ErrLogPut(0, "ghi\n"), 0u) << "a text ending in a line feed never equals its stored form";
  const std::string text = LogText();
  EXPECT_NE(text.find("\t\t\t\t\t\t[repeat x3]\n"), std::string::npos) << text;
  auto list = ReadWholeList();
  // Seven reports were made and two of them folded, which leaves abc, def, def with code 5, and
  // ghi twice.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].text, "abc");
  EXPECT_EQ(list[1].text, "def");
  // Folded reports use up no number, so the five entries are numbered 0 to 4 without a gap.
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].number, i);

  // EnableLog is still 1 after this call, and the two equal reports that follow are stored
  // separately. What decides about folding is the open file, not the setting.
  ErrLogClose();  // closes the file (and clears the list)
  EXPECT_EQ(ErrLogPut(0, "jkl"), 0u);
  EXPECT_EQ(ErrLogPut(0, "jkl"), 0u) << "no folding once the file is closed";
  EXPECT_EQ(ReadWholeList().size(), 2u);
}

TEST_F(ErrorListWithLog, FoldingAbcAbcDefAnswersZeroFoldedTwo) {
  EXPECT_EQ(ErrLogPut(0, "abc"), 0u);
  EXPECT_EQ(ErrLogPut(0, "abc"), kFolded);
  // The run was one stored and one folded report, so the count is 2. A run of length one answers
  // 0, not 1, as the first report shows.
  EXPECT_EQ(ErrLogPut(0, "def"), 2u);
}

TEST_F(ErrorListWithLog, RepeatLineComesBeforeTheNextMessageInTheDebuggerOutput) {
  qvtest::DebugCapture capture;
  ErrOut("same");
  ErrOut("same");
  ErrOut("other %d", 1);
  // The second \"same\" is held back from the debugger output. Its repeat line can only be written
  // once a different message ends the run, and it has to come out before that message to stay next
  // to the text it counts.
  const std::vector<std::string> expected = {"same", "[repeat x2]\n", "other 1"};
  EXPECT_EQ(capture.messages(), expected);
}

TEST_F(ErrorList, StoredTextIsCutAndLosesAtMostTwoLineEnds) {
  const std::string long_text(5000, 'q');
  // At most two trailing line end characters go: \"abc\\r\\n\" loses both, while \"ab\\n\\n\\n\"
  // loses two of three and keeps one. A lone \"\\n\" stays as it is and does not become an empty
  // text. The 5000 characters are cut to 4096.
  const struct {
    std::string in, stored;
  } cases[] = {
      {"abc\r\n", "abc"}, {"abc", "abc"}, {"\n", "\n"}, {"ab\n\n\n", "ab\n"}, {long_text, long_text.substr(0, 4096)},
  };
  for (const auto& c : cases) ASSERT_EQ(ErrLogPut(0, c.in.c_str()), 0u);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), std::size(cases));
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].text, cases[i].stored) << i;
}

TEST_F(ErrorList, EmptyTextsAreNotStoredAndTakeNoNumber) {
  EXPECT_EQ(ErrLogPut(0, ""), 0u);
  EXPECT_EQ(ErrLogPut(0, "a"), 0u);
  EXPECT_EQ(ErrLogPut(0, nullptr), 0u);
  EXPECT_EQ(ErrLogPut(0, ""), 0u);
  EXPECT_EQ(ErrLogPut(0, "b"), 0u);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].number, 0u);
  EXPECT_EQ(list[1].number, 1u) << "numbers have no gaps, so the sequential reader reaches b";
}

TEST_F(ErrorList, KeepsTheNewest999) {
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ErrLogPut(0, ("m" + std::to_string(i)).c_str()), 0u);
  uint32_t n = 0;
  // Asking for 0 starts at the oldest entry, whatever its number. The answer is the number of the
  // entry found plus one, which is the value to ask for next: entry 1 gives 2.
  EXPECT_EQ(ErrLogGet(0, 7, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 2u);
  EXPECT_EQ(n, 1u) << "the 1000th message removed number 0";
  // Asking for -1 gives the newest entry, here number 999, so the answer is 1000.
  EXPECT_EQ(ErrLogGet(-1, 7, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1000u);

  for (int i = 1000; i < 1500; ++i) ASSERT_EQ(ErrLogPut(0, ("m" + std::to_string(i)).c_str()), 0u);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 999u);
  // After 1500 reports the numbers run to 1499, and keeping 999 of them makes 1500 - 999 = 501 the
  // oldest.
  EXPECT_EQ(list.front().number, 501u);
  EXPECT_EQ(list.front().text, "m501");
  EXPECT_EQ(list.back().number, 1499u);
  for (size_t i = 1; i < list.size(); ++i) ASSERT_EQ(list[i].number, list[i - 1].number + 1);
}

TEST_F(ErrorList, WalksFromTheCursorOrFromTheOldest) {
  for (int i = 0; i < 5; ++i) ErrLogPut(0, "old");
  // Clearing removes entries 0 to 4 but keeps the counter, so the next five are numbered 5 to 9.
  // That leaves real numbers below the oldest entry to ask for.
  errlog::ErrLogClear();
  for (int i = 5; i < 10; ++i) ErrLogPut(0, ("m" + std::to_string(i)).c_str());
  auto get = [](int32_t number, uint32_t* out) {
    return ErrLogGet(number, 7, out, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // The order of the calls below matters, because the list remembers the entry it last gave as a
  // cursor. The same get(2) answers 6 while a cursor stands at entry 8, and kNone after get(100)
  // has dropped it. get(0) needs no cursor and sets out from the oldest again.
  uint32_t n = 0;
  EXPECT_EQ(get(4, &n), 6u) << "just below the oldest gives the oldest";
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(get(8, &n), 9u);
  EXPECT_EQ(get(2, &n), 6u) << "walking back from the cursor stops at the oldest";
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(get(100, &n), kNone) << "past the newest: none, and the cursor is forgotten";
  EXPECT_EQ(get(2, &n), kNone) << "without a cursor a smaller number finds nothing";
  EXPECT_EQ(get(0, &n), 6u);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(get(-1, &n), 10u);
  EXPECT_EQ(ErrLogGetStartMs(), ErrLogGetStartMs());
}

TEST_F(ErrorList, ClearKeepsTheCounter) {
  ErrLogPut(0, "a");
  ErrLogPut(0, "b");
  errlog::ErrLogClear();
  EXPECT_TRUE(ReadWholeList().empty());
  EXPECT_EQ(ErrLogGetLastChange(), 0u);
  ErrLogPut(0, "c");
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 1u);
  // \"a\" and \"b\" took 0 and 1, and the counter went on across the clear. ReadWholeList still
  // finds \"c\" because it begins by asking for 0, which means the oldest entry and not number 0.
  EXPECT_EQ(list[0].number, 2u);
}

TEST_F(ErrorList, ReportsTimesAndPackedLocalTime) {
  const int64_t before = ErrLogGetCurrentMs();
  ErrLogPut(0xC0000000u, "timed");
  const int64_t after = ErrLogGetCurrentMs();
  const uint32_t stamp = ErrLogGetLastChange();
  EXPECT_GE(stamp, static_cast<uint32_t>(before));
  EXPECT_LE(stamp, static_cast<uint32_t>(after));
  // With a single entry in the list, the start time and the last change are the same stamp.
  EXPECT_EQ(ErrLogGetStartMs(), stamp);

  const time_t now = time(nullptr);
  uint32_t number, ym, wd, hm, sm, code;
  ASSERT_EQ(ErrLogGet(0, 7, &number, &ym, &wd, &hm, &sm, &code, nullptr), 1u);
  EXPECT_EQ(code, 0xC0000000u);
  // The entry's local time is within a minute of now.
  struct tm stored = {};
  // Each value packs two fields of 16 bits. For March 2024, ym is 2024 in the high half and 3 in
  // the low half, which become tm_year 124 and tm_mon 2, since struct tm counts years from 1900
  // and months from 0. wd holds the day of the week above the day of the month, hm the hour above
  // the minute, and sm the second above the millisecond.
  stored.tm_year = static_cast<int>(ym >> 16) - 1900;
  stored.tm_mon = static_cast<int>(ym & 0xFFFF) - 1;
  stored.tm_mday = static_cast<int>(wd & 0xFFFF);
  stored.tm_hour = static_cast<int>(hm >> 16);
  stored.tm_min = static_cast<int>(hm & 0xFFFF);
  stored.tm_sec = static_cast<int>(sm >> 16);
  // The entry does not say whether daylight saving time applies, so -1 leaves that to mktime. A
  // fixed 0 could shift the result by an hour and break the one-minute check.
  stored.tm_isdst = -1;
  const time_t stored_time = mktime(&stored);
  EXPECT_LT(std::abs(static_cast<long>(stored_time - now)), 60L);
  // mktime has worked out tm_wday from the date, so this compares the stored day of the week with
  // an independent value.
  EXPECT_EQ(wd >> 16, static_cast<uint32_t>(stored.tm_wday)) << "day of week agrees with the date";
  EXPECT_LT(sm >> 16, 61u);
  EXPECT_LT(sm & 0xFFFF, 1000u);
}

// ---- renderings ----

struct RenderCase {
  uint32_t mode;
  uint32_t code;
  const char* expected;  // {ms} stands for the ms time
};

TEST_F(ErrorList, RendersEachMode) {
  // In modes 100 and 200 the two top bits of the code choose the colour: 0xC0000000 is red,
  // 0x80000001 fuchsia, 0x40000000 lime, and a code such as 5 with neither bit set gets no font
  // tag. Mode 7 gives the bare text without number or time.
  const RenderCase cases[] = {
      {0, 0, "0@{ms}ms: 0x00000000  plain\n"},
      {50, 0x80000000u, "0@{ms}ms: 0x80000000  plain\n"},
      {100, 0xC0000000u, "0@<i>{ms}ms</i>: <FONT color=Red>0xC0000000  plain</FONT><BR>\n"},
      {100, 0x80000001u, "0@<i>{ms}ms</i>: <FONT color=Fuchsia>0x80000001  plain</FONT><BR>\n"},
      {100, 0x40000000u, "0@<i>{ms}ms</i>: <FONT color=Lime>0x40000000  plain</FONT><BR>\n"},
      {100, 5, "0@<i>{ms}ms</i>: 0x00000005  plain<BR>\n"},
      {200, 0xC0000000u,
       "<tr class=qverrmsg><td class=qverrmsgnum>0</td><td class=qverrmsgms>{ms}</td><td "
       "class=qverrcode>0xC0000000</td><td class=qverrmsg><font color=Red>plain</font></td></tr>\n"},
      {200, 0,
       "<tr class=qverrmsg><td class=qverrmsgnum>0</td><td class=qverrmsgms>{ms}</td><td "
       "class=qverrcode>0x00000000</td><td class=qverrmsg>plain</td></tr>\n"},
      {300, 0x40000000u,
       "<messageNumber>0</messageNumber><timeMs>{ms}</timeMs><errorCode>0x40000000</errorCode><message>plain</"
       "message>\n"},
      {7, 0xC0000000u, "plain"},
  };
  for (const RenderCase& c : cases) {
    // One entry per case, so that the number is always 0.
    errlog::ErrLogClear();
    // ErrLogClear keeps the counter, so without this reset the second case would be number 1 and
    // miss its expected \"0@\".
    errlog::State().counter = 0;
    ASSERT_EQ(ErrLogPut(c.code, "plain"), 0u);
    char text[errlog::kRenderSize];
    ASSERT_EQ(ErrLogGet(0, c.mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text), 1u);
    std::string expected = c.expected;
    size_t at = expected.find("{ms}");
    // The time is known only after the report has been made, so the placeholder is filled in here
    // from the entry's own stamp. The mode 7 text has no placeholder, hence the check before it.
    if (at != std::string::npos) expected.replace(at, 4, std::to_string(static_cast<int>(ErrLogGetLastChange())));
    EXPECT_EQ(text, expected) << c.mode;
  }
}

// Runs python3 on `script` with the file `path` as its argument; answers
// what it printed.
std::string Python(const std::string& script, const std::string& path) {
  // mkstemp replaces the six X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char name[] = "/tmp/qvrenderXXXXXX";
  int fd = mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, script.data(), script.size()), static_cast<ssize_t>(script.size()));
  close(fd);
  // Sending stderr into the same pipe puts a Python traceback into the returned text, so a parse
  // error shows up in the failed comparison instead of as an empty result.
  std::string cmd = std::string("python3 ") + name + " " + path + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  unlink(name);
  return out;
}

// Renders the oldest entry into a file and answers its path; the caller has to unlink it. The
// process id and the mode in the name keep tests that run at the same time apart.
std::string RenderToFile(uint32_t mode) {
  char text[errlog::kRenderSize + 16];
  // Filling the buffer first means that the terminator strlen finds below was written by the
  // renderer and is not a zero that happened to be there.
  std::memset(text, 'X', sizeof text);
  EXPECT_EQ(ErrLogGet(0, mode, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, text), 1u);
  EXPECT_LT(std::strlen(text), errlog::kRenderSize);
  std::string path = "/tmp/qvrender_out_" + std::to_string(getpid()) + "_" + std::to_string(mode);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The message text as python's own XML and HTML parsers read it back.
constexpr char kParseScript[] = R"(
import sys, html.parser, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read().decode('utf-8')
if data.startswith('<messageNumber>'):
    sys.stdout.write(ET.fromstring('<r>' + data + '</r>').find('message').text or '')
else:
    class P(html.parser.HTMLParser):
        def __init__(self):
            super().__init__(convert_charrefs=True); self.inside = False; self.cells = []
        def handle_starttag(self, tag, attrs):
            if tag == 'td': self.cells.append(''); self.inside = True
        def handle_endtag(self, tag):
            if tag == 'td': self.inside = False
        def handle_data(self, d):
            if self.inside: self.cells[-1] += d
    p = P(); p.feed(data); p.close()
    sys.stdout.write(p.cells[-1])
)";

TEST_F(ErrorList, MarkupEscapesTheText) {
  // The closing tags at the end would finish the element or cell early if they were left
  // unescaped, and the two bytes of the accented letter must pass through unchanged. Getting the
  // identical text back from a real parser proves both.
  const std::string nasty = "a<b>&c \"q\" 'x' caf\xC3\xA9 </message></td>";
  ASSERT_EQ(ErrLogPut(0xC0000000u, nasty.c_str()), 0u);
  for (uint32_t mode : {200u, 300u}) {
    std::string path = RenderToFile(mode);
    EXPECT_EQ(Python(kParseScript, path), nasty) << mode;
    unlink(path.c_str());
  }
}

TEST_F(ErrorList, EscapedTextStaysWithin4283Bytes) {
  // 4096 bytes that escape to five or six times their size, with two-byte
  // characters so that a cut could split one.
  std::string text;
  while (text.size() < 4090) text += "\"\xC3\xA9&";
  text.resize(4096);
  ASSERT_EQ(ErrLogPut(0x80000000u, text.c_str()), 0u);
  for (uint32_t mode : {100u, 200u, 300u}) {
    std::string path = RenderToFile(mode);
    // The script reads back table cells and message elements. Mode 100 has neither, so for it just
    // the length and the final line feed are checked.
    if (mode != 100) {
      std::string parsed = Python(kParseScript, path);
      ASSERT_FALSE(parsed.empty()) << mode;
      // What was parsed must be a prefix of the text. A cut inside an escape would leave stray
      // characters at the end, and one between the two bytes of a character would make the
      // script's UTF-8 decoding fail.
      EXPECT_EQ(text.compare(0, parsed.size(), parsed), 0) << "the text is cut at a whole character, mode " << mode;
      // A renderer that cut away nearly everything would still yield a valid prefix, so a lower
      // bound is needed too.
      EXPECT_GT(parsed.size(), 500u);
    }
    std::ifstream in(path);
    std::string rendered((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line feed comes after the closing markup, so finding it last shows that the cut
    // shortened the message and not the tags behind it.
    EXPECT_EQ(rendered.back(), '\n');
    unlink(path.c_str());
  }
}

// ---- settings ----

TEST_F(ErrorList, MissingSettingsAreWrittenBack) {
  ErrLogPut(0, "first");
  // The comparison covers the order as well, so this is also the order in which the settings are
  // looked up. A missing DefaultLogName is written back as \".\", while the template in memory
  // stays empty. Writing these defaults does not call Save.
  const std::vector<std::string> expected = {
      "HBX\\Advanced\\Debug|ShowInformational=0", "HBX\\Advanced\\Debug|ShowWarnings=0",
      "HBX\\Advanced\\Debug|ShowErrors=1",        "HBX\\Advanced\\Debug|UseErrorBox=0",
      "HBX\\Advanced\\Debug|QXTestActive=0",      "HBX\\Advanced\\Debug|UseWindow=0",
      "HBX\\Advanced\\Debug|DebugLevel=0",        "HBX\\Advanced\\Debug|EnableLog=0",
      "HBX\\Advanced\\Debug|EnableList=1",        "HBX\\Advanced\\Debug|DefaultLogName=\".\"",
  };
  EXPECT_EQ(store.writes, expected);
  EXPECT_EQ(store.saves, 0);
  EXPECT_STREQ(errlog::State().name_template, "");
  Set("ShowErrors", 0);
  ErrLogPut(0, "second");
  EXPECT_EQ(errlog::State().settings.show_errors.load(), 1u) << "read once per load";
}

TEST_F(ErrorList, ValuesThatArePresentAreTakenAsTheyAre) {
  // 7 shows that the number is kept as it is and not reduced to 0 or 1.
  Set("ShowErrors", 7);
  Set("EnableLog", 1);
  ErrLogPut(0, "first");
  EXPECT_EQ(errlog::State().settings.show_errors.load(), 7u);
  EXPECT_EQ(errlog::State().settings.enable_log.load(), 1u);
  for (const std::string& w : store.writes) EXPECT_EQ(w.find("ShowErrors"), std::string::npos) << w;
}

struct TemplateCase {
  const char* name;
  const char* default_log_name;  // null: missing
  const char* http_path;         // null: missing
  const char* template_after;
  const char* written;  // the DefaultLogName written back last, null: none
  int saves;
};

// As parameters, the cases become separate tests, and each gets a process with unread settings. A
// loop inside one test would load the settings for its first case and see that result in all the
// others.
class LogNameTemplate : public ErrorList, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(LogNameTemplate, ComesFromTheSettings) {
  const TemplateCase& c = GetParam();
  if (c.default_log_name) store.texts[qvtest::FakeStore::Key(kDebugKey, "DefaultLogName")] = c.default_log_name;
  if (c.http_path) store.texts[qvtest::FakeStore::Key("HBX\\NetServer\\HttpDirs", "Path")] = c.http_path;
  ErrLogPut(0, "first");
  // The name built from the web folder is joined with a backslash even when the folder is a Linux
  // path. A configured name that was emptied falls back to the web folder in the same way as a
  // missing one.
  EXPECT_STREQ(errlog::State().name_template, c.template_after);
  std::string last;
  for (const std::string& w : store.writes)
    if (w.find("DefaultLogName") != std::string::npos) last = w;
  // A null and an empty \"written\" differ: null expects no write of DefaultLogName at all, \"\"
  // expects that an empty string was written back.
  EXPECT_EQ(last, c.written ? std::string(kDebugKey) + "|DefaultLogName=\"" + c.written + "\"" : "");
  EXPECT_EQ(store.saves, c.saves);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogNameTemplate,
    ::testing::Values(TemplateCase{"LinuxAbsolute", "/var/log/q.log", nullptr, "/var/log/q.log", nullptr, 0},
                      TemplateCase{"DriveAbsolute", "C:\\logs\\x.log", nullptr, "C:\\logs\\x.log", nullptr, 0},
                      TemplateCase{"RelativeIsEmptied", "logs/x.log", nullptr, "", "", 0},
                      TemplateCase{"ShortIsEmptied", "/a", nullptr, "", "", 0},
                      TemplateCase{"MissingTakesWebFolder", nullptr, "/srv/www", "/srv/www\\debugout.log",
                                   "/srv/www\\debugout.log", 1},
                      TemplateCase{"EmptiedTakesWebFolder", "x.log", "/srv/www", "/srv/www\\debugout.log",
                                   "/srv/www\\debugout.log", 1}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.name); });

TEST_F(ErrorList, ReportsOfTheSettingsReadGoToTheDebuggerOnly) {
  // The hook runs inside each dword read, so ErrOut is entered again while the outer report is
  // still loading the settings. It must neither start a second load nor wait for the first one.
  store.on_read = [] { ErrOut("store says %s\n", "hello"); };
  qvtest::DebugCapture capture(qvtest::Settle::kAsIs);
  ErrOut("after");
  store.on_read = nullptr;
  auto msgs = capture.messages();
  // Nine dword settings are read, each raising one message, and \"after\" makes ten.
  ASSERT_EQ(msgs.size(), 10u);
  EXPECT_EQ(msgs.front(), "store says hello\n");
  EXPECT_EQ(msgs.back(), "after");
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "after");
}

TEST_F(ErrorList, ConcurrentFirstReportsReadTheSettingsOnce) {
  // The pause stretches the load so that the other threads arrive while it is still going on. The
  // flag below holds them all back until the last one has been created.
  store.on_read = [] { usleep(2000); };
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      ErrLogPut(0, "first");
    });
  go = true;
  for (auto& t : threads) t.join();
  // One load reads nine dwords. Every additional thread that loaded for itself would add nine
  // more.
  EXPECT_EQ(store.dword_reads, 9);
  // No log file is open, so the eight equal texts are not folded, and a thread that had to wait
  // for the load still gets its report stored.
  EXPECT_EQ(ReadWholeList().size(), 8u);
}

// A report raised by the log file step, under the list's lock, reaches the
// debugger output and is neither stored nor deadlocked.
TEST_F(ErrorList, ReportsOfTheLogFileStepGoToTheDebuggerOnly) {
  Set("EnableLog", 1);
  // The first function raises a report of its own, the second answers true and the other two do
  // nothing. The object is static because the list is handed its address.
  static constexpr errlog::LogFileStep kNoisyFile = {[](const char*) { ErrOut("%s", "file step complains"); },
                                                     [] { return true; }, [](uint32_t) {},
                                                     [](uint32_t, const char*) {}};
  errlog::SetLogFileStep(&kNoisyFile);
  qvtest::DebugCapture capture;
  ErrOut("reported");
  errlog::SetLogFileStep(nullptr);
  // The complaint comes first because the file step runs before the message itself goes to the
  // debugger output.
  const std::vector<std::string> expected = {"file step complains", "reported"};
  EXPECT_EQ(capture.messages(), expected);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "reported");
}

// ---- threads ----

TEST_F(ErrorList, SequentialReaderSeesEveryEntryOnceWhileOthersPut) {
  // The 800 entries stay below the 999 the list keeps, so a slow reader cannot lose any. Raising
  // either number past that limit would let old entries drop out before they are read, and the
  // reader would then wait for a count it never reaches.
  constexpr int kThreads = 8, kEach = 100;
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) ErrLogPut(static_cast<uint32_t>(t), ("w" + std::to_string(t)).c_str());
    });
  std::vector<uint32_t> seen;
  std::thread reader([&] {
    char text[errlog::kRenderSize];
    int32_t next = 0;
    while (seen.size() < kThreads * kEach) {
      uint32_t number = 0, code = 0;
      uint32_t r = ErrLogGet(next, 0, &number, nullptr, nullptr, nullptr, nullptr, &code, text);
      // The reader has caught up with the writers. next is left alone, so the same number is asked
      // for again after the yield.
      if (r == kNone) {
        std::this_thread::yield();
        continue;
      }
      seen.push_back(number);
      // Each writer uses its thread number as the code and in the text, so a code from one entry
      // with the text of another would be noticed. The tail, such as \"  w3\\n\", is five
      // characters long, which holds for thread numbers of one digit.
      EXPECT_EQ(std::string(text).find("  w" + std::to_string(code) + "\n"), std::string(text).size() - 5);
      next = static_cast<int32_t>(r);
    }
  });
  go = true;
  for (auto& t : writers) t.join();
  reader.join();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  // Entry i in the i-th place means that no number was skipped, repeated or seen out of order.
  // Reading the vector needs no lock, since the reader has been joined.
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
}

}  // namespace
