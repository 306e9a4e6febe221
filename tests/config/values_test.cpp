// Typed values, keys and element functions, checked in memory and in the
// file as python's XML parser reads it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/store.h"
#include "config_fixture.h"

namespace {

using qvtest::PyXml;

// Sets values, keys and comments on one private file and checks them in the live tree, in a tree
// loaded again from disk, and in the file as Python parses it. Each test gets a new file from
// SetUp; cfg_ is the shared handle, and Reload saves, closes and reopens it, so a copy of cfg_
// taken earlier must not be used afterwards. What a return value means differs between the
// functions, and for strings also with the state of the key, so the tests pin the exact numbers.
class Values : public qvtest::ConfigHome {
 protected:
  // The base class goes first because file_ is built from home_. The new document already holds
  // one key, "values", named after the file; a test below tries to rename it.
  void SetUp() override {
    ConfigHome::SetUp();
    file_ = home_ + "/values.xml";
    cfg_ = qvCFGOpen(file_.c_str(), 0);
    ASSERT_NE(cfg_, nullptr);
  }
  // The handle is closed before the base class cleans up. It is null when SetUp or Reload could
  // not open the file.
  void TearDown() override {
    if (cfg_ != nullptr) qvCFGClose(cfg_, 0);
    ConfigHome::TearDown();
  }
  // Saves and reopens, so that what follows reads what the file holds.
  void Reload() {
    ASSERT_EQ(qvCFGSave(cfg_, nullptr, 1), 0);
    ASSERT_EQ(qvCFGClose(cfg_, 0), 0);
    // Without backups, a file that does not load cannot be replaced by an older copy that would
    // hide the failure; the reads that follow would miss their values.
    cfg_ = qvCFGOpen(file_.c_str(), QVCFG_OPEN_NO_BACKUPS);
    ASSERT_NE(cfg_, nullptr);
  }
  std::string GetString(const char* key, const char* name) {
    // The starting text shows up in the result if a read answers 0 without filling the buffer.
    char buf[QVCFG_MAX_TEXT] = "unchanged";
    uint32_t len = 0;
    if (qvCFGValueString(cfg_, key, name, buf, &len, 0) != 0) return "<missing>";
    return buf;
  }
  std::string file_;
  QVTiXmlConfig* cfg_ = nullptr;
};

// Values are unsigned in the interface but signed in the file: from 0x80000000 on, 2^32 is
// subtracted, so 0xFFFFFFFF is written as -1. Reading must bring back the same 32 bits.
TEST_F(Values, DwordsRoundTripAsSignedDecimal) {
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "0"},
               {1, "1"},
               {0x7FFFFFFF, "2147483647"},
               {0x80000000u, "-2147483648"},
               {0xFFFFFFFFu, "-1"},
               {0xF00DBAADu, "-267535699"}};
  for (const Case& c : cases) {
    uint32_t v = c.value;
    // The letter in front is needed because an XML name cannot start with a digit.
    const std::string name = "V" + std::to_string(c.value);
    ASSERT_EQ(qvCFGValueDword(cfg_, "A", name.c_str(), &v, 1), 0);
  }
  Reload();
  for (const Case& c : cases) {
    const std::string name = "V" + std::to_string(c.value);
    // Joins the two attributes with a blank, so 0xFFFFFFFF should give "-1 2", where 2 is the
    // dword type.
    EXPECT_EQ(PyXml(file_, "at('A\\\\" + name + "').get('Value') + ' ' + at('A\\\\" + name + "').get('Type')"),
              std::string(c.text) + " 2");
    uint32_t v = 0;
    EXPECT_EQ(qvCFGValueDword(cfg_, "A", name.c_str(), &v, 0), 0);
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST_F(Values, DwordMissingKeyValueAndAttribute) {
  uint32_t v = 77;
  EXPECT_EQ(qvCFGValueDword(cfg_, "Nope", "X", &v, 0), -1);
  // A missing key leaves the caller's variable alone. An element that exists but lacks its Value
  // attribute also answers -1, yet sets the variable to 0xFFFFFFFF, so the variable is no sign of
  // which case occurred.
  EXPECT_EQ(v, 77u);
  ASSERT_EQ(qvCFGAddKeyString(cfg_, "K", "NoValue", nullptr, QVCFG_TYPE_DWORD, nullptr), 0);
  EXPECT_EQ(qvCFGValueDword(cfg_, "K", "NoValue", &v, 0), -1);
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // A set adds the attribute; an equal set leaves the document unmodified.
  v = 5;
  EXPECT_EQ(qvCFGValueDword(cfg_, "K", "NoValue", &v, 1), 0);
  Reload();
  // Reload left the document unmodified with 5 in it, so setting 5 again must not mark it for
  // saving.
  EXPECT_EQ(qvCFGValueDword(cfg_, "K", "NoValue", &v, 1), 0);
  EXPECT_FALSE(qvCFGIsModified(cfg_));
  EXPECT_EQ(qvCFGAddKeyDword(cfg_, "K", "NoValue", 1, nullptr), -1);  // exists
}

TEST_F(Values, SetUnderTwoMissingKeysCreatesBoth) {
  uint32_t v = 9;
  // The trailing backslash in the path is ignored: the value ends up at Top\Mid\Leaf.
  ASSERT_EQ(qvCFGValueDword(cfg_, "Top\\Mid\\", "Leaf", &v, 1), 0);
  EXPECT_TRUE(qvCFGIsModified(cfg_));
  Reload();
  // Three strings joined: Type 0 of Top, Type 0 of Mid, Value 9 of Leaf.
  EXPECT_EQ(
      PyXml(file_, "at('Top').get('Type') + at('Top\\\\Mid').get('Type') + at('Top\\\\Mid\\\\Leaf').get('Value')"),
      "009");
  EXPECT_EQ(qvCFGGetType(cfg_, "Top\\Mid"), QVCFG_TYPE_KEY);
  EXPECT_TRUE(qvCFGHasSubKey(cfg_, "Top"));
  EXPECT_FALSE(qvCFGHasSubKey(cfg_, "Top\\Mid\\Leaf"));
}

// The answers overlap. A read gives 3 for a missing key or value, and 0 when the text was copied.
// A set gives 0 when it adds the value to an existing key or finds it equal, and the new length
// when it changes it.
TEST_F(Values, StringResultsAndExactComparison) {
  char buf[QVCFG_MAX_TEXT];
  uint32_t len = 0;
  EXPECT_EQ(qvCFGValueString(cfg_, "NoKey", "S", buf, &len, 0), 3);
  ASSERT_EQ(qvCFGAddKeyString(cfg_, "S", "", nullptr, 0, nullptr), 0);
  EXPECT_EQ(qvCFGValueString(cfg_, "S", "Missing", buf, &len, 0), 3);
  std::strcpy(buf, "ABC");
  EXPECT_EQ(qvCFGValueString(cfg_, "S", "Pass", buf, &len, 1), 0);  // added
  // A change of letter case alone is written (answers the new length).
  std::strcpy(buf, "abc");
  // Here 3 is the length of "abc", not the answer for something missing.
  EXPECT_EQ(qvCFGValueString(cfg_, "S", "Pass", buf, &len, 1), 3);
  std::strcpy(buf, "abcd");
  EXPECT_EQ(qvCFGValueString(cfg_, "S", "Pass", buf, &len, 1), 4);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(qvCFGValueString(cfg_, "S", "Pass", buf, &len, 1), 0);  // unchanged
  Reload();
  // Length first: a null buffer answers the length.
  len = 0;
  EXPECT_EQ(qvCFGValueString(cfg_, "S", "Pass", nullptr, &len, 0), 4);
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(GetString("S", "Pass"), "abcd");
  EXPECT_EQ(PyXml(file_, "at('S\\\\Pass').text"), "abcd");
}

TEST_F(Values, StringLimitsAndSpecialTexts) {
  std::string text(QVCFG_MAX_TEXT - 1, 'x');
  uint32_t len = 0;
  ASSERT_EQ(qvCFGAddKeyString(cfg_, "L", nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(qvCFGValueString(cfg_, "L", "Max", text.data(), &len, 1), 0);
  text += 'x';
  // The text now fills QVCFG_MAX_TEXT and leaves no room for a terminator. It is refused both as a
  // change and as a new value, and the last check of this test shows that the earlier text of
  // "Max" stayed.
  EXPECT_EQ(qvCFGValueString(cfg_, "L", "Max", text.data(), &len, 1), -1);
  EXPECT_EQ(qvCFGValueString(cfg_, "L", "Over", text.data(), &len, 1), -1);
  struct Case {
    const char* name;
    const char* set;
    const char* after_reload;
  } cases[] = {
      {"Markup", "<a href=\"x\">&amp;</a>", "<a href=\"x\">&amp;</a>"},
      {"Entity", "p&#x41;ss", "p&#x41;ss"},  // not written as an escaped "A"
      {"Lines", "one\ntwo\tthree", "one\ntwo\tthree"},
      // Whitespace is condensed on load (TinyXML's default, shared with the
      // host): runs of blanks become one, leading and trailing ones go.
      {"Blanks", "  a  b  ", "a b"},
  };
  for (const Case& c : cases) {
    std::string v = c.set;
    // The first case finds no key T and answers 3, the later ones add to it and answer 0, so the
    // loop accepts anything but an error.
    ASSERT_GT(qvCFGValueString(cfg_, "T", c.name, v.data(), &len, 1), -1) << c.name;
    // Before the reload the tree holds the text exactly as set, blanks included; only loading
    // condenses them.
    EXPECT_EQ(GetString("T", c.name), c.set) << c.name;
  }
  Reload();
  for (const Case& c : cases) EXPECT_EQ(GetString("T", c.name), c.after_reload) << c.name;
  // The ampersand has to be escaped in the file. Written as it is, Python would decode the
  // reference and read "pAss".
  EXPECT_EQ(PyXml(file_, "at('T\\\\Entity').text"), "p&#x41;ss");
  EXPECT_EQ(GetString("L", "Max"), std::string(QVCFG_MAX_TEXT - 1, 'x'));
}

TEST_F(Values, StringSetBehindACommentIsWritten) {
  // Makes an element that holds a comment and no text, so the set below has to add the text
  // without taking the comment for it.
  ASSERT_EQ(qvCFGAddKeyString(cfg_, "C", "V", nullptr, QVCFG_TYPE_STRING, "a note"), 0);
  char text[] = "value";
  uint32_t len = 0;
  // The element exists already, so this is a change and answers the length of "value", not the 0
  // of an added one.
  EXPECT_EQ(qvCFGValueString(cfg_, "C", "V", text, &len, 1), 5);
  Reload();
  EXPECT_EQ(GetString("C", "V"), "value");
  char comment[QVCFG_MAX_TEXT] = "";
  EXPECT_EQ(qvCFGValueComment(cfg_, "C\\V", comment, 0), 0);
  EXPECT_STREQ(comment, "a note");
}

TEST_F(Values, BinaryHexTextAndCapacity) {
  uint8_t two[] = {0x0A, 0xFF};
  uint32_t len = 2;
  // A set counts hex digits, a read counts bytes: the two bytes are written as "0AFF", so both the
  // answer and len become 4, while reading them back gives 2. Since len is overwritten, it must be
  // set again before each call.
  EXPECT_EQ(qvCFGValueBinary(cfg_, "B", "Bytes", two, &len, 1), 4);
  EXPECT_EQ(len, 4u);
  len = 2;
  EXPECT_EQ(qvCFGValueBinary(cfg_, "B", "Bytes", two, &len, 1), 0);  // equal
  Reload();
  EXPECT_EQ(PyXml(file_, "at('B\\\\Bytes').text + at('B\\\\Bytes').get('Type')"), "0AFF3");
  uint8_t out[8] = {};
  len = sizeof out;
  EXPECT_EQ(qvCFGValueBinary(cfg_, "B", "Bytes", out, &len, 0), 2);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  uint8_t three[] = {0x0A, 0xFF, 0x01};
  len = 3;
  EXPECT_EQ(qvCFGValueBinary(cfg_, "B", "Bytes", three, &len, 1), 6);
  // The incoming length is the capacity: too small a buffer is not written.
  uint8_t small[2] = {0x55, 0x55};
  len = sizeof small;
  // Besides the -1, len tells the size needed, 3 bytes, so a caller can come back with a larger
  // buffer.
  EXPECT_EQ(qvCFGValueBinary(cfg_, "B", "Bytes", small, &len, 0), -1);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(small[0], 0x55);
  len = sizeof out;
  // Reading under a missing key answers 0, as if there were no bytes; only a missing value under
  // an existing key is an error.
  EXPECT_EQ(qvCFGValueBinary(cfg_, "NoKey", "Bytes", out, &len, 0), 0);
  EXPECT_EQ(qvCFGValueBinary(cfg_, "B", "NoValue", out, &len, 0), -1);
  // Lower-case hex in a hand-edited file reads the same.
  ASSERT_EQ(qvCFGAddKeyString(cfg_, "B", "Lower", "0aff", QVCFG_TYPE_BINARY, nullptr), 0);
  len = sizeof out;
  EXPECT_EQ(qvCFGValueBinary(cfg_, "B", "Lower", out, &len, 0), 2);
  EXPECT_EQ(out[1], 0xFF);
}

TEST_F(Values, NamesThatAreNotXmlNamesAreRefused) {
  // Each entry breaks one rule: a leading digit or hyphen, a blank, a markup character, a quote,
  // no characters at all, or a length of 64.
  const char* bad[] = {"127.0.0.1",
                       "a b",
                       "x<y",
                       "-lead",
                       "",
                       "a\"b",
                       "toolong_toolong_toolong_toolong_toolong_toolong_toolong_toolong_"};
  for (const char* name : bad) {
    uint32_t v = 1;
    // The empty entry is tried only as a part of the path, where it gives two backslashes in a
    // row.
    if (*name != '\0') {
      EXPECT_EQ(qvCFGValueDword(cfg_, "N", name, &v, 1), -1) << name;
    }
    const std::string key = std::string("N\\") + name + "\\K";
    EXPECT_EQ(qvCFGValueDword(cfg_, key.c_str(), "V", &v, 1), -1) << name;
  }
  EXPECT_EQ(qvCFGRenameKey(cfg_, "", "values", "1bad"), -1);
  // The per-host key spelling keeps such hosts apart and reads back.
  EXPECT_EQ(cfg::HostKeyName("127.0.0.1"), "_127.0.0.1");
  EXPECT_EQ(cfg::HostKeyName("storage.googleapis.com"), "storage.googleapis.com");
  // Each character that a name cannot hold becomes one underscore: three for "[::", then 1, two
  // for "]:", then 8080. A leading underscore is enough to start a name, so no further one is
  // added, unlike for 127.0.0.1.
  EXPECT_EQ(cfg::HostKeyName("[::1]:8080"), "___1__8080");
  const std::string key = "Quorvex\\OAuth2\\" + cfg::HostKeyName("127.0.0.1");
  char url[] = "https://127.0.0.1:9/token";
  uint32_t len = 0;
  EXPECT_EQ(qvCFGValueString(cfg_, key.c_str(), "oauth2server", url, &len, 1), 3);  // key was missing
  Reload();
  EXPECT_EQ(GetString(key.c_str(), "oauth2server"), url);
}

TEST_F(Values, KeyFunctions) {
  uint32_t v = 1;
  // The numbers rise even for the refused duplicate: One is 1, Two is 2, the second Two would be
  // 3, and Three is 4.
  for (const char* n : {"One", "Two", "Two", "Three"}) qvCFGAddKeyDword(cfg_, "E", n, v++, nullptr);
  // A duplicate name is refused, so "Two" exists once; walk the key.
  std::vector<std::string> seen;
  char name[QVCFG_MAX_NAME] = "";
  int32_t type = -5;
  std::string prev;
  // An empty previous name asks for the first child. Each answer is the length of the name found,
  // and the loop ends when there is no next one. The name must be copied to prev each time, since
  // the walk goes on from it.
  for (int32_t n; (n = qvCFGGetNext(cfg_, "E", name, prev.c_str(), &type)) > 0;) {
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(name)));
    EXPECT_EQ(type, QVCFG_TYPE_DWORD);
    seen.push_back(prev = name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(qvCFGGetNext(cfg_, "E", name, "Absent", &type), -1);

  // Copy a branch beside itself; delete only direct children.
  ASSERT_EQ(qvCFGValueDword(cfg_, "A\\B\\Deep", "X", &v, 1), 0);
  // The third argument is a bare name, placed beside the source: A\B is copied to A\C with
  // everything below it.
  EXPECT_EQ(qvCFGCopyBranch(cfg_, "A\\B", "C"), 0);
  EXPECT_TRUE(qvCFGKeyExists(cfg_, "A\\B\\Deep\\X"));
  EXPECT_TRUE(qvCFGKeyExists(cfg_, "A\\C\\Deep\\X"));
  EXPECT_EQ(qvCFGCopyBranch(cfg_, "A\\Nope", "D"), -1);
  // A name with a backslash deletes nothing and still answers 0, whereas a plain name that does
  // not exist answers -1, as the second delete of "C" shows.
  EXPECT_EQ(qvCFGDeleteValue(cfg_, "A", "C\\Deep"), 0);  // not a direct child
  EXPECT_TRUE(qvCFGKeyExists(cfg_, "A\\C\\Deep"));
  EXPECT_EQ(qvCFGDeleteValue(cfg_, "A", "C"), 0);
  EXPECT_FALSE(qvCFGKeyExists(cfg_, "A\\C"));
  EXPECT_EQ(qvCFGDeleteValue(cfg_, "A", "C"), -1);
  // The answer is the length of the new name, 7 for "Renamed".
  EXPECT_EQ(qvCFGRenameKey(cfg_, "A", "B", "Renamed"), 7);
  EXPECT_TRUE(qvCFGKeyExists(cfg_, "A\\Renamed\\Deep\\X"));

  char text[] = "keep";
  EXPECT_EQ(qvCFGEnumKey(cfg_, "", text, 42, 1), 1);
  EXPECT_STREQ(text, "keep");
  EXPECT_EQ(qvCFGEnumKey(cfg_, "Nope", text, 42, 1), -1);
}

TEST_F(Values, CommentsAndElementFunctions) {
  char buf[QVCFG_MAX_TEXT] = "x";
  uint32_t v = 3;
  ASSERT_EQ(qvCFGValueDword(cfg_, "K\\Sub", "D", &v, 1), 0);
  // A value without a comment is no error: the answer is 0 and the buffer is emptied, which its
  // starting "x" makes visible.
  EXPECT_EQ(qvCFGValueComment(cfg_, "K\\Sub\\D", buf, 0), 0);
  EXPECT_STREQ(buf, "");
  char note[] = "the note";
  EXPECT_EQ(qvCFGValueComment(cfg_, "K\\Sub\\D", note, 1), 0);
  char evil[] = "a --> <b/>";
  // The "-->" would end the comment early in the file and turn the rest into markup. The refusal
  // keeps the earlier note, as the reload shows.
  EXPECT_EQ(qvCFGValueComment(cfg_, "K\\Sub\\D", evil, 1), -1);
  Reload();
  EXPECT_EQ(qvCFGValueComment(cfg_, "K\\Sub\\D", buf, 0), 0);
  EXPECT_STREQ(buf, "the note");
  EXPECT_EQ(qvCFGValueComment(cfg_, "K\\Sub\\D", nullptr, 1), 0);  // removes it
  EXPECT_EQ(qvCFGValueComment(cfg_, "K\\Sub\\D", buf, 0), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(qvCFGValueComment(cfg_, "K\\Nope", buf, 0), -1);

  char path[QVCFG_MAX_PATH];
  ASSERT_EQ(qvCFGPath(cfg_, path), 0);
  EXPECT_EQ(path, file_);
  // The element functions work on a document of the host's own.
  QVTiXmlDocument doc;
  doc.Parse("<KelvaneConfig><K Type=\"0\"><S Type=\"1\">txt</S><D Value=\"-1\" Type=\"2\"/></K></KelvaneConfig>");
  QVTiXmlElement* root = doc.RootElement();
  QVTiXmlElement* d = GetKey(root, "K\\D");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(GetKey(root, "K\\X"), nullptr);
  EXPECT_EQ(GetKey(nullptr, "K"), nullptr);
  char name[QVCFG_MAX_KEYPATH], text[QVCFG_MAX_TEXT] = "";
  uint32_t value = 0;
  // The last argument selects the form of the name: true gives the path below the root, "K\D",
  // false the bare name, "S" in the next call. The type is the return value, and a dword's "-1"
  // arrives as 0xFFFFFFFF.
  EXPECT_EQ(KeyInfo(d, name, text, value, true), QVCFG_TYPE_DWORD);
  EXPECT_STREQ(name, "K\\D");
  EXPECT_EQ(value, 0xFFFFFFFFu);
  EXPECT_EQ(KeyInfo(GetKey(root, "K\\S"), name, text, value, false), QVCFG_TYPE_STRING);
  EXPECT_STREQ(name, "S");
  EXPECT_STREQ(text, "txt");
  char* tp = text;
  EXPECT_EQ(EnumKey(root, tp, value, true), 1);
  EXPECT_EQ(EnumKey(nullptr, tp, value, true), 0);
}

// Each thread writes a key of its own, so it must always read back what it just set. What the
// threads share is the tree itself, to which all eight add their keys at about the same time.
TEST_F(Values, ConcurrentCallsOnOneConfiguration) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([this, t] {
      const std::string key = "T" + std::to_string(t);
      for (uint32_t i = 0; i < 200; i++) {
        uint32_t v = i;
        qvCFGValueDword(cfg_, key.c_str(), "N", &v, 1);
        uint32_t back = 0;
        EXPECT_EQ(qvCFGValueDword(cfg_, key.c_str(), "N", &back, 0), 0);
        EXPECT_EQ(back, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  // Saved only after the threads have ended, so the file must hold the last value of each loop,
  // 199.
  Reload();
  for (int t = 0; t < 8; t++) {
    uint32_t v = 0;
    EXPECT_EQ(qvCFGValueDword(cfg_, ("T" + std::to_string(t)).c_str(), "N", &v, 0), 0);
    EXPECT_EQ(v, 199u);
  }
}

}  // namespace
