// The error output front ends. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag_fakes.h"
#include "diag/error_codes.h"
#include "qvutil.h"
#include "support/debug_capture.h"

namespace {

using qvtest::ReadWholeList;

// Records what reaches the host's message box and window.
struct HostUi {
  // Text and caption are held as strings, so a test can still compare them after the reporting
  // call has returned.
  struct Box {
    void* owner;
    std::string text, caption;
    uint32_t type;
  };
  struct Message {
    void* window;
    uint32_t message;
    uintptr_t wparam;
    std::string text;
  };
  std::vector<Box> boxes;
  std::vector<Message> messages;
  int32_t answer = 2;  // Cancel

  // Static because the hook is a plain function; the object comes back through the self pointer
  // given at installation. The answer returned here is what ErrMsgBox hands to its caller.
  static int32_t OnBox(void* self, void* owner, const char* text, const char* caption, uint32_t type) {
    auto* ui = static_cast<HostUi*>(self);
    ui->boxes.push_back({owner, text, caption, type});
    return ui->answer;
  }
  // The text travels as an address inside lparam. It is copied during the call, so nothing here
  // relies on that buffer afterwards.
  static intptr_t OnMessage(void* self, void* window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    static_cast<HostUi*>(self)->messages.push_back({window, message, wparam, reinterpret_cast<const char*>(lparam)});
    return 0;
  }
  // The hooks keep the address of this object, so it must stay in place and outlive each report
  // made while they are set.
  void Install() {
    ErrMsgSetBoxHook(&HostUi::OnBox, this);
    ErrMsgSetWindowHook(&HostUi::OnMessage, this);
  }
  // Clears the notify window too, although Install does not set it: tests set it themselves, and
  // it must not outlast the recorder.
  ~HostUi() {
    ErrMsgSetBoxHook(nullptr, nullptr);
    ErrMsgSetWindowHook(nullptr, nullptr);
    ErrMsgNotifyQX(nullptr);
  }
};

class FrontEnds : public ::testing::Test {
 protected:
  void SetUp() override { store.Install(); }
  qvtest::FakeStore store;
  // The fake store is installed in SetUp: the settings are read later, at
  // the test's first report.
  qvtest::DebugCapture capture{qvtest::Settle::kAsIs};
};

TEST_F(FrontEnds, ErrOutStoresWithoutLineEndAndWritesItWhole) {
  EXPECT_EQ(ErrOut("x=%d\n", 5), 0);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text, "x=5");
  EXPECT_EQ(list[0].code, 0u);
  EXPECT_EQ(capture.text(), "x=5\n");
}

TEST_F(FrontEnds, ErrFmtOutAndErrStrOut) {
  // A null file name leaves the place out of the text. In the third call a line number of 0 does
  // the same, even though a file is named.
  ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvFile): %s\n", "gone");
  ErrStrOut(5, "t", "a.c", 12);
  ErrStrOut(6, "no place", "a.c", 0);
  ErrFmtOut(7, "b.c", 3, "n=%d", 9);
  // A null text is refused with -1 and leaves no entry, which is why five calls give a list of
  // four.
  EXPECT_EQ(ErrStrOut(5, nullptr, "a.c", 12), -1);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].text, "ERROR(qvFile): gone");
  EXPECT_EQ(list[0].code, 0xC0000000u);
  EXPECT_EQ(list[1].text, "\na.c(12) : t  ");
  EXPECT_EQ(list[1].code, 5u);
  EXPECT_EQ(list[2].text, "no place");
  EXPECT_EQ(list[3].text, "\nb.c(3) : n=9  ");
}

TEST_F(FrontEnds, FormattedTextIsCutAt17883Characters) {
  const std::string big(20000, 'a');
  ErrOut("%s", big.c_str());
  auto msgs = capture.messages();
  ASSERT_EQ(msgs.size(), 1u);
  // Two limits apply one after the other: formatting cuts the 20000 characters to 17883 for the
  // debugger, and the list then keeps the first 4096 of those.
  EXPECT_EQ(msgs[0].size(), 17883u);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].text.size(), 4096u);
}

TEST_F(FrontEnds, OverlongTextsReachTheDebuggerWholeAndAreNotStored) {
  // The same length as in the formatted case, but these calls take the text as it is, so the 17883
  // limit does not apply.
  const std::string big(20000, 'z');
  EXPECT_EQ(ErrMsgOut(0xC0000000, big.c_str(), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ErrStrOut(0, big.c_str(), nullptr, 0), 0);
  // The answer is 0, not the 1 that a box without a hook gives: an overlong text does not get as
  // far as the box.
  EXPECT_EQ(ErrMsgBox(0xC0000000, big.c_str(), nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(ErrMsgDbg(0, big.c_str(), nullptr, nullptr, nullptr, 0), 0);
  auto msgs = capture.messages();
  ASSERT_EQ(msgs.size(), 4u);
  // Equality with the bare text also shows that no code, code text or place is added to an
  // overlong message.
  for (const auto& m : msgs) EXPECT_EQ(m, big);
  EXPECT_TRUE(ReadWholeList().empty());
}

TEST_F(FrontEnds, ErrMsgOutComposesWithTheCodesText) {
  ErrMsgOut(2, "open failed", nullptr, nullptr, nullptr, 0);
  ErrMsgOut(0x80000000, "warned", nullptr, nullptr, "w.c", 7);
  // Both fallbacks at once: a null text becomes "No error supplied", and code 0 reads {Success}
  // instead of a system message.
  ErrMsgOut(0, nullptr, nullptr, nullptr, nullptr, 0);
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].text, "open failed  2 [0x00000002] {The system cannot find the file specified.\r\n}  ");
  EXPECT_EQ(list[0].code, 2u);
  // The decimal form is signed, so 0x80000000 prints as -2147483648. Its text is the system's
  // wording for code 0 and stands without the braces that code 2 gets.
  EXPECT_EQ(list[1].text, "\nw.c(7) : warned  -2147483648 [0x80000000] The operation completed successfully.\r\n  ");
  EXPECT_EQ(list[2].text, "No error supplied  0 [0x00000000] {Success}  ");
}

TEST_F(FrontEnds, ErrMsgDbgWritesButDoesNotStore) {
  ErrMsgDbg(87, "bad", "caption", nullptr, nullptr, 0);
  EXPECT_EQ(capture.text(), "bad  87 [0x00000057] {The parameter is incorrect.\r\n}  ");
  EXPECT_TRUE(ReadWholeList().empty());
}

struct RouteCase {
  uint32_t code;
  uint32_t show_errors;
  uint32_t use_error_box;
  bool box;
};

TEST_F(FrontEnds, ErrMsgRoutesOnlyErrorsToTheBox) {
  // The first row varies the code: the top two bits must both be set, so 0x80000000 and 0x40000000
  // get no box. The second row keeps an error code and varies the switches: the box switch must be
  // exactly 1, as 2 does not count, and show_errors must be on.
  const RouteCase cases[] = {
      {0xC0000000u, 1, 1, true},  {0xC0000005u, 1, 1, true},  {0x80000000u, 1, 1, false}, {0x40000000u, 1, 1, false},
      {0xC0000000u, 1, 0, false}, {0xC0000000u, 1, 2, false}, {0xC0000000u, 0, 1, false},
  };
  // Warnings are switched on so that a missing box for 0x80000000 comes from the routing and not
  // from warnings being hidden.
  store.dwords[qvtest::FakeStore::Key(qvtest::kDebugKey, "ShowWarnings")] = 1;
  HostUi ui;
  ui.Install();
  for (const RouteCase& c : cases) {
    errlog::State().settings.show_errors.store(c.show_errors);
    ErrMsgUseBox(c.use_error_box);
    ui.boxes.clear();
    int32_t r = ErrMsg(static_cast<int32_t>(c.code), "routed", nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(ui.boxes.size(), c.box ? 1u : 0u) << std::hex << c.code << " " << c.use_error_box;
    // ErrMsg passes on the box's answer, 2 from the recorder; a report that takes the other route
    // returns 0.
    EXPECT_EQ(r, c.box ? 2 : 0);
  }
}

TEST_F(FrontEnds, BoxComposesAndTakesADefaultCaption) {
  HostUi ui;
  ui.Install();
  void* owner = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(ErrMsgBox(0xC0000000, "boom", nullptr, owner, "f.c", 9), 2);
  EXPECT_EQ(ErrMsgBox(0x80000000, "careful", nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(ErrMsgBox(0x40000000, "note", nullptr, nullptr, nullptr, 0), 2);
  // Code -1 means there is no code to show: the number and the code text are left out, and the
  // text is followed directly by the place, if one is given.
  EXPECT_EQ(ErrMsgBox(-1, "minus", "Mine", nullptr, "g.c", 4), 2);
  EXPECT_EQ(ErrMsgBox(-1, "bare", "Mine", nullptr, nullptr, 0), 2);
  ASSERT_EQ(ui.boxes.size(), 5u);
  // A box puts each part on a line of its own: text, signed and hexadecimal code, the code's text,
  // then the place. The debugger form joins them with double blanks instead.
  EXPECT_EQ(ui.boxes[0].text,
            "boom\n-1073741824 [0xC0000000]\nUnknown error code -1073741824 (0xC0000000)\nf.c @ line 9");
  EXPECT_EQ(ui.boxes[0].caption, "Error");
  EXPECT_EQ(ui.boxes[0].owner, owner);
  EXPECT_EQ(ui.boxes[0].type, 0x1031u);
  // With a null caption the top two bits of the code choose one: 0xC0000000 gives Error,
  // 0x80000000 Warning and 0x40000000 Attention.
  EXPECT_EQ(ui.boxes[1].caption, "Warning");
  EXPECT_EQ(ui.boxes[2].caption, "Attention");
  EXPECT_EQ(ui.boxes[3].text, "minus\ng.c @ line 4");
  EXPECT_EQ(ui.boxes[3].caption, "Mine");
  EXPECT_EQ(ui.boxes[4].text, "bare");
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 5u) << "every box message is stored as well";
  // Leaving code -1 out of the box text does not drop it from the list, where it is kept unsigned.
  EXPECT_EQ(list[4].code, 0xFFFFFFFFu);
}

TEST_F(FrontEnds, WithoutAHookABoxIsWrittenOutAndAnsweredOk) {
  // No recorder is installed in this test, so the answer 1 comes from the library itself.
  EXPECT_EQ(ErrMsgBox(0xC0000000, "nobody", "Cap", nullptr, nullptr, 0), 1);
  const std::string out = capture.text();
  EXPECT_NE(out.find("MessageBox(Cap): nobody\n"), std::string::npos) << out;
}

TEST_F(FrontEnds, NotifyWindowTakesMessage2022InsteadOfTheBox) {
  HostUi ui;
  ui.Install();
  // Made-up addresses will do here, since the recorder compares the window and does not read
  // through it.
  void* window = reinterpret_cast<void*>(0xBEEF);
  ErrMsgNotifyQX(window);
  // The answer is 1 although the box hook would have said 2, so the hook was not asked.
  EXPECT_EQ(ErrMsgBox(0xC0000000, "to window", nullptr, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(ui.boxes.empty());
  // The message's wparam tells the severity by the top two bits of the code: 1, 2 and 4 for the
  // three marked kinds, 0 for a plain code such as 5. ErrMsgOut sends these messages as well, not
  // just ErrMsgBox.
  const struct {
    uint32_t code;
    uintptr_t wparam;
  } cases[] = {{0x40000000u, 1}, {0x80000000u, 2}, {0xC0000000u, 4}, {5u, 0}};
  for (const auto& c : cases) ErrMsgOut(static_cast<int32_t>(c.code), "note", nullptr, nullptr, nullptr, 0);
  ASSERT_EQ(ui.messages.size(), 1u + std::size(cases));
  EXPECT_EQ(ui.messages[0].wparam, 4u);
  EXPECT_EQ(ui.messages[0].text, "to window\n-1073741824 [0xC0000000]\nUnknown error code -1073741824 (0xC0000000)");
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ui.messages[i + 1].window, window);
    EXPECT_EQ(ui.messages[i + 1].message, 2022u);
    EXPECT_EQ(ui.messages[i + 1].wparam, cases[i].wparam) << std::hex << cases[i].code;
  }
  ErrMsgNotifyQX(nullptr);
  ErrMsgOut(0xC0000000, "after", nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(ui.messages.size(), 1u + std::size(cases)) << "a null window ends the messages";
}

TEST_F(FrontEnds, TestModeAndRedirectTurnErrMsgOutIntoABox) {
  HostUi ui;
  ui.Install();
  // A value other than 1 shows that any nonzero number can switch the test mode on.
  ErrMsgQXTestActive(7);
  // ErrMsgOut keeps returning 0 even when it raises a box whose hook answered 2.
  EXPECT_EQ(ErrMsgOut(0x80000000, "one", nullptr, nullptr, nullptr, 0), 0);
  ErrMsgQXTestActive(0);
  EXPECT_EQ(ErrMsgOut(0x80000000, "two", nullptr, nullptr, nullptr, 0), 0);
  ErrMsg2QXActive(reinterpret_cast<void*>(0x1), 1);
  EXPECT_EQ(ErrMsgOut(0x80000000, "three", nullptr, nullptr, nullptr, 0), 0);
  // The redirect needs a pointer as well as the flag: with null and 1 the fourth report raises no
  // box.
  ErrMsg2QXActive(nullptr, 1);
  EXPECT_EQ(ErrMsgOut(0x80000000, "four", nullptr, nullptr, nullptr, 0), 0);
  ASSERT_EQ(ui.boxes.size(), 2u);
  // The line feed after the text marks the box layout; the debugger layout would have two blanks
  // there.
  EXPECT_EQ(ui.boxes[0].text.substr(0, 4), "one\n");
  EXPECT_EQ(ui.boxes[1].text.substr(0, 6), "three\n");
  EXPECT_EQ(ErrMsgUseWindow(1), 0);
  EXPECT_EQ(ErrMsgUseWindow(0), 0);
}

TEST_F(FrontEnds, ListSwitchedOffStillWritesToTheDebugger) {
  // Must be set before the first report, because that is when the settings are read.
  store.dwords[qvtest::FakeStore::Key(qvtest::kDebugKey, "EnableList")] = 0;
  ErrOut("a");
  ErrOut("a");
  // Two equal texts in a row are written out twice, not merged into one.
  EXPECT_EQ(capture.messages().size(), 2u);
  EXPECT_EQ(ErrLogGet(0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
}

TEST_F(FrontEnds, EightThreadsReportAtOnce) {
  constexpr int kThreads = 8, kEach = 400;
  // Holds the threads back until all have been created, so that their calls overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        // Three of every four rounds report and the fourth reads the list, so readers run against
        // writers. Each thread makes 300 reports, 2400 in all.
        switch (i % 4) {
          case 0:
            ErrOut("thread %d message %d\n", t, i);
            break;
          case 1:
            ErrFmtOut(0xC0000000u, nullptr, 0, "ERROR(qvThread): %s\n", "x");
            break;
          case 2:
            ErrMsgOut(0x80000000, "warn", nullptr, nullptr, "t.c", 1);
            break;
          default:
            ErrLogGet(0, 100, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            ErrLogGet(-1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            ErrLogGetLastChange();
            break;
        }
      }
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(capture.messages().size(), static_cast<size_t>(kThreads * kEach * 3 / 4));
  auto list = ReadWholeList();
  ASSERT_EQ(list.size(), 999u);
  // Numbers start at 0, so 2400 reports end at 2399, and the 999 entries kept are 1401 to 2399.
  EXPECT_EQ(list.back().number, static_cast<uint32_t>(kThreads * kEach * 3 / 4 - 1));
  // A step other than 1 would mean that an entry was lost, doubled or stored out of turn.
  for (size_t i = 1; i < list.size(); ++i) ASSERT_EQ(list[i].number, list[i - 1].number + 1);
}

}  // namespace
