// The CSV event log, written for real into the web-server folder of a
// temporary home; the files are read back with python3's csv module.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag_fakes.h"
#include "qvutil.h"
#include "runtime/lifecycle.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// Month and day carry no leading zero while the time does, as in 2024_5_6-13_05_00. The same form
// serves the file names and the first column.
const std::string kDate = R"(\d{4}_\d{1,2}_\d{1,2}-\d\d_\d\d_\d\d)";
// Holds no character with a special meaning in a regular expression, so tests can put it into a
// pattern unchanged.
const std::string kHeader = "Date-Time, Timecode, Event, Code, SubCode, Description, Details\r\n";

// The number is padded to ten digits so that name order is number order. The result has 17
// characters, 6 + 10 + 1, which is the length the tests cut from file names.
std::string EventName(int number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "event_%010d_", number);
  return buf;
}

class EventLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where the known-folder table puts the web-server folder.
    events = home.path + "/.local/share/Kelvane/Share/inetpub/events/";
    fs::create_directories(events);
  }
  // Closes the file while the temporary home still exists, since members are destroyed after
  // TearDown.
  void TearDown() override { qvEventLog_Close(); }
  // Sorted because a directory iterator promises no order.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(events)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The rows of a CSV file as python3's csv module reads them.
  static std::vector<std::vector<std::string>> PythonRows(const std::string& path) {
    // Fields are joined by character 31 and rows ended by character 30, because commas and line
    // breaks occur inside the tested fields. The empty newline argument keeps \r\n within a quoted
    // field as written. The path stands in single quotes and so must not contain one.
    const std::string cmd =
        "python3 -c \"import csv,sys\nfor r in csv.reader(open(sys.argv[1], newline='')): "
        "sys.stdout.write(chr(31).join(r) + chr(30))\" '" +
        path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p != nullptr) pclose(p);
    std::vector<std::vector<std::string>> rows;
    size_t start = 0;
    // Each row is closed by its own mark, so anything after the last mark is not a row. If python3
    // cannot be run the result is empty and the callers' size checks fail.
    for (size_t end; (end = out.find('\x1e', start)) != std::string::npos; start = end + 1) {
      std::vector<std::string> fields;
      const std::string row = out.substr(start, end - start);
      size_t f = 0;
      for (size_t g; (g = row.find('\x1f', f)) != std::string::npos; f = g + 1) fields.push_back(row.substr(f, g - f));
      // The last field has no separator behind it and is added here; a blank line therefore comes
      // back as one empty field.
      fields.push_back(row.substr(f));
      rows.push_back(fields);
    }
    return rows;
  }
  qvtest::TempHome home;
  std::string events;
};

TEST_F(EventLog, AnEmptyFolderStartsFileOneWithTheHeader) {
  // Null texts are accepted and leave their columns empty, while both codes are still written as
  // eight hexadecimal digits.
  EXPECT_EQ(qvEventLog_Event(7, 0, nullptr, nullptr, nullptr, nullptr), 0);
  const std::string path = qvEventLog_GetName();
  EXPECT_TRUE(std::regex_match(path, std::regex(events + EventName(1) + kDate + "\\.csv"))) << path;
  EXPECT_TRUE(std::regex_match(qvtest::ReadFile(path), std::regex(kHeader + kDate + ",,,0x00000007,0x00000000,,\r\n")))
      << qvtest::ReadFile(path);
  EXPECT_EQ(qvEventLog_GetLastEventCode(), 7u);
  EXPECT_EQ(qvEventLog_GetLastEventSubCode(), 0u);
  const auto list = qvtest::ReadWholeList();
  ASSERT_EQ(list.size(), 1u);
  // The error list receives the same row as the file, without the line end.
  EXPECT_TRUE(std::regex_match(list[0].text, std::regex(kDate + ",,,0x00000007,0x00000000,,"))) << list[0].text;
}

TEST_F(EventLog, TheNextNumberFollowsTheHighest) {
  // Just one of these names counts, number 41: the negative number and the missing one are passed
  // over, and 99 does not count because its extension is not .csv.
  for (const char* n : {"event_0000000041_2024_5_6-13_05_00.csv", "event_-0000000005_x.csv", "event_x.csv", "notes.csv",
                        "event_0000000099_a.txt"})
    qvtest::WriteFile(events + n, "x");
  std::vector<std::string> names = {"kept"};
  EXPECT_EQ(qvEventLog_FindFiles(names), 41u);
  // In byte order '-' comes before the digits and 'x' after them, hence the places of the odd
  // names. The vector's earlier content stays in front, and the .txt file is not listed.
  const std::vector<std::string> expected = {"kept", "event_-0000000005_x.csv",
                                             "event_0000000041_2024_5_6-13_05_00.csv", "event_x.csv", "notes.csv"};
  EXPECT_EQ(names, expected) << "appended in name order";
  qvEventLog_Event(1, 2, "e", "d", "x", "t");
  EXPECT_NE(std::string(qvEventLog_GetName()).find(EventName(42)), std::string::npos) << qvEventLog_GetName();
}

TEST_F(EventLog, The2500thLineClosesTheFile) {
  for (int i = 0; i < 2499; ++i) qvEventLog_Event(i, 0, "e", nullptr, nullptr, nullptr);
  const std::string first = qvEventLog_GetName();
  qvEventLog_Event(2499, 0, "e", nullptr, nullptr, nullptr);
  EXPECT_STREQ(qvEventLog_GetName(), "");
  const auto rows = PythonRows(first);
  // 2500 events and the header. The last event has code 2499, which is 0x9C3.
  ASSERT_EQ(rows.size(), 2501u);
  EXPECT_EQ(rows[2500][3], "0x000009C3");
  qvEventLog_Event(2500, 0, "e", nullptr, nullptr, nullptr);
  EXPECT_NE(std::string(qvEventLog_GetName()).find(EventName(2)), std::string::npos);
}

TEST_F(EventLog, CloseMakesTheNextEventStartANewFile) {
  qvEventLog_Event(1, 0, "e", nullptr, nullptr, nullptr);
  qvEventLog_Close();
  EXPECT_STREQ(qvEventLog_GetName(), "");
  qvEventLog_Event(1, 0, "e", nullptr, nullptr, nullptr);
  // File one is still in the folder, so the next free number is 2.
  EXPECT_NE(std::string(qvEventLog_GetName()).find(EventName(2)), std::string::npos);
}

TEST_F(EventLog, UnloadClosesTheFile) {
  qvEventLog_Event(1, 0, "e", nullptr, nullptr, nullptr);
  qv_lifecycle::OnUnloadEventLog();
  EXPECT_STREQ(qvEventLog_GetName(), "");
}

class EventLogKeeps : public EventLog, public ::testing::WithParamInterface<int> {};

TEST_P(EventLogKeeps, AtMost100EventFiles) {
  const int existing = GetParam();
  for (int i = 1; i <= existing; ++i) qvtest::WriteFile(events + EventName(i) + "x.csv", "x");
  // Ends in .csv like the event files but lacks their prefix, so the clean-up must leave it alone.
  qvtest::WriteFile(events + "summary.csv", "a host's own file");
  qvEventLog_Event(1, 0, "e", nullptr, nullptr, nullptr);
  const auto files = Files();
  std::vector<std::string> event_files;
  for (const auto& f : files)
    if (f.rfind("event_", 0) == 0) event_files.push_back(f);
  const size_t expected = std::min(existing + 1, 100);
  ASSERT_EQ(event_files.size(), expected);
  // The lowest numbers go first. With 150 files the new one is 151 and 100 stay, so the first is
  // 150 + 2 - 100 = 52; with 98 nothing is deleted and the first is 1.
  EXPECT_EQ(event_files.front().substr(0, 17), EventName(existing + 2 - static_cast<int>(expected)));
  EXPECT_EQ(event_files.back().substr(0, 17), EventName(existing + 1));
  EXPECT_NE(std::find(files.begin(), files.end(), "summary.csv"), files.end());
}

// The counts straddle the limit: 99 files plus the new one just fit, 100 cost one old file, and
// 150 cost 51 in a single pass.
INSTANTIATE_TEST_SUITE_P(Counts, EventLogKeeps, ::testing::Values(98, 99, 100, 101, 150));

TEST_F(EventLog, SetNameAppendsToAnExistingFileWithoutASecondHeader) {
  const std::string path = home.path + "/mine.csv";
  qvtest::WriteFile(path, kHeader + "old,line\r\n");
  qvEventLog_SetName(path.c_str());
  EXPECT_EQ(qvEventLog_GetName(), path);
  // The time code is the last argument but the second column; the order of the arguments is not
  // that of the row.
  qvEventLog_Event(3, 4, "e", "d", "x", "t");
  const auto rows = PythonRows(path);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "old");
  EXPECT_EQ(rows[2][1], "t");
  EXPECT_EQ(rows[2][4], "0x00000004");
}

TEST_F(EventLog, AFailedSetNameDoesNotLoseLaterEvents) {
  qvEventLog_Event(1, 0, "first", nullptr, nullptr, nullptr);
  qvEventLog_SetName((home.path + "/missing/folder/x.csv").c_str());
  // The failed name has ended file one, so this event falls back to automatic naming and opens
  // file two, which holds the header and this row alone.
  qvEventLog_Event(2, 0, "second", nullptr, nullptr, nullptr);
  const std::string path = qvEventLog_GetName();
  EXPECT_NE(path.find(events + EventName(2)), std::string::npos) << path;
  const auto rows = PythonRows(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][2], "second");
}

TEST_F(EventLog, HostTextsStayInTheirColumns) {
  const char* description = "say \"hi\", then go";
  // The line break and commas imitate a second row. Quoting must keep them inside the Details
  // field, so the reader finds two rows and not three.
  const char* details = "line one\r\nforged,row,0x1,0x2,,";
  qvEventLog_Event(0xC0000001u, 2, "cut, paste", description, details, "01:00:00;00");
  const auto rows = PythonRows(qvEventLog_GetName());
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[1].size(), 7u);
  EXPECT_TRUE(std::regex_match(rows[1][0], std::regex(kDate)));
  EXPECT_EQ(rows[1][1], "01:00:00;00");
  EXPECT_EQ(rows[1][2], "cut, paste");
  EXPECT_EQ(rows[1][3], "0xC0000001");
  EXPECT_EQ(rows[1][4], "0x00000002");
  EXPECT_EQ(rows[1][5], description);
  EXPECT_EQ(rows[1][6], details);
}

TEST_F(EventLog, ConcurrentCallersWriteWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) qvEventLog_Event(t, i, "thread", "a, b", nullptr, nullptr);
    });
  for (auto& th : threads) th.join();
  const auto rows = PythonRows(qvEventLog_GetName());
  // Four threads write 200 events each, plus the header. The total stays below 2500, so they all
  // land in one file.
  ASSERT_EQ(rows.size(), 801u);
  for (size_t i = 1; i < rows.size(); ++i) {
    // Two lines mixed together would show as a wrong number of fields. The loop starts at 1 to
    // pass over the header.
    ASSERT_EQ(rows[i].size(), 7u) << i;
    EXPECT_EQ(rows[i][5], "a, b");
  }
}

}  // namespace
