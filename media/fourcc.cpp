// FourCC class words: whether a code is video, audio or time code, and the
// family of a video format. Hosts may ask once per frame, so the video class
// is one probe of a hash table built at compile time.
#include "media/fourcc_sets.h"
#include "qvutil/media.h"

namespace qvfcc {
namespace {

// A class word holds stream bits (27 video, 26 audio) and, for video, format bits below them. The
// words leave this file as return values, and the one-bit predicates at the end read them by
// shifting: 23 for RGB, 22 for YUV, 16 for key frames, 15 for JPEG. Moving a bit here means
// changing its shift there too, and the copies of the JPEG and DV bits in fourcc_predicates.cpp.
constexpr uint32_t kVideo = 0x8000000u;
constexpr uint32_t kAudio = 0x4000000u;
// Time code carries both stream bits, so a combined word must be compared with the whole value:
// testing the video bit alone would take time code for video.
constexpr uint32_t kInfoStream = kVideo | kAudio;
constexpr uint32_t kRgb = 0x800000u;
constexpr uint32_t kYuv = 0x400000u;
constexpr uint32_t kCmyk = 0x200000u;
constexpr uint32_t kBit20 = 0x100000u;
constexpr uint32_t kKeyFrames = 0x10000u;
constexpr uint32_t kJpeg = 0x8000u;
constexpr uint32_t kMpeg = 0x4000u;
constexpr uint32_t kDv50 = 0x2000u;
constexpr uint32_t kDv25 = 0x1000u;

constexpr uint32_t kTimeCode = Fcc("tmcd");

// Codes with no format bit beyond video. "raw " is also in the audio list, so what it counts as
// depends on which function is asked.
constexpr auto kPlainVideo = MakeSet({
    " BID", " NAI", " WAR", " XVR", "024I", "02TB", "0VLX", "12TR", "1nTN", "1RCV", "1TXD", "1VLV",      "1VNW",
    "1VSA", "1XVD", "21CC", "2RCV", "2RUA", "2TXD", "2XVD", "2ZQS", "3TXD", "3XVD", "4TXD", "5TXD",      "ACRM",
    "ALPC", "ARUA", "AVTS", "AWRF", "base", "BLCI", "BVTS", "C2YT", "CCDS", "CCFC", "CLFA", "clou",      "CMFS",
    "CSMS", "CTXD", "CVBW", "CVLI", "CVMK", "CVTS", "DOCU", "DSMS", "elrm", "fire", "FVF1", "GEPQ",      "GEPZ",
    "GIPS", "jxrh", "jxrl", "jxrm", "K1XV", "K2XV", "kpcd", "LXIV", "MAHC", "MAHW", "MARC", "MINA",      "MODV",
    "msvc", "N0YT", "N2YT", "path", "PSXV", "qdrw", "raw ", "ripl", "rpza", "scal", "SVQ1", "tiff",      "TLWC",
    "TLWG", "VCTB", "VDCT", "VIDS", "vsms", "VU92", "VVGP", "WARI", "XNIW", "ZEVP", "ZTDV", 0x31000000u,
});
// Kept apart from the YUV DV25 list: "VCDC" has the DV25 bit but answers 0 to fccIsYUV.
constexpr auto kDv25Video = MakeSet({"VCDC"});
constexpr auto kKeyFrameVideo = MakeSet({
    "01VS", "01WB", "02MT", "02RT", "03VI", "04VI", "05VI", "062H", "13VI", "14VI", "162H", "162M", "21CM",
    "23VI", "24VI", "262H", "33VI", "34VI", "362H", "362i", "362M", "43VI", "44VI", "462H", "462h", "462X",
    "462x", "53VI", "54VI", "63VI", "64VI", "662H", "73VI", "74VI", "762H", "83VI", "84VI", "862H", "93VI",
    "94VI", "962H", "CIMT", "cvid", "DIVC", "GPMA", "h261", "h263", "IDGC", "IMEA", "IV41", "MACM", "MMVP",
    "OVIV", "RCMH", "RRMH", "RVLI", "SMLT", "TOMT", "TSLT", "WODV", "X2MT",
});
constexpr auto kBit20Video = MakeSet({"b16g", "b32a"});
constexpr auto kCmykVideo = MakeSet({"cmyk"});
constexpr auto kYuvVideo = MakeSet({
    " VUY", "112Y", "162V", "1UYI", "21CY", "21VY", "224s", "224V", "2A1I", "2A1P", "2A7P", "2UYI", "2vua",
    "2Vuy", "2vuy", "2YUY", "3d08", "3d10", "4VUY", "556V", "562H", "8VUY", "90FI", "9UVY", "dvh1", "dvhe",
    "hev1", "hvc1", "hvcr", "jxyl", "jxym", "LPLC", "P14Y", "RJLC", "syv9", "T14Y", "T24Y", "UYJA", "UYVY",
    "v210", "v21a", "VNUY", "VNYU", "VUYC", "vuyc", "VUYI", "y420", "yuv2", "yuvs", "yuvu", "YUYC", "YVYU",
});
constexpr auto kYuvDv25Video = MakeSet({"52vd", "dsvd", "dvc ", "dvcp", "dvpn", "dvpp"});
constexpr auto kYuvDv50Video = MakeSet({"05vd"});
constexpr auto kYuvMpegVideo = MakeSet({"107M", "2gpm", "gepm", "GPMX", "IGPM", "mpg2", "SEMM"});
// A code matches only in the letter case and byte order listed. "MJPG" and "GPJM" are the same
// letters in opposite orders, and each needs its own entry.
constexpr auto kYuvJpegVideo = MakeSet({
    " rva", "1bmd", "601N", "601P", "apjm", "AVDJ", "avr ", "AVRn", "dmb1", "dvr1", "DWRF",      "fJJA",
    "GEPJ", "GJmI", "GPJI", "GPJM", "GPJm", "gpjm", "ImJG", "ITLU", "JMVT", "jpeg", "mjpa",      "mjpb",
    "MJPG", "nRVA", "nrva", "OMHP", "PJLF", "qvNT", "qvnt", "qvPA", "qvpa", "vAJA", 0x6770EA6Du, 0x6770EAEDu,
});
constexpr auto kYuvKeyFrameVideo = MakeSet({"462A", "KCUD"});
constexpr auto kYuvKeyFrameMpegVideo = MakeSet({"24PM", "34PM", "4GPM", "GEPM", "myuv"});
// The numbers 0 to 3 are codes here and also WAVE tags in the audio list, hence the precedence
// rule in Combined.
constexpr auto kRgbVideo = MakeSet({
    0u,     1u,     2u,     3u,     ".SGI", "2BGR", "8BPS", "8ELR", "ABGR", "b48r", "b64a", "flic",
    "frgb", "gif ", "png ", "PNTG", "qdgx", "rle ", "smc ", "TBGR", "tga ", "WRAW", "WRLE",
});

constexpr auto kAudioCodes = MakeSet({
    // WAVE format tags.
    0x0000u,
    0x0001u,
    0x0002u,
    0x0003u,
    0x0005u,
    0x0006u,
    0x0007u,
    0x0010u,
    0x0011u,
    0x0012u,
    0x0013u,
    0x0014u,
    0x0015u,
    0x0016u,
    0x0017u,
    0x0018u,
    0x0020u,
    0x0021u,
    0x0022u,
    0x0023u,
    0x0024u,
    0x0025u,
    0x0026u,
    0x0030u,
    0x0031u,
    0x0032u,
    0x0033u,
    0x0034u,
    0x0035u,
    0x0036u,
    0x0037u,
    0x0038u,
    0x0039u,
    0x003Au,
    0x003Bu,
    0x003Cu,
    0x003Du,
    0x0040u,
    0x0041u,
    0x0050u,
    0x0055u,
    0x0060u,
    0x0061u,
    0x0062u,
    0x0063u,
    0x0064u,
    0x0065u,
    0x0066u,
    0x0067u,
    0x0080u,
    0x0100u,
    0x0200u,
    0x0202u,
    0x0203u,
    0x0220u,
    0x0300u,
    0x0400u,
    0x1000u,
    0x1001u,
    0x1002u,
    0x1003u,
    0x1004u,
    0x1100u,
    0x1400u,
    // FourCCs and two other codes.
    "cdx2",
    "cdx4",
    "CLPS",
    "dvca",
    "fl32",
    "fl64",
    "in24",
    "in32",
    "NONE",
    "raw ",
    "sowt",
    "twos",
    0x6D730002u,
    0x6D730011u,
});

// The video classes as one open-addressing hash table: a slot holds a code
// and its class; class 0 marks an empty slot (every class has bit 27).
struct Slot {
  // Zero is a real code (it is in the RGB list), so this field cannot show whether a slot is in
  // use; only cls can.
  uint32_t code;
  uint32_t cls;
};
constexpr unsigned kHashBits = 10;
// A power of two, because probing wraps with a mask. The table must also keep at least one empty
// slot: a lookup of an unknown code ends only on reaching one.
constexpr size_t kSlots = size_t{1} << kHashBits;
using VideoTable = std::array<Slot, kSlots>;

// Multiplies modulo 2^32 and keeps the top ten bits, which gives an index from 0 to 1023. Code 0
// goes to slot 0, code 1 to slot 632 and code 2 to slot 241.
constexpr uint32_t Hash(uint32_t code) { return (code * 0x9E3779B1u) >> (32 - kHashBits); }

// Linear probing from the hashed slot. Being consteval, it turns the throw below into a build
// failure, so a duplicate can never reach a running program.
template <size_t N>
consteval void Insert(VideoTable& t, const CodeSet<N>& set, uint32_t cls) {
  for (uint32_t code : set.codes) {
    uint32_t i = Hash(code);
    while (t[i].cls != 0) {
      // A code in two classes is a slip in one of the lists.
      if (t[i].code == code) throw "code in two video classes";
      i = (i + 1) & (kSlots - 1);
    }
    t[i] = Slot{code, cls};
  }
}

// The order of the inserts may move codes between slots but cannot change an answer, since no code
// may occur twice. A new class needs its list and a line here, with the video bit included, or its
// slots would look empty.
consteval VideoTable BuildVideoTable() {
  VideoTable t{};
  Insert(t, kPlainVideo, kVideo);
  Insert(t, kDv25Video, kVideo | kDv25);
  Insert(t, kKeyFrameVideo, kVideo | kKeyFrames);
  Insert(t, kBit20Video, kVideo | kBit20);
  Insert(t, kCmykVideo, kVideo | kCmyk);
  Insert(t, kYuvVideo, kVideo | kYuv);
  Insert(t, kYuvDv25Video, kVideo | kYuv | kDv25);
  Insert(t, kYuvDv50Video, kVideo | kYuv | kDv50);
  Insert(t, kYuvMpegVideo, kVideo | kYuv | kMpeg);
  Insert(t, kYuvJpegVideo, kVideo | kYuv | kJpeg);
  Insert(t, kYuvKeyFrameVideo, kVideo | kYuv | kKeyFrames);
  Insert(t, kYuvKeyFrameMpegVideo, kVideo | kYuv | kKeyFrames | kMpeg);
  Insert(t, kRgbVideo, kVideo | kRgb);
  return t;
}

// Constant data: it is ready before any static constructor runs, and concurrent lookups need no
// lock.
constexpr VideoTable kVideoTable = BuildVideoTable();

// Looks at the audio list alone, so code 1 gets the audio bit here although it is also a video
// code.
uint32_t AudioClass(uint32_t code) { return kAudioCodes.Has(code) ? kAudio : 0; }

// Video wins over audio; time code is the one information stream.
uint32_t Combined(uint32_t code) {
  // Asking for video first settles the shared codes: code 1 gives 0x8800000 (video and RGB), not
  // 0x4000000.
  if (uint32_t v = VideoClass(code)) return v | kVideo;
  if (AudioClass(code)) return kAudio;
  return code == kTimeCode ? kInfoStream : 0;
}

}  // namespace

// Outside the unnamed namespace because fourcc_predicates.cpp calls it as well. Returns 0 for a
// code that is not video.
uint32_t VideoClass(uint32_t code) {
  // Host-private codes are decided by rule before the table is consulted, so listing one in a set
  // above would have no effect. They all count as YUV, and as JPEG too unless IsHostPrivateYuv
  // holds.
  if (IsHostPrivate(code)) return IsHostPrivateYuv(code) ? (kVideo | kYuv) : (kVideo | kYuv | kJpeg);
  for (uint32_t i = Hash(code);; i = (i + 1) & (kSlots - 1)) {
    const Slot& s = kVideoTable[i];
    // Nothing is ever removed from the table, so the first empty slot on the probe path proves
    // that the code is absent.
    if (s.cls == 0) return 0;
    if (s.code == code) return s.cls;
  }
}

}  // namespace qvfcc

using qvfcc::AudioClass;
using qvfcc::Combined;
using qvfcc::VideoClass;

// The out-parameters of the fccGetInfo forms belong to the exported form
// only: they are never read or written.
uint32_t fccCanKeyframe(uint32_t code) { return (Combined(code) >> 16) & 1; }
// The mask chooses which lists are asked, video first. Code 1 gives 0x8800000 when the mask has
// both stream bits, but 0x4000000 when it has the audio bit alone.
uint32_t fccGetInfo(uint32_t code, uint32_t*, char*, char*, uint32_t mask) {
  if (mask & qvfcc::kVideo)
    if (uint32_t v = VideoClass(code)) return v | qvfcc::kVideo;
  if (mask & qvfcc::kAudio)
    if (AudioClass(code)) return qvfcc::kAudio;
  // Either stream bit in the mask is enough to have time code reported, and the answer then
  // carries both bits.
  if (!(mask & qvfcc::kInfoStream)) return 0;
  return code == qvfcc::kTimeCode ? qvfcc::kInfoStream : 0;
}

uint32_t fccGetInfoAudio(uint32_t code, uint32_t*, char*, char*) { return AudioClass(code); }
uint32_t fccGetInfoInfo(uint32_t code, uint32_t*, char*, char*) { return code == qvfcc::kTimeCode ? qvfcc::kAudio : 0; }

uint32_t fccGetInfoVideo(uint32_t code, uint32_t*, char*, char*) { return VideoClass(code); }
// Stricter than fccGetInfoAudio: a code that is also video, such as "raw " or 1, is not audio
// here.
uint32_t fccIsAudio(uint32_t code) { return VideoClass(code) == 0 && AudioClass(code) != 0; }
uint32_t fccIsInfo(uint32_t code) { return Combined(code) == qvfcc::kInfoStream; }
uint32_t fccIsJpeg(uint32_t code) { return (VideoClass(code) >> 15) & 1; }
uint32_t fccIsRGB(uint32_t code) { return (VideoClass(code) >> 23) & 1; }
uint32_t fccIsSupported(uint32_t code) { return Combined(code) != 0; }
uint32_t fccIsVideo(uint32_t code) { return VideoClass(code) != 0; }
uint32_t fccIsYUV(uint32_t code) { return (VideoClass(code) >> 22) & 1; }
