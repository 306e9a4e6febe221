#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "file_env.h"
#include "platform/last_error.h"
#include "qvutil/file.h"
#include "support/debug_capture.h"

namespace {

class CompanionFiles : public qvtest::FileEnv {
 protected:
  void SetUp() override {
    FileEnv::SetUp();
    clips_ = Path("clips") + "/";
    ASSERT_EQ(mkdir(clips_.c_str(), 0755), 0);
  }
  // A fresh clip folder holding the given files (names ending with "/" are
  // folders).
  void Fill(const std::vector<std::string>& names) {
    ASSERT_EQ(std::system(("rm -rf '" + clips_ + "' && mkdir '" + clips_ + "'").c_str()), 0);
    for (const std::string& n : names) {
      if (!n.empty() && n.back() == '/')
        ASSERT_EQ(mkdir((clips_ + n).c_str(), 0755), 0);
      else
        Write(clips_ + n, "x");
    }
  }
  std::string clips_;
};

// The extensions of a list, in the order they were found by name.
std::vector<std::string> Tokens(const std::string& list) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('.', pos + 1);
    if (end == std::string::npos) end = list.size();
    out.push_back(list.substr(pos, end - pos));
    pos = end;
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct ChooseCase {
  const char* path;
  const char* list;
  const char* expect;
};

TEST_F(CompanionFiles, ChooseVideoExtensionTable) {
  const ChooseCase cases[] = {
      {"/d/clip.a12.wav", ".a12.a34.mxf", "/d/clip.mxf"},
      {"/d/clip.a12.wav", ".mp4.mov", "/d/clip.mov"},
      {"/d/clip.a12.wav", ".mp4", "/d/clip.mp4"},
      {"/d/clip.a12.wav", ".wav", "/d/clip.wav"},
      // Letter case: tokens and suffixes in any case; the path keeps its own
      // spelling of an equal extension, a new one is written as known.
      {"/d/clip.A12.WAV", ".WAV", "/d/clip.WAV"},
      {"/d/clip.A1.aiff", ".MXF", "/d/clip.mxf"},
      {"/d/clip.mov", ".r3d", "/d/clip.R3D"},
      {"/d/clip.MOV", ".a1.mov", "/d/clip.MOV"},
      {"/d/clip.a3.aif", ".mp4.mp4.y4m", "/d/clip.y4m"},
      {"/d/clip.wav", ".tiff.tif", "/d/clip.tiff"},
      // A video name is not an audio name: its suffix-like part stays.
      {"/d/clip.a12.mov", ".mxf", "/d/clip.a12.mxf"},
      // Only a suffix at the end of the name marks a channel.
      {"/d/show.a1-final.wav", ".mxf", "/d/show.a1-final.mxf"},
      {"/d/clip.a12b.wav", ".mxf", "/d/clip.a12b.mxf"},
      // Audio fallbacks, decided by the list's first entry.
      {"/d/clip.a1.wav", ".aac.ogg", "/d/clip.aac"},
      {"/d/clip.a1.wav", ".OGG", "/d/clip.ogg"},
      {"/d/clip.mxf", ".mp3.a12", "/d/clip.mp3"},
      {"/d/clip.abc.wav", ".aaf", "/d/clip.aaf"},
      {"clip.a1.wav", ".mov", "clip.mov"},
      {"/d/clip", ".dpx", "/d/clip.dpx"},
  };
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.list);
    char path[4096], list[4096];
    std::strcpy(path, c.path);
    std::strcpy(list, c.list);
    EXPECT_EQ(ChooseVideoExtension(path, list), 1);
    EXPECT_STREQ(path, c.expect);
    EXPECT_STREQ(list, c.list);  // read, not cut
  }
}

TEST_F(CompanionFiles, ChooseWithoutAChoiceReportsOnceAndKeepsThePath) {
  const char* lists[] = {".xyz.abc", ".x.aac", ".a12.a34"};
  for (const char* l : lists) {
    SCOPED_TRACE(l);
    qvtest::DebugCapture capture;
    char path[4096] = "/d/clip.a12.wav", list[4096];
    std::strcpy(list, l);
    EXPECT_EQ(ChooseVideoExtension(path, list), 1);
    EXPECT_STREQ(path, "/d/clip.a12.wav");
    EXPECT_STREQ(list, l);
    const std::string line = std::string("\nCant find ext : /d/clip.a12.wav (") + l + ")";
    const std::string text = capture.text();
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("Cant find ext", text.find("Cant find ext") + 1), std::string::npos);
  }
}

TEST_F(CompanionFiles, ChooseWithAnEmptyListFillsItFromTheFolder) {
  Fill({"clip.mov", "clip.a12.wav", "other.mxf"});
  qvtest::DebugCapture capture;
  char path[4096], list[4096] = "";
  std::strcpy(path, (clips_ + "clip.a12.wav").c_str());
  EXPECT_EQ(ChooseVideoExtension(path, list), 1);
  EXPECT_EQ(std::string(path), clips_ + "clip.a12.wav");
  EXPECT_NE(capture.text().find("Cant find ext"), std::string::npos);
  EXPECT_EQ(Tokens(list), (std::vector<std::string>{".a12", ".mov"}));
  // The filled list then chooses the video.
  EXPECT_EQ(ChooseVideoExtension(path, list), 1);
  EXPECT_EQ(std::string(path), clips_ + "clip.mov");
}

struct ExtensionsCase {
  std::vector<std::string> files;
  const char* name;  // the path given, in the clip folder
  std::vector<std::string> expect;
};

TEST_F(CompanionFiles, FindFileExtensionsTable) {
  const ExtensionsCase cases[] = {
      {{"clip.mov", "clip.a12.wav", "other.mov"}, "clip.mov", {".a12", ".mov"}},
      // Any letter case of the name; a suffix counts in lower case; folders,
      // names without a dotted suffix and other clips are not companions.
      {{"clip.mov", "CLIP.MXF", "clip.A34.WAV", "clip.wav", "clip.d/", "clipa1.wav", "clip_1.wav", "clip2.mov",
        "xclip.mov", "clip.a12.mov"},
       "clip.mov",
       {".MXF", ".a34", ".mov", ".wav"}},
      // An audio path stands for its clip.
      {{"clip.mov", "clip.a12.wav", "clip.a1.aif", "clip.a12.mov"}, "clip.a12.wav", {".a1", ".a12", ".mov"}},
      {{"clip.mov", "clip.abc.aiff", "clip.afg.wav", "clip.a9a.wav", "clip.a8.wav"},
       "clip.A8.WAV",
       {".a8", ".a9a", ".abc", ".afg", ".mov"}},
      // A suffix inside the name is part of the name.
      {{"clip.mov", "clip.a1x.wav", "clip.a12.a3.wav"}, "clip.mov", {".mov"}},
      {{"clip.a12.a3.wav", "clip.a12.mov"}, "clip.a12.mov", {".a3", ".mov"}},
      {{"other.mov"}, "clip.mov", {}},
  };
  for (const ExtensionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.files);
    char path[4096], list[4096] = "";
    std::strcpy(path, (clips_ + c.name).c_str());
    EXPECT_EQ(FindFileExtensions(path, list), 1);
    EXPECT_EQ(std::string(path), clips_ + c.name);
    EXPECT_EQ(Tokens(list), c.expect);
  }
}

TEST_F(CompanionFiles, FindFileExtensionsAppendsAndRelativePaths) {
  Fill({"clip.mov", "clip.a12.wav"});
  char path[4096] = "clip.mov", list[4096] = ".x";
  ASSERT_EQ(chdir(clips_.c_str()), 0);
  EXPECT_EQ(FindFileExtensions(path, list), 1);
  EXPECT_STREQ(list, ".x.a12.mov");  // entries arrive sorted by name
  EXPECT_STREQ(path, "clip.mov");
}

TEST_F(CompanionFiles, FindFileExtensionsListThatIsFull) {
  Fill({"clip.mov", "clip.mxf"});
  char path[4096];
  std::strcpy(path, (clips_ + "clip.mov").c_str());
  char list[4096];
  std::memset(list, 'x', 4090);
  list[4090] = '\0';
  plat::SetLastError(0);
  EXPECT_EQ(FindFileExtensions(path, list), 1);
  EXPECT_EQ(std::strlen(list), 4094u);
  EXPECT_STREQ(list + 4090, ".mov");
  EXPECT_EQ(plat::GetLastError(), 34u);
}

TEST_F(CompanionFiles, RtinNameWithTrailingA) {
  // The A-less clip exists: the path and the name it stands for lose the A.
  Fill({"clipA.rtin", "clip.rtin", "clip.wav", "clipA.mov"});
  char path[4096], list[4096] = "";
  std::strcpy(path, (clips_ + "clipA.rtin").c_str());
  EXPECT_EQ(FindFileExtensions(path, list), 1);
  EXPECT_EQ(std::string(path), clips_ + "clip.rtin");
  EXPECT_EQ(Tokens(list), (std::vector<std::string>{".rtin", ".wav"}));

  // Without it the path is left alone rather than pointed at a missing file.
  Fill({"clipA.rtin", "clipA.mov"});
  std::strcpy(path, (clips_ + "clipA.rtin").c_str());
  list[0] = '\0';
  EXPECT_EQ(FindFileExtensions(path, list), 1);
  EXPECT_EQ(std::string(path), clips_ + "clipA.rtin");
  EXPECT_EQ(Tokens(list), (std::vector<std::string>{".mov", ".rtin"}));

  // A lower-case a is part of the name.
  Fill({"clipa.rtin", "clip.rtin"});
  std::strcpy(path, (clips_ + "clipa.rtin").c_str());
  list[0] = '\0';
  EXPECT_EQ(FindFileExtensions(path, list), 1);
  EXPECT_EQ(std::string(path), clips_ + "clipa.rtin");
  EXPECT_STREQ(list, ".rtin");

  // A list beginning with .rtin gathers the clip's extensions and keeps the
  // path's name.
  Fill({"clipA.rtin", "clip.rtin", "clip.wav"});
  std::strcpy(path, (clips_ + "clipA.rtin").c_str());
  std::strcpy(list, ".rtin");
  EXPECT_EQ(ChooseVideoExtension(path, list), 1);
  EXPECT_EQ(std::string(path), clips_ + "clipA.rtin");
  EXPECT_STREQ(list, ".rtin.rtin.wav");
}

TEST_F(CompanionFiles, BadArguments) {
  char path[4096] = "/d/clip.mov", list[4096] = "";
  plat::SetLastError(0);
  EXPECT_EQ(FindFileExtensions(nullptr, list), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  plat::SetLastError(0);
  EXPECT_EQ(FindFileExtensions(path, nullptr), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  plat::SetLastError(0);
  EXPECT_EQ(ChooseVideoExtension(nullptr, list), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  plat::SetLastError(0);
  EXPECT_EQ(ChooseVideoExtension(path, nullptr), 0);
  EXPECT_EQ(plat::GetLastError(), 87u);
  EXPECT_EQ(FindAudioForVideo(nullptr, ".wav", path), 0u);
  EXPECT_EQ(FindAudioForVideo("/d/clip.mov", nullptr, path), 0u);
  EXPECT_STREQ(path, "/d/clip.mov");
}

TEST_F(CompanionFiles, ChooseKeepsAPathThatWouldNotFit) {
  std::string long_path = "/" + std::string(3900, 'd') + "/" + std::string(189, 'n') + ".ts";
  ASSERT_EQ(long_path.size(), 4094u);
  char path[4096], list[4096] = ".movie";
  std::strcpy(path, long_path.c_str());
  plat::SetLastError(0);
  EXPECT_EQ(ChooseVideoExtension(path, list), 0);
  EXPECT_EQ(std::string(path), long_path);
  EXPECT_EQ(plat::GetLastError(), 34u);
}

struct AudioCase {
  std::vector<std::string> files;
  const char* ext;
  uint32_t expect;
  bool out_is_folder;
};

TEST_F(CompanionFiles, FindAudioForVideoTable) {
  const AudioCase cases[] = {
      {{"clip.mov", "clip.wav"}, ".wav", 8, false},
      {{"clip.wav", "clip.A12.wav", "clip.A1.wav"}, ".wav", 8, false},
      {{"clip.A12.wav", "clip.A34.wav"}, ".wav", 0x3C0, false},
      {{"clip.aa.wav"}, ".wav", 4, false},
      {{"clip.AA.wav", "clip.A12.wav"}, ".wav", 4, false},
      {{"clip.A1.wav", "clip.a2.wav"}, ".wav", 1, false},
      {{"clip.a1.wav", "clip.a2.wav"}, ".wav", 3, false},
      {{"clip.a2.wav"}, ".wav", 2, false},
      {{"clip.A1.wav", "clip.A2.wav"}, ".wav", 3, false},
      {{"clip.a1.wav", "clip.A2.wav"}, ".wav", 3, false},
      {{"clip.A2.wav"}, ".wav", 2, false},
      {{"clipa1.wav", "clipa2.wav"}, ".wav", 0x3000000, false},
      {{"clip.a1.wav", "clip.a2.wav", "clipa1.wav"}, ".wav", 0x1000000, false},
      {{"clipa1.wav", "clip.A2.wav"}, ".wav", 0x1000000, false},
      {{"clip.a1.wav", "clip.aa.wav"}, ".wav", 1, false},
      {{"clipa1.wav", "clip.aa.wav"}, ".wav", 4, false},
      {{"clip_1.wav", "clip_2.wav", "clip.a1.wav", "clipa2.wav"}, ".wav", 48, false},
      {{"clip_1.wav"}, ".wav", 0, false},
      {{"clip.L.wav", "clip.a1.wav", "clip_1.wav", "clip_2.wav"}, ".wav", 0x10000000, false},
      {{"clip.r.wav"}, ".wav", 0x10000000, false},
      {{"clip.R.wav", "clip.A12.wav"}, ".wav", 0x100000C0, false},
      {{"clip.A1234.wav"}, ".wav", 0x180, false},
      {{"clip.A1234.wav", "clip.A12.wav"}, ".wav", 0x1C0, false},
      {{"clip.A56.wav", "clip.A78.wav"}, ".wav", 0x3C00, false},
      {{"clip.a1.wav", "clip.A12.wav"}, ".wav", 0xC1, false},
      {{"audio12.wav"}, ".wav", 0x30000, true},
      {{"audio12.wav", "audio34.wav", "audio56.wav", "audio78.wav"}, ".wav", 0xFF0000, true},
      {{"audio34.wav"}, ".wav", 0xC0000, false},
      {{"clip.A12.wav", "audio12.wav", "audio34.wav"}, ".wav", 0xF00C0, false},
      {{"clip.aif", "clip.wav"}, ".aif", 8, false},
      {{"clip.A12.aif", "clip.A34.wav"}, ".aif", 0xC0, false},
      // The file system's letter case is the one the probe names.
      {{"clip.a12.wav", "clip.WAV", "clip.A12.WAV"}, ".wav", 0, false},
      {{"clip.mov", "clip.mov.wav", "other.wav", "clip.d/"}, ".wav", 0, false},
  };
  for (const AudioCase& c : cases) {
    std::string trace;
    for (const std::string& f : c.files) trace += f + " ";
    SCOPED_TRACE(trace);
    Fill(c.files);
    char out[4096] = "?";
    EXPECT_EQ(FindAudioForVideo((clips_ + "clip.mov").c_str(), c.ext, out), c.expect);
    EXPECT_EQ(std::string(out), c.out_is_folder ? clips_ : clips_ + "clip");
    EXPECT_EQ(FindAudioForVideo((clips_ + "clip.mov").c_str(), c.ext, nullptr), c.expect);
  }
}

TEST_F(CompanionFiles, FindAudioForVideoNameForms) {
  Fill({"clip.A12.wav", "audio12.wav"});
  char out[4096];
  // A trailing '*' of the name is not part of it.
  EXPECT_EQ(FindAudioForVideo((clips_ + "clip*.mov").c_str(), ".wav", out), 0x300C0u);
  EXPECT_EQ(std::string(out), clips_ + "clip");
  EXPECT_EQ(FindAudioForVideo((clips_ + "clip").c_str(), ".wav", out), 0x300C0u);
  // A relative path probes the current folder.
  ASSERT_EQ(chdir(clips_.c_str()), 0);
  EXPECT_EQ(FindAudioForVideo("clip.mov", ".wav", out), 0x300C0u);
  EXPECT_STREQ(out, "clip");
  EXPECT_EQ(FindAudioForVideo("other.mov", ".wav", out), 0x30000u);
  EXPECT_STREQ(out, "");  // the folder of a bare name
}

TEST_F(CompanionFiles, FindAudioForVideoPathTooLong) {
  // The base of the clip (folder and name) does not fit in a path: nothing is
  // probed in its stead.
  std::string video = "/" + std::string(3990, 'd') + "/" + std::string(200, 'n') + ".mov";
  char out[4096] = "?";
  plat::SetLastError(0);
  EXPECT_EQ(FindAudioForVideo(video.c_str(), ".wav", out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(plat::GetLastError(), 34u);
}

}  // namespace
